# The main window's reply steps, macro command thread and preview start/stop workers.
target_sources(phonedesk_main_window PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/macro_task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/preview_jobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/reply_readers.cpp)

if(BUILD_TESTS)
  # The macro command thread on real LuaJIT with stub scripts; the preview workers with fakes.
  sdk_test(test_main_workers
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_macro_task.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/test_preview_jobs.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/test_reply_readers.cpp
    LIBS phonedesk_main_window
    LABELS threads)
endif()

# The replies end to end: the main window on the headless kit against the sim over HTTPS.
if(BUILD_TESTS AND TARGET simsvc AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/src/main_form_shop.cpp)
  pkg_check_modules(MAIN_REPLIES_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  sdk_test(test_main_replies_sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/test_main_replies_sim.cpp
    LIBS phonedesk_main_window simsvc PkgConfig::MAIN_REPLIES_GLIB
    LABELS threads
    TIMEOUT 180)
  if(TARGET test_main_replies_sim)
    target_compile_definitions(test_main_replies_sim PRIVATE MAIN_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                               UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
    target_include_directories(test_main_replies_sim PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests
                               ${CMAKE_SOURCE_DIR}/app/core/tests)
  endif()
endif()
