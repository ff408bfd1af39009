if(TARGET local_store)
  sdk_bench(bench_local_store SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_local_store.cpp LIBS local_store)
endif()
