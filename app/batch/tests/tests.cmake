# Tests of the batch tools.
# Rules without windows: app-list replies, command targets and requests, the board's lines and
# counts, the clipboard history's pins.
sdk_test(test_batch_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_batch_rules.cpp LIBS phonedesk_batch)
# The proxy pages' rules, lists and workbooks.
sdk_test(test_proxy_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_proxy_rules.cpp LIBS phonedesk_batch)
# The batch app-command window, the clipboard board, the upload queue and window, the proxy requests
# and windows against the sim (HTTPS), headless; then in real windows under X, driven with xdotool,
# with a file dragged from a GTK window of the test's own onto the upload window.
foreach(t test_batch_start test_board test_task_manager test_upload test_proxy_engine test_proxy_windows)
  app_window_test(${t} LIB phonedesk_batch)
endforeach()
app_window_test(test_batch_x LIB phonedesk_batch GUI)
if(TARGET test_batch_x)
  pkg_check_modules(BATCH_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  target_link_libraries(test_batch_x PRIVATE PkgConfig::BATCH_TEST_GTK)
endif()
