set(PHONE_WINDOW_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
pkg_check_modules(PHONE_WINDOW_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(PHONE_WINDOW_TEST_CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PHONE_WINDOW_TEST_X11 REQUIRED IMPORTED_TARGET x11)

# One test program of the window's, linked with the window's library. KIT: the kit's test helpers,
# the theme and the fixtures under data/; TOOLS: the sim runner beside the window's tools; INCLUDES
# and DEFINES: what else the program needs. The rest goes to sdk_test as it is.
function(phone_window_test name)
  cmake_parse_arguments(ARG "KIT;TOOLS" "TIMEOUT" "SOURCES;LIBS;LABELS;INCLUDES;DEFINES" ${ARGN})
  set(more "")
  if(ARG_LABELS)
    list(APPEND more LABELS ${ARG_LABELS})
  endif()
  if(ARG_TIMEOUT)
    list(APPEND more TIMEOUT ${ARG_TIMEOUT})
  endif()
  sdk_test(${name} SOURCES ${ARG_SOURCES} LIBS phonedesk_phone_window ${ARG_LIBS} ${more})
  if(NOT TARGET ${name})
    return()
  endif()
  set(includes ${ARG_INCLUDES})
  set(defines ${ARG_DEFINES} PHONE_WINDOW_TEST_DATA="${PHONE_WINDOW_TESTS_DIR}/data/"
      UI_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  if(ARG_KIT)
    list(APPEND includes ${CMAKE_SOURCE_DIR}/platform/ui/tests)
    list(APPEND defines UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
  endif()
  if(ARG_TOOLS)
    list(APPEND includes ${PHONE_WINDOW_TESTS_DIR}/../tools)
  endif()
  target_include_directories(${name} PRIVATE ${includes})
  target_compile_definitions(${name} PRIVATE ${defines})
endfunction()

# Session objects against fake libraries, and the delayed-sync scheduler with an injected clock.
phone_window_test(test_pad_control
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_control.cpp ${CMAKE_CURRENT_LIST_DIR}/test_delay_sync.cpp
  LABELS threads)

# The video views on the headless kit (GTK is not built for ThreadSanitizer: AddressSanitizer only).
phone_window_test(test_video_view KIT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_video_view.cpp
  LIBS PkgConfig::PHONE_WINDOW_TEST_GLIB
  LABELS gui)

# The phone window's size rules as tables.
phone_window_test(test_pad_sizes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_sizes.cpp)

# The phone window on the headless kit over a recording session object and a test main window.
phone_window_test(test_pad_form KIT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_form.cpp
  LIBS PkgConfig::PHONE_WINDOW_TEST_GLIB
  LABELS gui)

# The window's input, recording, quality and key-mapping parts against fake hosts; the delayed
# batch is played by the real scheduler's worker.
phone_window_test(test_pad_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_input.cpp ${CMAKE_CURRENT_LIST_DIR}/test_pad_parts.cpp
  LIBS PkgConfig::PHONE_WINDOW_JSONCPP
  LABELS threads)

# Key boxes over a video view on the headless kit (AddressSanitizer only, as the video views).
phone_window_test(test_pad_key_boxes KIT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_key_boxes.cpp
  LIBS PkgConfig::PHONE_WINDOW_TEST_GLIB
  LABELS gui)

if(TARGET simsvc)
  # Both kinds against the sim on loopback, into headless views.
  phone_window_test(test_pad_sim TOOLS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_sim.cpp
    LIBS phone_data_sim_support simsvc
    DEFINES UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/" WATCH_PAD_DATA="${CMAKE_CURRENT_LIST_DIR}/../tools/"
    LABELS media
    TIMEOUT 240)

  # The phone window in real windows under X against the sim, driven with xdotool.
  phone_window_test(test_pad_window_x KIT TOOLS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_window_x.cpp ${CMAKE_CURRENT_LIST_DIR}/x_stack.cpp
    LIBS phone_data_sim_support simsvc PkgConfig::PHONE_WINDOW_TEST_GLIB PkgConfig::PHONE_WINDOW_TEST_CAIRO
         PkgConfig::PHONE_WINDOW_TEST_X11
    LABELS gui
    TIMEOUT 300)

  # The window's input in real windows, checked at the node: touches where the picture shows them
  # in both turns, keys and text, quality and line menus, the screenshot tool, a held mapped key,
  # a recording handed to its opener, a master mirroring to two other windows.
  phone_window_test(test_pad_input_x KIT TOOLS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_input_x.cpp ${CMAKE_CURRENT_LIST_DIR}/x_keymap.cpp
    LIBS phone_data_sim_support simsvc PkgConfig::PHONE_WINDOW_TEST_GLIB PkgConfig::PHONE_WINDOW_TEST_CAIRO
         PkgConfig::PHONE_WINDOW_JSONCPP PkgConfig::PHONE_WINDOW_TEST_X11
    LABELS gui
    TIMEOUT 300)
  if(TARGET test_pad_input_x)
    # The node's records are read with the signalling schema.
    include(${CMAKE_SOURCE_DIR}/sdk/stream_session/schema/signal_schema.cmake)
    stream_session_compile_schema(test_pad_input_x PRIVATE)
  endif()

  # The screenshot chain against the sim's screenshot routes over HTTPS.
  phone_window_test(test_pad_screenshot
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pad_screenshot.cpp
    LIBS simsvc PkgConfig::PHONE_WINDOW_JSONCPP
    INCLUDES ${CMAKE_SOURCE_DIR}/app/core/tests
    LABELS threads)
endif()
