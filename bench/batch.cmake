# The batch tools: the synchronised-control manager's desired list and idle worker, the UI
# thread's share of a batch command, the proxy window's lists, scroll and imports, and files added to
# the upload window against hashing alone and taken through the queue against the sim, and a click
# on "启动" for 450 phones against the sim.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/batch/CMakeLists.txt)
  sdk_bench(bench_batch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_batch.cpp LIBS phonedesk_batch)
  pkg_check_modules(BENCH_BATCH_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  # The hostile workbooks of the proxy bench are written with minizip.
  pkg_check_modules(BENCH_BATCH_ZIP REQUIRED IMPORTED_TARGET minizip)
  sdk_bench(bench_batch_proxy SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_batch_proxy.cpp
            LIBS phonedesk_batch PkgConfig::BENCH_BATCH_GLIB PkgConfig::BENCH_BATCH_ZIP)
  target_compile_definitions(bench_batch_proxy PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
  if(TARGET simsvc)
    sdk_bench(bench_batch_upload SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_batch_upload.cpp
              LIBS phonedesk_batch simsvc PkgConfig::BENCH_BATCH_GLIB)
    target_compile_definitions(bench_batch_upload PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
    sdk_bench(bench_batch_start SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_batch_start.cpp
              LIBS phonedesk_batch simsvc PkgConfig::BENCH_BATCH_GLIB)
    target_compile_definitions(bench_batch_start PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
  endif()
endif()
