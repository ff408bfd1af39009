# websocket_client: echo round trips, large-message throughput and the idle cost of a frame,
# against the local stand-in's WebSocket face on loopback.
if(TARGET websocket_client AND TARGET simsvc)
  sdk_bench(bench_websocket_client
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_websocket_client.cpp
    LIBS websocket_client simsvc)
endif()
