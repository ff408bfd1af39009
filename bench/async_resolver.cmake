if(TARGET async_resolver)
  sdk_bench(bench_async_resolver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_async_resolver.cpp LIBS async_resolver)
endif()
