# The main window's records: a 1,000-phone list reply into the store and the sort modes.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/main_window/CMakeLists.txt)
  sdk_bench(bench_main_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_main_records.cpp LIBS phonedesk_main_window)
endif()
