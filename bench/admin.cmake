# The administration pages on the headless backend: the grant tree of 1,000 phones in 10 groups,
# the recount after one tick, select-all, 500 grants listed, the suggestion filter over 300 brands.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/admin/CMakeLists.txt)
  sdk_bench(bench_admin SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_admin.cpp LIBS phonedesk_admin)
  target_compile_definitions(bench_admin PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
endif()
