# The client-API face's shop, activation, activity and batch-change routes with their switches.
sdk_test(test_sim_app_shop SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_app_shop.cpp LIBS simsvc LABELS unit)
