# Link-test node faces: FlatBuffers bodies generated from the SDK's link-test schema file.
find_program(SIM_FLATC flatc REQUIRED)
set(SIM_LINK_TEST_FBS ${CMAKE_SOURCE_DIR}/sdk/tool/schema/link_test.fbs)
set(SIM_NODE_GEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated/node)
add_custom_command(
  OUTPUT ${SIM_NODE_GEN_DIR}/link_test_generated.h
  COMMAND ${SIM_FLATC} --cpp --no-warnings -o ${SIM_NODE_GEN_DIR} ${SIM_LINK_TEST_FBS}
  DEPENDS ${SIM_LINK_TEST_FBS}
  COMMENT "flatc link_test.fbs (sim)")
add_custom_target(sim_node_schema DEPENDS ${SIM_NODE_GEN_DIR}/link_test_generated.h)
add_dependencies(simsvc sim_node_schema)
target_include_directories(simsvc PRIVATE ${SIM_NODE_GEN_DIR})
