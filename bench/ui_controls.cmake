# platform/ui's rich controls: a scroll step of a 10,000-row virtual list and a key typed into a
# 1,000-line text field, each with its repaint.
if(TARGET ui)
  sdk_bench(bench_ui_controls SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_ui_controls.cpp LIBS ui nbase)
  target_compile_definitions(bench_ui_controls PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
endif()
