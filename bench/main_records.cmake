# The main window's records: a 1,000-phone list reply into the store, the sort modes, 1,000 rows
# under 20 group nodes and 1,000 flashing tiles.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/main_window/CMakeLists.txt)
  sdk_bench(bench_main_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_main_records.cpp LIBS phonedesk_main_window)
  target_compile_definitions(bench_main_records PRIVATE MAIN_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
endif()
