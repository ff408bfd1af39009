# The phone window on the headless kit against the sim: a double click's open to the window shown
# and to its first picture, and one edge-drag step with live video.
if(TARGET phonedesk_phone_window AND TARGET simsvc)
  sdk_bench(bench_phone_window SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_phone_window.cpp
            LIBS phonedesk_phone_window phone_data_sim_support simsvc)
  target_include_directories(bench_phone_window PRIVATE ${CMAKE_SOURCE_DIR}/app/phone_window/tools)
  target_compile_definitions(bench_phone_window PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                             WATCH_PAD_DATA="${CMAKE_SOURCE_DIR}/app/phone_window/tools/")
endif()
