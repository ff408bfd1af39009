# Session objects against fake libraries, and the delayed-sync scheduler with an injected clock.
sdk_test(test_pad_control
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_control.cpp ${CMAKE_CURRENT_LIST_DIR}/test_delay_sync.cpp
  LIBS phonedesk_phone_window
  LABELS threads)

# The video views on the headless kit (GTK is not built for ThreadSanitizer: AddressSanitizer only).
pkg_check_modules(PHONE_WINDOW_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
sdk_test(test_video_view
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_video_view.cpp
  LIBS phonedesk_phone_window PkgConfig::PHONE_WINDOW_TEST_GLIB
  LABELS gui)
if(TARGET test_video_view)
  target_include_directories(test_video_view PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests)
  target_compile_definitions(test_video_view PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             PHONE_WINDOW_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/")
endif()

# Both kinds against the sim on loopback, into headless views.
if(TARGET simsvc)
  sdk_test(test_pad_sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_sim.cpp
    LIBS phonedesk_phone_window phone_data_sim_support simsvc
    LABELS media
    TIMEOUT 240)
  # The phone window in real windows under X against the sim, driven with xdotool.
  pkg_check_modules(PHONE_WINDOW_TEST_CAIRO REQUIRED IMPORTED_TARGET cairo)
  sdk_test(test_pad_window_x
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_window_x.cpp
    LIBS phonedesk_phone_window phone_data_sim_support simsvc PkgConfig::PHONE_WINDOW_TEST_GLIB PkgConfig::PHONE_WINDOW_TEST_CAIRO
    LABELS gui
    TIMEOUT 300)
  # The window's input in real windows, checked at the node: touches where the picture shows them
  # in both turns, keys and text, quality and line menus, the screenshot tool, a held mapped key,
  # a recording handed to its opener, a master mirroring to two other windows.
  pkg_check_modules(PHONE_WINDOW_TEST_X11 REQUIRED IMPORTED_TARGET x11)
  sdk_test(test_pad_input_x
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_input_x.cpp ${CMAKE_CURRENT_LIST_DIR}/x_keymap.cpp
    LIBS phonedesk_phone_window phone_data_sim_support simsvc PkgConfig::PHONE_WINDOW_TEST_GLIB PkgConfig::PHONE_WINDOW_TEST_CAIRO
         PkgConfig::PHONE_WINDOW_JSONCPP PkgConfig::PHONE_WINDOW_TEST_X11
    LABELS gui
    TIMEOUT 300)
  foreach(x_test test_pad_window_x test_pad_input_x)
    if(TARGET ${x_test})
      target_include_directories(${x_test} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tools ${CMAKE_SOURCE_DIR}/platform/ui/tests)
      target_compile_definitions(${x_test} PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                                 PHONE_WINDOW_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/")
    endif()
  endforeach()
  if(TARGET test_pad_input_x)
    # The node's records are read with the signalling schema.
    include(${CMAKE_SOURCE_DIR}/sdk/stream_session/schema/signal_schema.cmake)
    stream_session_compile_schema(test_pad_input_x PRIVATE)
  endif()
  if(TARGET test_pad_sim)
    target_include_directories(test_pad_sim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tools)
    target_compile_definitions(test_pad_sim PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                               WATCH_PAD_DATA="${CMAKE_CURRENT_LIST_DIR}/../tools/")
  endif()
endif()

# The phone window's size rules as tables.
sdk_test(test_pad_sizes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_sizes.cpp
  LIBS phonedesk_phone_window)

# The phone window on the headless kit over a recording session object and a test main window.
sdk_test(test_pad_form
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_form.cpp
  LIBS phonedesk_phone_window PkgConfig::PHONE_WINDOW_TEST_GLIB
  LABELS gui)
if(TARGET test_pad_form)
  target_include_directories(test_pad_form PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests)
  target_compile_definitions(test_pad_form PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             PHONE_WINDOW_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/")
endif()

# The window's input, recording, quality and key-mapping parts against fake hosts; the delayed
# batch is played by the real scheduler's worker.
sdk_test(test_pad_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_input.cpp ${CMAKE_CURRENT_LIST_DIR}/test_pad_parts.cpp
  LIBS phonedesk_phone_window PkgConfig::PHONE_WINDOW_JSONCPP
  LABELS threads)
if(TARGET test_pad_input)
  target_compile_definitions(test_pad_input PRIVATE PHONE_WINDOW_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/")
endif()

# The screenshot chain against the sim's screenshot routes over HTTPS.
if(TARGET simsvc)
  sdk_test(test_pad_screenshot
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_screenshot.cpp
    LIBS phonedesk_phone_window simsvc PkgConfig::PHONE_WINDOW_JSONCPP
    LABELS threads)
  if(TARGET test_pad_screenshot)
    target_include_directories(test_pad_screenshot PRIVATE ${CMAKE_SOURCE_DIR}/app/core/tests)
  endif()
endif()

# Key boxes over a video view on the headless kit (AddressSanitizer only, as the video views).
sdk_test(test_pad_key_boxes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_key_boxes.cpp
  LIBS phonedesk_phone_window PkgConfig::PHONE_WINDOW_TEST_GLIB
  LABELS gui)
if(TARGET test_pad_key_boxes)
  target_include_directories(test_pad_key_boxes PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests)
  target_compile_definitions(test_pad_key_boxes PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             PHONE_WINDOW_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data/")
endif()
