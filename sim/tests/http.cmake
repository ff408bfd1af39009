# Test CA, HTTP/HTTPS server and UDP echo peer.
sdk_test(test_sim_test_ca SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_test_ca.cpp LIBS simsvc)
sdk_test(test_sim_http SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_http.cpp LIBS simsvc LABELS threads)
