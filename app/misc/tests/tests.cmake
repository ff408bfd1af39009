# Tests of the messages, settings and update area.
if(NOT TARGET simsvc)
  return()
endif()
set(MISC_TEST_DEFS UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/" STANDIN_INSTALLER="$<TARGET_FILE:standin_installer>")
set(MISC_TEST_INCLUDES ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_CURRENT_LIST_DIR})
pkg_check_modules(MISC_TEST_DEPS REQUIRED IMPORTED_TARGET glib-2.0 cairo)

# The update in real windows (GTK is not built for ThreadSanitizer: AddressSanitizer only) ...
sdk_test(test_update_x
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_update.cpp
  LIBS phonedesk_misc simsvc PkgConfig::MISC_TEST_DEPS
  LABELS gui
  TIMEOUT 300)
target_compile_definitions(test_update_x PRIVATE ${MISC_TEST_DEFS})
target_include_directories(test_update_x PRIVATE ${MISC_TEST_INCLUDES})
add_dependencies(test_update_x standin_installer)
# ... and the same cases on the kit's headless backend (ThreadSanitizer too).
sdk_test(test_update_headless
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_update.cpp
  LIBS phonedesk_misc simsvc PkgConfig::MISC_TEST_DEPS
  LABELS threads
  PREFIX "headless."
  TIMEOUT 300)
target_compile_definitions(test_update_headless PRIVATE ${MISC_TEST_DEFS} MISC_HEADLESS)
target_include_directories(test_update_headless PRIVATE ${MISC_TEST_INCLUDES})
add_dependencies(test_update_headless standin_installer)

# The customer-service pages, the message centre and notices: in real windows ...
sdk_test(test_service_pages_x
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_service_pages.cpp
  LIBS phonedesk_misc simsvc PkgConfig::MISC_TEST_DEPS
  LABELS gui
  TIMEOUT 300)
target_compile_definitions(test_service_pages_x PRIVATE ${MISC_TEST_DEFS})
target_include_directories(test_service_pages_x PRIVATE ${MISC_TEST_INCLUDES})
# ... and headless.
sdk_test(test_service_pages_headless
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_service_pages.cpp
  LIBS phonedesk_misc simsvc PkgConfig::MISC_TEST_DEPS
  LABELS threads
  PREFIX "headless."
  TIMEOUT 300)
target_compile_definitions(test_service_pages_headless PRIVATE ${MISC_TEST_DEFS} MISC_HEADLESS)
target_include_directories(test_service_pages_headless PRIVATE ${MISC_TEST_INCLUDES})
