# phone_session: Start to the first picture in a real window, the delay from the sim's send to the
# picture in the window (both transports), and many sessions decoding to BGRA at preview size.
if(TARGET phone_session AND TARGET simsvc)
  # phone_session_x_support (X display, windows, window watcher) is made at the end of configuration.
  sdk_bench(bench_phone_session SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_phone_session.cpp
            LIBS phone_session phone_session_x_support)
endif()
