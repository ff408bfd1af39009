# Link-test node faces.
sdk_test(test_sim_node SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sim_node.cpp LIBS simsvc LABELS threads)
add_dependencies(test_sim_node sim_node_schema)
target_include_directories(test_sim_node PRIVATE ${SIM_NODE_GEN_DIR})
