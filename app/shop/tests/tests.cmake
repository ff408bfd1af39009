# Tests of the shop.
# Rules without windows: pre-sale packages and their order, row texts, amounts in fen, the order
# page's filter and choice, status tables, countdowns, places and the addresses a promotion opens.
sdk_test(test_shop_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_shop_rules.cpp LIBS phonedesk_shop)
# The windows against the sim over HTTPS on the kit's headless backend, and in real windows under X,
# driven with xdotool.
foreach(t test_preorder_box test_shop_windows)
  app_window_test(${t} LIB phonedesk_shop INCLUDES ${CMAKE_SOURCE_DIR}/app/batch/tests)
endforeach()
# In real windows under X, driven with xdotool: the shop's windows over a stand-in main window, and a
# deposit paid through the real main window.
foreach(t test_shop_x test_shop_pay_x)
  app_window_test(${t} LIB phonedesk_shop GUI
                  INCLUDES ${CMAKE_SOURCE_DIR}/app/batch/tests ${CMAKE_SOURCE_DIR}/app/main_window/tests
                           ${CMAKE_SOURCE_DIR}/app/account/tests)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE ACCOUNT_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
  endif()
endforeach()
