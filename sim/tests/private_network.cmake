# The private network of the WebRTC tests and the X servers started in it.
if(TARGET simsvc)
  sdk_test(test_sim_private_network
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_sim_private_network.cpp LIBS simsvc
    LABELS gui)
endif()
