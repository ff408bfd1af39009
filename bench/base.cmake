# base: logger costs (a line below the threshold, buffered lines from several threads).
if(TARGET base)
  sdk_bench(bench_base SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_base.cpp LIBS base)
endif()
