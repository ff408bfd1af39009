# Tests of the main window's area.
# Records without a window: the ordering of phones (with a comparator that is not a strict weak
# ordering), the selection summary and the reminder kinds.
sdk_test(test_main_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_records.cpp LIBS phonedesk_main_window)
# The phone list, the removal of phones that left it and the groups against the sim (HTTPS),
# headless.
if(TARGET simsvc)
  sdk_test(test_main_list
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_list.cpp
    LIBS phonedesk_main_window simsvc
    LABELS threads
    TIMEOUT 240)
  target_compile_definitions(test_main_list PRIVATE ACCOUNT_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
  target_include_directories(test_main_list PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests
                             ${CMAKE_SOURCE_DIR}/app/core/tests ${CMAKE_SOURCE_DIR}/app/account/tests)
endif()
# Tiles and tree nodes in a main window on the headless backend, and a change against the sim.
if(TARGET simsvc)
  sdk_test(test_main_tiles
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_tiles.cpp
    LIBS phonedesk_main_window simsvc
    LABELS threads
    TIMEOUT 240)
  target_compile_definitions(test_main_tiles PRIVATE ACCOUNT_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
  target_include_directories(test_main_tiles PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests
                             ${CMAKE_SOURCE_DIR}/app/core/tests ${CMAKE_SOURCE_DIR}/app/account/tests)
endif()
# The main window's rules without a window (pages, arrangement, hot keys, the ten-minute task).
sdk_test(test_main_frame_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_frame_rules.cpp LIBS phonedesk_main_window)
# The main window's frame, requests and list views on the headless backend against the sim.
if(TARGET simsvc)
  sdk_test(test_main_frame
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main_frame.cpp
    LIBS phonedesk_main_window simsvc
    LABELS threads
    TIMEOUT 300)
  target_compile_definitions(test_main_frame PRIVATE ACCOUNT_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
  target_include_directories(test_main_frame PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests
                             ${CMAKE_SOURCE_DIR}/app/core/tests ${CMAKE_SOURCE_DIR}/app/account/tests)
endif()
