# Tests of the account windows.
# The rules without a window: avatar checks and key, input checks, the countdown.
sdk_test(test_account_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_account_rules.cpp
         LIBS phonedesk_account)
