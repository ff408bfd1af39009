# The phone window on the headless kit against the sim: a double click's open to the window shown
# and to its first picture, and one edge-drag step with live video; a step of the settings
# window's size slider with 8 phone windows open.
if(TARGET phonedesk_phone_window AND TARGET phonedesk_misc AND TARGET simsvc)
  sdk_bench(bench_phone_window SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_phone_window.cpp
            LIBS phonedesk_phone_window phonedesk_misc phone_data_sim_support simsvc)
  target_include_directories(bench_phone_window PRIVATE ${CMAKE_SOURCE_DIR}/app/phone_window/tools)
  target_compile_definitions(bench_phone_window PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             WATCH_PAD_DATA="${CMAKE_SOURCE_DIR}/app/phone_window/tools/")
endif()

# The phone window in a real window under X: the sim's send of a picture to its pixels on the screen.
if(TARGET phonedesk_phone_window AND TARGET simsvc)
  pkg_check_modules(BENCH_PHONE_WINDOW_X11 REQUIRED IMPORTED_TARGET x11)
  sdk_bench(bench_phone_window_x SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_phone_window_x.cpp
            LIBS phonedesk_phone_window phone_data_sim_support simsvc PkgConfig::BENCH_PHONE_WINDOW_X11)
  if(TARGET bench_phone_window_x)
    target_include_directories(bench_phone_window_x PRIVATE ${CMAKE_SOURCE_DIR}/app/phone_window/tools)
    target_compile_definitions(bench_phone_window_x PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                               WATCH_PAD_DATA="${CMAKE_SOURCE_DIR}/app/phone_window/tools/")
  endif()
endif()
