# The main window's UI steps over 1,000 phones, 32 playing tiles and a 48-tile page switch: the
# real main window against the sim (client API over HTTPS, a stream node per phone), with the
# harnesses of the kit, core, accounts and main-window tests.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/main_window/CMakeLists.txt AND TARGET simsvc)
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
  endif()
  sdk_bench(bench_main_tiles SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_main_tiles.cpp
            LIBS phonedesk_main_window simsvc GTest::gtest)
  target_compile_definitions(bench_main_tiles PRIVATE ACCOUNT_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
  target_include_directories(bench_main_tiles PRIVATE ${CMAKE_SOURCE_DIR}/app/main_window/tests
                             ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_SOURCE_DIR}/app/core/tests
                             ${CMAKE_SOURCE_DIR}/app/account/tests)
endif()
