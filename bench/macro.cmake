# Macros: a recording replayed on 32 phones through the macro command thread, the thread's share
# of a core while a plan waits, and loading the three scripts.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/macro/CMakeLists.txt)
  sdk_bench(bench_macro SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_macro.cpp LIBS phonedesk_macro)
  target_compile_definitions(bench_macro PRIVATE MACRO_SCRIPT_DIR="${CMAKE_SOURCE_DIR}/res/script/")
endif()
