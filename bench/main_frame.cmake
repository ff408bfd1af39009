# The main window's frame over 1,000 phones in 10 groups: sign-in to the listed phones, the list's
# steps (tick, search, keystroke, sort), memory per listed phone and the idle window's processor;
# the real windows on the headless kit against the sim (client API over HTTPS), with the harnesses
# of the kit, core, accounts and main-window tests.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/main_window/CMakeLists.txt AND TARGET simsvc)
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
  endif()
  sdk_bench(bench_main_frame SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_main_frame.cpp
            LIBS phonedesk_main_window simsvc GTest::gtest)
  target_compile_definitions(bench_main_frame PRIVATE ACCOUNT_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
  target_include_directories(bench_main_frame PRIVATE ${CMAKE_SOURCE_DIR}/app/main_window/tests
                             ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_SOURCE_DIR}/app/core/tests
                             ${CMAKE_SOURCE_DIR}/app/account/tests)
endif()
