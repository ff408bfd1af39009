# The sign-in window: the program's start until the sign-in window is on screen, and a click on 登录
# until the main window is, against the in-process sim over HTTPS (run under Xvfb; an Xvfb of its
# own when there is no display).
if(EXISTS ${CMAKE_SOURCE_DIR}/app/account/CMakeLists.txt AND TARGET simsvc)
  find_package(X11 REQUIRED)
  pkg_check_modules(BENCH_ACCOUNT_CAIRO REQUIRED IMPORTED_TARGET cairo)
  sdk_bench(bench_account SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_account.cpp
            LIBS simsvc PkgConfig::BENCH_ACCOUNT_CAIRO X11::X11 X11::Xtst)
  target_include_directories(bench_account PRIVATE ${CMAKE_SOURCE_DIR}/app/program/walk)
  target_compile_definitions(bench_account PRIVATE PHONEDESK_PATH="$<TARGET_FILE:phonedesk>")
  add_dependencies(bench_account phonedesk)
endif()
