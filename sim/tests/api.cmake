# Service-API and statistics faces.
sdk_test(test_sim_api SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_api.cpp LIBS simsvc LABELS threads)
