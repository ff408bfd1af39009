# platform/ui's browser control: the resident size of the process tree (WebKit's processes
# included) with the stand-in's chat page loaded, against the window without it.
if(TARGET ui_browser AND TARGET simsvc)
  pkg_check_modules(BENCH_BROWSER_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  sdk_bench(bench_ui_browser SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_ui_browser.cpp
    LIBS ui_browser ui nbase simsvc PkgConfig::BENCH_BROWSER_GLIB)
  target_compile_definitions(bench_ui_browser PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
endif()
