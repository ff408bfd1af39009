# Session objects and video views against the in-process sim: start to the first picture, the
# picture hand-off, many sessions and paused sessions at once, the delayed-sync worker.
if(TARGET phonedesk_phone_window AND TARGET simsvc AND TARGET phone_data)
  # phone_data_sim_support is made at the end of configuration (sdk/phone_data/CMakeLists.txt).
  sdk_bench(bench_pad_sessions SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_pad_sessions.cpp
            LIBS phonedesk_phone_window phone_data_sim_support simsvc)
  target_include_directories(bench_pad_sessions PRIVATE ${CMAKE_SOURCE_DIR}/app/phone_window/tools)
  target_compile_definitions(bench_pad_sessions PRIVATE UI_BENCH_RES="${CMAKE_SOURCE_DIR}/res/"
                             WATCH_PAD_DATA="${CMAKE_SOURCE_DIR}/app/phone_window/tools/")
endif()
