# http_client: request rate through one frame on loopback, and the cost of an idle frame.
if(TARGET http_client AND TARGET simsvc)
  sdk_bench(bench_http_client SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_http_client.cpp
            LIBS http_client simsvc)
endif()
