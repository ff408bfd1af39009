# The client-API face's phone routes.
sdk_test(test_sim_app SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_app.cpp LIBS simsvc LABELS unit)
