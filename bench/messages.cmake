# The message centre on the headless backend with 1,000 messages: the reply to the titles shown, a
# scroll step of the title list, a title to its body, the memory the centre holds, and the idle
# settings, message and notice windows' wake-ups.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/misc/CMakeLists.txt)
  pkg_check_modules(BENCH_MESSAGES_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  sdk_bench(bench_messages SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_messages.cpp
            LIBS phonedesk_misc PkgConfig::BENCH_MESSAGES_GLIB)
  target_compile_definitions(bench_messages PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
endif()
