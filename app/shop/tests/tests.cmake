# Tests of the shop.
# Rules without windows: pre-sale packages and their order, row texts, amounts in fen, the order
# page's filter and choice, status tables, countdowns, places and the addresses a promotion opens.
sdk_test(test_shop_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_shop_rules.cpp LIBS phonedesk_shop)
if(NOT TARGET simsvc)
  return()
endif()
pkg_check_modules(SHOP_TEST_DEPS REQUIRED IMPORTED_TARGET glib-2.0 cairo)
# The windows against the sim over HTTPS on the kit's headless backend (ThreadSanitizer too).
foreach(t test_preorder_box test_shop_windows)
  sdk_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS phonedesk_shop simsvc PkgConfig::SHOP_TEST_DEPS
    LABELS threads
    TIMEOUT 300)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_SOURCE_DIR}/app/core/tests
                               ${CMAKE_SOURCE_DIR}/app/batch/tests)
  endif()
endforeach()
# In real windows under X, driven with xdotool (GTK is not built for ThreadSanitizer: label gui):
# the shop's windows over a stand-in main window, and a deposit paid through the real main window.
foreach(t test_shop_x test_shop_pay_x)
  sdk_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS phonedesk_shop simsvc PkgConfig::SHOP_TEST_DEPS
    LABELS gui
    TIMEOUT 300)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                               ACCOUNT_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_SOURCE_DIR}/app/core/tests
                               ${CMAKE_SOURCE_DIR}/app/batch/tests ${CMAKE_SOURCE_DIR}/app/main_window/tests
                               ${CMAKE_SOURCE_DIR}/app/account/tests)
  endif()
endforeach()
