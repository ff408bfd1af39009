# Stream node face: the signalling schema of the stream session (compiled here from the same
# .fbs file) and GStreamer's encoders for the node's video. With the WebRTC sender of the sim in
# the tree, the node can also offer real WebRTC media.
if(COMMAND stream_session_compile_schema)
  stream_session_compile_schema(simsvc PRIVATE)
else()
  include(${CMAKE_SOURCE_DIR}/sdk/stream_session/schema/signal_schema.cmake)
  stream_session_compile_schema(simsvc PRIVATE)
endif()
pkg_check_modules(SIM_STREAM_GST REQUIRED IMPORTED_TARGET gstreamer-1.0)
target_link_libraries(simsvc PUBLIC PkgConfig::SIM_STREAM_GST)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src/rtc_sender.cpp)
  target_compile_definitions(simsvc PRIVATE SIM_STREAM_WITH_RTC)
endif()
