# Tests of the batch tools.
# Rules without windows: app-list replies, command targets and requests, the board's lines and
# counts, the clipboard history's pins.
sdk_test(test_batch_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_batch_rules.cpp LIBS phonedesk_batch)
# The batch app-command window and the clipboard board against the sim (HTTPS), headless.
if(TARGET simsvc)
  foreach(t test_batch_start test_board test_task_manager)
    sdk_test(${t}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
      LIBS phonedesk_batch simsvc
      LABELS threads
      TIMEOUT 300)
    target_compile_definitions(${t} PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_SOURCE_DIR}/app/core/tests)
  endforeach()
endif()
