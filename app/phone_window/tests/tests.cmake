# Session objects against fake libraries, and the delayed-sync scheduler with an injected clock.
sdk_test(test_pad_control
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_control.cpp ${CMAKE_CURRENT_LIST_DIR}/test_delay_sync.cpp
  LIBS phonedesk_phone_window
  LABELS threads)
