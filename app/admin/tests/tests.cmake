# Tests of the administration area.
# Rules and the selection tree without windows: eligibility, start number, name bytes, the grant,
# transfer and model checks, reply readers, tree counts and three-state boxes.
sdk_test(test_admin_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_admin_rules.cpp LIBS phonedesk_admin)
if(NOT TARGET simsvc)
  return()
endif()
set(ADMIN_WINDOW_TESTS test_admin_forms test_admin_pages test_admin_x)
pkg_check_modules(ADMIN_TEST_DEPS REQUIRED IMPORTED_TARGET glib-2.0 cairo)
# The windows against the sim over HTTPS: headless (label threads), and in real windows under X
# driven with xdotool (label gui).
foreach(t ${ADMIN_WINDOW_TESTS})
  if(t STREQUAL "test_admin_x")
    set(labels gui)
  else()
    set(labels threads)
  endif()
  sdk_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS phonedesk_admin simsvc PkgConfig::ADMIN_TEST_DEPS
    LABELS ${labels}
    TIMEOUT 300)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/")
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_SOURCE_DIR}/app/core/tests
                                             ${CMAKE_SOURCE_DIR}/app/batch/tests)
  endif()
endforeach()
