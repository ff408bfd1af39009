# The main window's commerce steps: the reboot of 450 phones, the shop page's catalogue,
# payment code and activation results; the real main window
# on the headless kit against the sim (client API over HTTPS), with the harnesses of the kit, core,
# accounts and main-window tests.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/shop/CMakeLists.txt AND TARGET simsvc)
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
  endif()
  sdk_bench(bench_main_commerce SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_main_commerce.cpp
            LIBS phonedesk_shop simsvc GTest::gtest)
  target_compile_definitions(bench_main_commerce PRIVATE ACCOUNT_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
  target_include_directories(bench_main_commerce PRIVATE ${CMAKE_SOURCE_DIR}/app/main_window/tests
                             ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_SOURCE_DIR}/app/core/tests
                             ${CMAKE_SOURCE_DIR}/app/account/tests)
endif()
