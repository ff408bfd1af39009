# Tests of the shop.
# Rules without windows: pre-sale packages and their order, row texts, amounts in fen, the order
# page's filter and choice, status tables, countdowns, places and the addresses a promotion opens.
sdk_test(test_shop_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_shop_rules.cpp LIBS phonedesk_shop)
