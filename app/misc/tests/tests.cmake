# Tests of the messages, settings and update area.
if(NOT TARGET simsvc)
  return()
endif()
set(MISC_TEST_DEFS UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/" STANDIN_INSTALLER="$<TARGET_FILE:standin_installer>"
    UI_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
set(MISC_TEST_INCLUDES ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_CURRENT_LIST_DIR})
pkg_check_modules(MISC_TEST_DEPS REQUIRED IMPORTED_TARGET glib-2.0 cairo)
# The real-window tests send a window manager's close request with Xlib.
find_package(X11 REQUIRED)

# One test source built twice: <name>_x in real windows under X (AddressSanitizer only: GTK is not
# built for ThreadSanitizer) and <name>_headless on the kit's headless backend (ThreadSanitizer too).
function(misc_window_test name)
  set(source ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  sdk_test(${name}_x SOURCES ${source} ${CMAKE_SOURCE_DIR}/app/controls/tests/x_close.cpp
           LIBS phonedesk_misc simsvc PkgConfig::MISC_TEST_DEPS X11::X11 ${ARGN} LABELS gui TIMEOUT 300)
  target_compile_definitions(${name}_x PRIVATE ${MISC_TEST_DEFS})
  sdk_test(${name}_headless SOURCES ${source} LIBS phonedesk_misc simsvc PkgConfig::MISC_TEST_DEPS ${ARGN}
           LABELS threads PREFIX "headless." TIMEOUT 300)
  target_compile_definitions(${name}_headless PRIVATE ${MISC_TEST_DEFS} MISC_HEADLESS)
  foreach(target ${name}_x ${name}_headless)
    target_include_directories(${target} PRIVATE ${MISC_TEST_INCLUDES})
    add_dependencies(${target} standin_installer)
  endforeach()
endfunction()

# The update: installer checks, the fetch through each route's switches, the update window.
misc_window_test(test_update)
# The customer-service pages, the message centre and notices.
misc_window_test(test_service_pages)
# The settings window with its tool-bar and about pages (in real windows also opened from the main
# window's caption).
misc_window_test(test_settings phonedesk_main_window)

# The program restarted from its settings window ("立即重启"): the new copy signs in by itself.
if(TARGET phonedesk)
  pkg_check_modules(MISC_RESTART_CAIRO REQUIRED IMPORTED_TARGET cairo)
  sdk_test(test_restart_gui SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_restart_gui.cpp
           LIBS phonedesk_core simsvc PkgConfig::MISC_RESTART_CAIRO LABELS gui TIMEOUT 300)
  target_include_directories(test_restart_gui PRIVATE ${CMAKE_SOURCE_DIR}/app/program/walk)
  target_compile_definitions(test_restart_gui PRIVATE PHONEDESK_PATH="$<TARGET_FILE:phonedesk>"
                             RESTART_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  add_dependencies(test_restart_gui phonedesk)
endif()
