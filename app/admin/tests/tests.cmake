# Tests of the administration area.
# Rules and the selection tree without windows: eligibility, start number, name bytes, the grant,
# transfer and model checks, reply readers, tree counts and three-state boxes.
sdk_test(test_admin_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_admin_rules.cpp LIBS phonedesk_admin)
# The windows against the sim over HTTPS: headless, and in real windows under X driven with xdotool.
foreach(t test_admin_forms test_admin_pages)
  app_window_test(${t} LIB phonedesk_admin INCLUDES ${CMAKE_SOURCE_DIR}/app/batch/tests)
endforeach()
app_window_test(test_admin_x LIB phonedesk_admin GUI INCLUDES ${CMAKE_SOURCE_DIR}/app/batch/tests)
