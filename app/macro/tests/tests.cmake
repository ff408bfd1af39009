# Tests of the macro area.
# The shipped scripts on LuaJIT in process with the engine's library set, the bindings over fake
# phones and an injected clock; json.lua against malformed texts.
sdk_test(test_macro_scripts SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_macro_scripts.cpp LIBS phonedesk_macro)
if(TARGET test_macro_scripts)
  target_compile_definitions(test_macro_scripts PRIVATE MACRO_SCRIPT_DIR="${CMAKE_SOURCE_DIR}/res/script/")
endif()
# Plans, recordings and plan files on a database of their own: JSON, summaries, import and export,
# hostile files; the recordings the import takes against the scripts' JSON reader.
sdk_test(test_macro_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_macro_records.cpp LIBS phonedesk_macro)
if(TARGET test_macro_records)
  target_compile_definitions(test_macro_records PRIVATE MACRO_SCRIPT_DIR="${CMAKE_SOURCE_DIR}/res/script/")
endif()
# The phone commands and phone-object questions on threads against the sim (HTTPS): a close of the
# main window ends a command under way and answers a waiting question; a phone's session withdrawn
# on one thread while the macro thread makes and lets go objects of it.
if(TARGET simsvc)
  sdk_test(test_phone_bindings
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_phone_bindings.cpp
    LIBS phonedesk_macro simsvc
    LABELS threads)
  if(TARGET test_phone_bindings)
    target_include_directories(test_phone_bindings PRIVATE ${CMAKE_SOURCE_DIR}/app/core/tests)
  endif()
endif()
# The macro windows headless over the client's database (the stand-in service gives the core its
# folders), driven as a person would.
app_window_test(test_macro_windows LIB phonedesk_macro INCLUDES ${CMAKE_SOURCE_DIR}/app/batch/tests)
# A plan run by the scripts on the macro command thread over two phones played from the sim's stream
# node: the recording's taps reach the node at their offsets.
if(TARGET simsvc)
  sdk_test(test_macro_sim
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_macro_sim.cpp
    LIBS phonedesk_macro phone_data_sim_support simsvc
    LABELS media
    TIMEOUT 240)
  if(TARGET test_macro_sim)
    target_include_directories(test_macro_sim PRIVATE ${CMAKE_SOURCE_DIR}/app/phone_window/tools
                               ${CMAKE_SOURCE_DIR}/app/phone_window/tests)
    target_compile_definitions(test_macro_sim PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                               WATCH_PAD_DATA="${CMAKE_SOURCE_DIR}/app/phone_window/tools/"
                               MACRO_SCRIPT_DIR="${CMAKE_SOURCE_DIR}/res/script/")
  endif()
endif()
# The plan editor and the plan window in real windows under X, driven with xdotool; a recording made
# in a phone window played from the sim's stream node, named, made a plan and run.
app_window_test(test_macro_x LIB phonedesk_macro GUI INCLUDES ${CMAKE_SOURCE_DIR}/app/batch/tests)
if(TARGET test_macro_x)
  # The screen's stacking order read as another X client sees it.
  pkg_check_modules(MACRO_TEST_X11 REQUIRED IMPORTED_TARGET x11)
  target_sources(test_macro_x PRIVATE ${CMAKE_SOURCE_DIR}/app/phone_window/tests/x_stack.cpp)
  target_link_libraries(test_macro_x PRIVATE phone_data_sim_support PkgConfig::MACRO_TEST_X11)
  target_include_directories(test_macro_x PRIVATE ${CMAKE_SOURCE_DIR}/app/phone_window/tools
                             ${CMAKE_SOURCE_DIR}/app/phone_window/tests)
  target_compile_definitions(test_macro_x PRIVATE PHONE_WINDOW_TEST_DATA="${CMAKE_SOURCE_DIR}/app/phone_window/tests/data/"
                             MACRO_SCRIPT_DIR="${CMAKE_SOURCE_DIR}/res/script/")
endif()
