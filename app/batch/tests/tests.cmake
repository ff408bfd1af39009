# Tests of the batch tools.
# Rules without windows: app-list replies, command targets and requests, the board's lines and
# counts, the clipboard history's pins.
sdk_test(test_batch_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_batch_rules.cpp LIBS phonedesk_batch)
# The proxy pages' rules, lists and workbooks.
sdk_test(test_proxy_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_proxy_rules.cpp LIBS phonedesk_batch)
if(NOT TARGET simsvc)
  return()
endif()
pkg_check_modules(BATCH_TEST_DEPS REQUIRED IMPORTED_TARGET glib-2.0 cairo)
# The batch app-command window, the clipboard board, the upload queue and window, the proxy requests
# and windows against the sim (HTTPS), headless; then in real windows under X, driven with xdotool,
# with a file dragged from a GTK window of the test's own onto the upload window (GTK is not built
# for ThreadSanitizer: label gui).
foreach(t test_batch_start test_board test_task_manager test_upload test_proxy_engine test_proxy_windows test_batch_x)
  if(t STREQUAL "test_batch_x")
    set(labels gui)
  else()
    set(labels threads)
  endif()
  sdk_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS phonedesk_batch simsvc PkgConfig::BATCH_TEST_DEPS
    LABELS ${labels}
    TIMEOUT 300)
  if(TARGET ${t})
    if(t STREQUAL "test_batch_x")
      pkg_check_modules(BATCH_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
      target_link_libraries(${t} PRIVATE PkgConfig::BATCH_TEST_GTK)
    endif()
    target_compile_definitions(${t} PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_SOURCE_DIR}/app/core/tests)
  endif()
endforeach()
