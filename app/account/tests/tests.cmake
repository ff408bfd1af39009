# Tests of the account windows.
set(ACCOUNT_TEST_DEFS ACCOUNT_TEST_RES="${CMAKE_SOURCE_DIR}/res/" UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
    UI_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
# The rules without a window: avatar checks and key, input checks, the countdown.
sdk_test(test_account_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_account_rules.cpp
         LIBS phonedesk_account)
# The sign-in window's rules: input checks in order, the 30-day rule, pop-up placement.
sdk_test(test_sign_in_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sign_in_rules.cpp LIBS phonedesk_account)
# The sign-in window on the kit's headless backend against the stand-in service.
if(TARGET simsvc)
  sdk_test(test_account_login
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_account_login.cpp
    LIBS phonedesk_account phonedesk_main_window simsvc
    LABELS threads
    TIMEOUT 180)
  target_compile_definitions(test_account_login PRIVATE ${ACCOUNT_TEST_DEFS})
  target_include_directories(test_account_login PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_SOURCE_DIR}/app/core/tests)
endif()
# The account page, the password reset window and the switcher in real windows against the sim
# (GTK is not built for ThreadSanitizer: AddressSanitizer only).
if(TARGET simsvc)
  pkg_check_modules(ACCOUNT_X_DEPS REQUIRED IMPORTED_TARGET glib-2.0 cairo)
  sdk_test(test_account_x
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_account_x.cpp
    LIBS phonedesk_account phonedesk_main_window simsvc PkgConfig::ACCOUNT_X_DEPS
    LABELS gui
    TIMEOUT 300)
  target_compile_definitions(test_account_x PRIVATE ${ACCOUNT_TEST_DEFS})
  target_include_directories(test_account_x PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests)
endif()
# The program in real windows under Xvfb, driven with xdotool (GTK: AddressSanitizer only).
if(TARGET simsvc)
  pkg_check_modules(ACCOUNT_CAIRO REQUIRED IMPORTED_TARGET cairo)
  sdk_test(test_account_gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_account_gui.cpp
    LIBS phonedesk_core simsvc PkgConfig::ACCOUNT_CAIRO
    LABELS gui
    TIMEOUT 300)
  target_include_directories(test_account_gui PRIVATE ${CMAKE_SOURCE_DIR}/app/program/walk)
  target_compile_definitions(test_account_gui PRIVATE PHONEDESK_PATH="$<TARGET_FILE:phonedesk>"
                             ACCOUNT_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  add_dependencies(test_account_gui phonedesk)
endif()
# Password resets one after another in the program's real windows beside one busy process per core
# (GTK: AddressSanitizer only). Alone on the machine: it loads it.
if(TARGET simsvc)
  sdk_test(test_password_reset_gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_password_reset_gui.cpp
    LIBS simsvc PkgConfig::ACCOUNT_CAIRO
    LABELS gui
    TIMEOUT 600
    PROPERTIES RUN_SERIAL TRUE)
  target_include_directories(test_password_reset_gui PRIVATE ${CMAKE_SOURCE_DIR}/app/program/walk)
  target_compile_definitions(test_password_reset_gui PRIVATE PHONEDESK_PATH="$<TARGET_FILE:phonedesk>"
                             ACCOUNT_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  add_dependencies(test_password_reset_gui phonedesk)
endif()
# The same cases on the kit's headless backend, driven through its input calls (ThreadSanitizer too).
if(TARGET simsvc)
  sdk_test(test_account_headless
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_account_x.cpp
    LIBS phonedesk_account phonedesk_main_window simsvc PkgConfig::ACCOUNT_X_DEPS
    LABELS threads
    PREFIX "headless."
    TIMEOUT 300)
  target_compile_definitions(test_account_headless PRIVATE ${ACCOUNT_TEST_DEFS} ACCOUNT_HEADLESS)
  target_include_directories(test_account_headless PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests)
endif()
# The sign-in window against a service over plain HTTP.
if(TARGET simsvc)
  sdk_test(test_account_plain
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_account_plain.cpp
    LIBS phonedesk_account phonedesk_main_window simsvc
    LABELS threads)
  target_compile_definitions(test_account_plain PRIVATE ${ACCOUNT_TEST_DEFS})
  target_include_directories(test_account_plain PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_SOURCE_DIR}/app/core/tests)
endif()
# Starts of the program beside one busy process per core: each reaches its first request (a start
# that stops using the processor first is a missed wake-up). Alone on the machine: it loads it.
if(TARGET simsvc)
  sdk_test(test_startup_stall
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_startup_stall.cpp
    LIBS simsvc PkgConfig::ACCOUNT_CAIRO
    LABELS gui
    TIMEOUT 600
    PROPERTIES RUN_SERIAL TRUE)
  target_include_directories(test_startup_stall PRIVATE ${CMAKE_SOURCE_DIR}/app/program/walk)
  target_compile_definitions(test_startup_stall PRIVATE PHONEDESK_PATH="$<TARGET_FILE:phonedesk>")
  add_dependencies(test_startup_stall phonedesk)
endif()
