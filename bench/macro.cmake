# Macros: a recording replayed on 32 phones through the macro command thread, the thread's share
# of a core while a plan waits, and loading the three scripts.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/macro/CMakeLists.txt)
  sdk_bench(bench_macro SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_macro.cpp LIBS phonedesk_macro)
  target_compile_definitions(bench_macro PRIVATE MACRO_SCRIPT_DIR="${CMAKE_SOURCE_DIR}/res/script/")
endif()
# The macro plan window headless over 1,000 plans: opened and painted, and a status of every row
# applied.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/macro/CMakeLists.txt)
  pkg_check_modules(BENCH_MACRO_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  sdk_bench(bench_macro_windows SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_macro_windows.cpp
            LIBS phonedesk_macro PkgConfig::BENCH_MACRO_GLIB)
  target_compile_definitions(bench_macro_windows PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
endif()
