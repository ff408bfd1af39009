# The batch tools: the synchronised-control manager's desired list and idle worker, and the UI
# thread's share of a batch command.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/batch/CMakeLists.txt)
  sdk_bench(bench_batch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_batch.cpp LIBS phonedesk_batch)
endif()
