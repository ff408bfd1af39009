# The main window's macro command thread: its idle cost and how soon a queued command starts.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/main_window/CMakeLists.txt)
  sdk_bench(bench_main_window SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_main_window.cpp LIBS phonedesk_main_window)
endif()
