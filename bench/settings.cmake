# The settings window on the headless backend: the click on "设置" to the window shown, one change
# applied, and Save (the settings file and basicCfg.ini written).
if(EXISTS ${CMAKE_SOURCE_DIR}/app/misc/CMakeLists.txt)
  sdk_bench(bench_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_settings.cpp LIBS phonedesk_misc)
  target_compile_definitions(bench_settings PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
endif()
# The chat window in real windows (run under xvfb-run): its open to the sim's chat page loaded.
if(EXISTS ${CMAKE_SOURCE_DIR}/app/misc/CMakeLists.txt AND TARGET simsvc AND TARGET ui_browser)
  pkg_check_modules(BENCH_CHAT_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  sdk_bench(bench_chat SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_chat.cpp
            LIBS phonedesk_misc simsvc ui_browser PkgConfig::BENCH_CHAT_GLIB)
  target_compile_definitions(bench_chat PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/")
endif()
