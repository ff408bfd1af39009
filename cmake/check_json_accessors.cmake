# Fails when code under app/ or platform/ (tests apart) calls the JSON library's converting
# accessors: they raise an exception on a number out of their range, so a number from a reply, a
# file or a script is read through app/core/include/core/json_fields.h, the only file allowed them.
# Run as: cmake -DROOT=<source dir> -P check_json_accessors.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT not set")
endif()
set(_pattern "(\\.|->)[ \t]*as(Int|Int64|UInt|UInt64|LargestInt|LargestUInt)[ \t]*\\(")
set(_files "")
foreach(dir app platform)
  file(GLOB_RECURSE _found ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.hpp ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.cc
       ${ROOT}/${dir}/*.c ${ROOT}/${dir}/*.inl)
  list(APPEND _files ${_found})
endforeach()
set(_hits 0)
foreach(f IN LISTS _files)
  file(RELATIVE_PATH rel ${ROOT} ${f})
  if(rel MATCHES "(^|/)tests/" OR rel STREQUAL "app/core/include/core/json_fields.h")
    continue()
  endif()
  file(STRINGS ${f} _lines REGEX "${_pattern}")
  foreach(line IN LISTS _lines)
    string(STRIP "${line}" line)
    message("${rel}: ${line}")
    math(EXPR _hits "${_hits} + 1")
  endforeach()
endforeach()
if(_hits GREATER 0)
  message(FATAL_ERROR "${_hits} call(s) of the JSON library's converting accessors outside json_fields.h: "
                      "read numbers through json_fields (Int, IntIn, Real, ToInt64, ...)")
endif()
message(STATUS "no converting accessors outside json_fields.h")
