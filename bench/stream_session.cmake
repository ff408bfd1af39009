if(TARGET stream_session AND TARGET simsvc)
  sdk_bench(bench_stream_session SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_stream_session.cpp
            LIBS stream_session simsvc)
endif()
