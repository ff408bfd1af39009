# phonedesk: start-up to the first window, the service client's request rate through the net
# thread, and the encrypted database's insert and select per call, against the in-process sim.
# app/ is configured after bench/, so the targets are named here and resolved when generating.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/core/CMakeLists.txt AND TARGET simsvc)
  sdk_bench(bench_phonedesk SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_phonedesk.cpp LIBS phonedesk_core simsvc)
  target_compile_definitions(bench_phonedesk PRIVATE PHONEDESK_PATH="$<TARGET_FILE:phonedesk>")
  add_dependencies(bench_phonedesk phonedesk)
endif()
