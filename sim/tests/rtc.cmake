# The WebRTC sending peer on its own: offer contents, candidates, frame bookkeeping.
# Not under ThreadSanitizer: GLib and GStreamer synchronise with futexes TSan cannot see.
if(TARGET simsvc AND NOT ENABLE_TSAN)
  sdk_test(test_sim_rtc_sender SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_sim_rtc_sender.cpp LIBS simsvc
    LABELS threads)
endif()
