# The settings window on the headless backend: the click on "设置" to the window shown, one change
# applied, and Save (the settings file and basicCfg.ini written).
if(EXISTS ${CMAKE_SOURCE_DIR}/app/misc/CMakeLists.txt)
  sdk_bench(bench_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_settings.cpp LIBS phonedesk_misc)
  target_compile_definitions(bench_settings PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
endif()
