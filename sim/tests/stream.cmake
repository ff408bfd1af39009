# Stream node media: the frame mark drawn into the node's pictures and read back from pixels.
# Encoding a clip runs GStreamer's threads beside the caller's: under ThreadSanitizer too (label threads).
sdk_test(test_sim_stream_media SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_stream_media.cpp LIBS simsvc
  LABELS unit threads)
