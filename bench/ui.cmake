# platform/ui: layout and redraw of a large window, one button's repaint, the first paint, the idle
# UI loop and the memory of a window.
if(TARGET ui)
  sdk_bench(bench_ui SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_ui.cpp LIBS ui nbase)
  pkg_check_modules(BENCH_UI_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  target_link_libraries(bench_ui PRIVATE PkgConfig::BENCH_UI_GLIB)
  target_compile_definitions(bench_ui PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
endif()
