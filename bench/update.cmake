# The self-update's installer: a 64 MiB object fetched from the sim's object-storage face over
# verified https with its detached signature and checked, and the check alone.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/misc/CMakeLists.txt AND TARGET simsvc)
  sdk_bench(bench_update SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_update.cpp LIBS phonedesk_misc simsvc)
endif()
