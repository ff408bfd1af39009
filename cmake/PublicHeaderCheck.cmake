# Every public header of the SDK compiled on its own, as a host program includes it, with
# -Wall -Wextra -Werror. Built by its test (not by default), so a header that warns fails the test.
if(NOT BUILD_TESTS)
  return()
endif()

pkg_check_modules(PUBLIC_HEADERS_JSONCPP IMPORTED_TARGET jsoncpp)
set(_public_header_checks "")
foreach(lib IN LISTS SDK_LIBRARIES)
  if(NOT TARGET ${lib})
    continue()
  endif()
  file(GLOB _headers RELATIVE ${CMAKE_SOURCE_DIR}/sdk/${lib}/include
       ${CMAKE_SOURCE_DIR}/sdk/${lib}/include/${lib}/*.h)
  set(_sources "")
  foreach(header IN LISTS _headers)
    string(MAKE_C_IDENTIFIER ${header} id)
    set(source ${CMAKE_BINARY_DIR}/public_headers/${id}.cpp)
    # Twice: the second include must be stopped by the header's guard.
    file(CONFIGURE OUTPUT ${source} CONTENT "#include <${header}>\n#include <${header}>\n")
    list(APPEND _sources ${source})
  endforeach()
  if(NOT _sources)
    continue()
  endif()
  add_library(public_headers_${lib} OBJECT ${_sources})
  set_target_properties(public_headers_${lib} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  target_link_libraries(public_headers_${lib} PRIVATE ${lib})
  if(lib STREQUAL "base" AND TARGET PkgConfig::PUBLIC_HEADERS_JSONCPP)
    target_link_libraries(public_headers_${lib} PRIVATE PkgConfig::PUBLIC_HEADERS_JSONCPP)  # base/json_util.h
  endif()
  target_compile_options(public_headers_${lib} PRIVATE -Wall -Wextra -Werror)
  list(APPEND _public_header_checks public_headers_${lib})
endforeach()

add_custom_target(public_headers_check DEPENDS ${_public_header_checks})
add_test(NAME PublicHeaders.CompileWithoutWarningsInAHostProgram
         COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target public_headers_check)
set_tests_properties(PublicHeaders.CompileWithoutWarningsInAHostProgram PROPERTIES LABELS unit TIMEOUT 900)
