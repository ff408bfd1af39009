# Tests of the main window's area.
# Records without a window: the ordering of phones (with a comparator that is not a strict weak
# ordering), the selection summary and the reminder kinds.
sdk_test(test_main_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_records.cpp LIBS phonedesk_main_window)
# The main window's rules without a window (pages, arrangement, hot keys, the ten-minute task).
sdk_test(test_main_frame_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_frame_rules.cpp LIBS phonedesk_main_window)
# The macro command thread on real LuaJIT with stub scripts, the preview workers with fakes, the
# reply readers.
sdk_test(test_main_workers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_macro_task.cpp ${CMAKE_CURRENT_LIST_DIR}/test_preview_jobs.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_reply_readers.cpp
  LIBS phonedesk_main_window
  LABELS threads)
if(TARGET test_main_workers)
  target_compile_definitions(test_main_workers PRIVATE MACRO_SCRIPT_DIR="${CMAKE_SOURCE_DIR}/res/script/")
endif()

# A test of windows of this area on the headless backend (or in real windows: LABEL gui) against
# the sim (HTTPS), with the harnesses of the kit, the core and the accounts area.
function(main_window_sim_test name timeout)
  if(NOT TARGET simsvc)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL threads)
  endif()
  sdk_test(${name}
    SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.cpp
    LIBS phonedesk_main_window simsvc ${ARG_LIBS}
    LABELS ${ARG_LABEL}
    TIMEOUT ${timeout})
  target_compile_definitions(${name} PRIVATE ACCOUNT_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests
                             ${CMAKE_SOURCE_DIR}/app/core/tests ${CMAKE_SOURCE_DIR}/app/account/tests)
endfunction()

# The phone list, the removal of phones that left it and the groups.
main_window_sim_test(test_main_list 240)
# Tiles and tree nodes in a main window, and a change against the sim.
main_window_sim_test(test_main_tiles 240)
# The main window's frame, requests and list views.
main_window_sim_test(test_main_frame 300)
# Tiles playing phones of the sim's stream node while their window goes (AddressSanitizer: the
# media stack is not built for ThreadSanitizer's threaded label).
main_window_sim_test(test_main_streams 240 LIBS phone_data_sim_support LABEL media)
if(TARGET test_main_streams)
  target_include_directories(test_main_streams PRIVATE ${CMAKE_SOURCE_DIR}/app/phone_window/tools)
endif()
# The phone page as a person sees it: grid tiles, tree, sort menu, flat list.
main_window_sim_test(test_main_grid 240)
# The shop, batch command, activity and activation replies end to end.
main_window_sim_test(test_main_replies_sim 240 LIBS phonedesk_misc)
# Tiles and the device tree in real windows under Xvfb, driven with xdotool; screenshots kept in
# the build folder (GTK is not built for ThreadSanitizer: AddressSanitizer only).
if(TARGET simsvc)
  pkg_check_modules(MAIN_WINDOW_X_DEPS REQUIRED IMPORTED_TARGET glib-2.0 cairo)
  main_window_sim_test(test_main_window_x 240 LIBS PkgConfig::MAIN_WINDOW_X_DEPS LABEL gui)
  target_compile_definitions(test_main_window_x PRIVATE MAIN_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  # The batch commands over ticked phones in real windows: reboot and reset groups, the change's
  # limits, the clipboard and the group submenu.
  main_window_sim_test(test_main_commerce_x 240 LIBS PkgConfig::MAIN_WINDOW_X_DEPS LABEL gui)
  target_compile_definitions(test_main_commerce_x PRIVATE MAIN_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  target_include_directories(test_main_commerce_x PRIVATE ${CMAKE_SOURCE_DIR}/app/batch/tests)
endif()
# The shop page's prices, tiers, orders, payment-code files and batch bodies without a window.
sdk_test(test_main_shop_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_shop_rules.cpp LIBS phonedesk_main_window)
# The shop page, its orders and payment codes (read back with zbarimg), activation codes, the
# commands over ticked phones and the macro thread of the window.
main_window_sim_test(test_main_shop 240)
# The frame in real windows under Xvfb: the tray, a held hot key, failing requests, an ended
# session, a held account, a phone gone from the list.
if(TARGET simsvc)
  pkg_check_modules(MAIN_WINDOW_X11 REQUIRED IMPORTED_TARGET x11)
  main_window_sim_test(test_main_frame_x 240 LIBS PkgConfig::MAIN_WINDOW_X_DEPS PkgConfig::MAIN_WINDOW_X11 LABEL gui)
  target_compile_definitions(test_main_frame_x PRIVATE MAIN_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
