# The batch tools: the synchronised-control manager's desired list and idle worker, the UI
# thread's share of a batch command, the proxy window's lists, scroll and imports, and files added to
# the upload window against hashing alone.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/batch/CMakeLists.txt)
  sdk_bench(bench_batch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_batch.cpp LIBS phonedesk_batch)
  pkg_check_modules(BENCH_BATCH_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  sdk_bench(bench_batch_proxy SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_batch_proxy.cpp
            LIBS phonedesk_batch PkgConfig::BENCH_BATCH_GLIB)
  sdk_bench(bench_batch_upload SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_batch_upload.cpp LIBS phonedesk_batch)
  if(TARGET bench_batch_proxy)
    target_compile_definitions(bench_batch_proxy PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
  endif()
endif()
