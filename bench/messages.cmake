# The message centre on the headless backend with 1,000 messages: the reply to the titles shown, a
# scroll step of the title list, a title to its body, and the memory the centre holds.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/misc/CMakeLists.txt)
  sdk_bench(bench_messages SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_messages.cpp LIBS phonedesk_misc)
  target_compile_definitions(bench_messages PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
endif()
