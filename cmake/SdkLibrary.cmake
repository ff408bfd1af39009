include(GenerateExportHeader)

# sdk_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One shared library per deliverable: public headers in include/<name>/, sources in src/,
# symbols hidden unless marked with the generated <NAME>_EXPORT macro from <name>/<name>_export.h.
function(sdk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  string(TOUPPER ${name} upper)
  generate_export_header(${name}
    BASE_NAME ${upper}
    EXPORT_FILE_NAME ${CMAKE_BINARY_DIR}/generated/${name}/include/${name}/${name}_export.h)
  target_include_directories(${name}
    PUBLIC
      ${CMAKE_CURRENT_SOURCE_DIR}/include
      ${CMAKE_BINARY_DIR}/generated/${name}/include
    PRIVATE
      ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  if(ARG_PUBLIC_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS})
  endif()
  if(ARG_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LIBS})
  endif()
endfunction()

# sdk_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [PREFIX text] [PROPERTIES ...])
# One GoogleTest program; every test case becomes its own ctest entry so cases run in parallel
# and a crash in one case does not hide the others. PREFIX goes in front of the entries' names, for
# a second program built from the same cases (entries of one name would share their labels).
# PROPERTIES are further ctest properties of every entry (RUN_SERIAL TRUE, say).
# Labels: unit (the default), threads (also run under ThreadSanitizer), media (real windows, sound or
# WebRTC: AddressSanitizer only), gui (real windows of the kit), codec_host (the programs that take
# the codec's frames and packets: run once more in a plain build under glibc's checking allocator).
function(sdk_test name)
  if(NOT BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE -Wall -Wno-unused-parameter)
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # Under AddressSanitizer every test reads the third-party leak suppressions (the programs a test
  # starts inherit them).
  set(environment "")
  if(ENABLE_ASAN)
    set(environment ENVIRONMENT_MODIFICATION "LSAN_OPTIONS=string_append::suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp")
  endif()
  # The programs of one label are built together by the target <label>_tests (threads_tests for
  # the ThreadSanitizer tree, codec_host_tests for the checking allocator's step).
  foreach(label IN LISTS labels)
    if(NOT TARGET ${label}_tests)
      add_custom_target(${label}_tests)
    endif()
    add_dependencies(${label}_tests ${name})
  endforeach()
  gtest_discover_tests(${name}
    TEST_PREFIX "${ARG_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${environment} ${ARG_PROPERTIES})
  # The labels are given once the cases are known (after the discovery's own script, which sets
  # <name>_TESTS): the discovery's PROPERTIES keep one value per property, so a second label would
  # be lost there.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file}
       "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# app_window_test(<name> LIB <area library> [GUI] [INCLUDES dirs...])
# A window test of a client area against the sim over HTTPS, built from <name>.cpp beside the
# calling tests.cmake: the kit's layouts from res/, the kit's and the core's test helpers on the
# include path. Headless tests carry the label threads (they run under ThreadSanitizer too); GUI
# marks a test in real windows under X (label gui: GTK is not built for ThreadSanitizer).
function(app_window_test name)
  cmake_parse_arguments(ARG "GUI" "LIB" "INCLUDES" ${ARGN})
  if(NOT TARGET simsvc)
    return()
  endif()
  if(NOT TARGET PkgConfig::APP_WINDOW_TEST_DEPS)
    pkg_check_modules(APP_WINDOW_TEST_DEPS REQUIRED IMPORTED_TARGET GLOBAL glib-2.0 cairo)
  endif()
  set(labels threads)
  if(ARG_GUI)
    set(labels gui)
  endif()
  sdk_test(${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
    LIBS ${ARG_LIB} simsvc PkgConfig::APP_WINDOW_TEST_DEPS
    LABELS ${labels}
    TIMEOUT 300)
  if(TARGET ${name})
    # Screenshots kept for a look go to the build folder (kit_test::ShotPath).
    target_compile_definitions(${name} PRIVATE UI_TEST_RES="${CMAKE_SOURCE_DIR}/res/"
                               UI_SHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/platform/ui/tests ${CMAKE_SOURCE_DIR}/app/core/tests
                                                ${ARG_INCLUDES})
  endif()
endfunction()

# Gives a target built from a library's own sources (a test program, or a static copy that tests
# link) what those sources need and tests reach: the library's folders, its generated export header
# and the define that builds it without exports. scope: PUBLIC or PRIVATE.
function(sdk_internals target library scope)
  string(TOUPPER ${library} upper)
  target_include_directories(${target} ${scope}
    ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated/${library}/include)
  target_compile_definitions(${target} ${scope} ${upper}_STATIC_DEFINE)
endfunction()
