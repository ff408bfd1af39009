# The signalling schema shared by the stream session and the local stand-in service.
#
#   include(${CMAKE_SOURCE_DIR}/sdk/stream_session/schema/signal_schema.cmake)
#   stream_session_compile_schema(<target> [PUBLIC|PRIVATE])
#
# compiles signal.fbs with flatc at build time into the caller's binary folder and puts
# "signal_generated.h" (tables in namespace stream_session::wire) on <target>'s include path.
# The generated code needs only the FlatBuffers headers.
set(STREAM_SESSION_SCHEMA_FILE ${CMAKE_CURRENT_LIST_DIR}/signal.fbs CACHE INTERNAL "signalling schema")

find_program(FLATC_EXECUTABLE flatc REQUIRED)

function(stream_session_compile_schema target)
  set(scope PRIVATE)
  if(ARGC GREATER 1)
    set(scope ${ARGV1})
  endif()
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/signal_schema_${target})
  set(header ${outdir}/signal_generated.h)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND ${FLATC_EXECUTABLE} --cpp --scoped-enums --no-warnings -o ${outdir} ${STREAM_SESSION_SCHEMA_FILE}
    DEPENDS ${STREAM_SESSION_SCHEMA_FILE}
    COMMENT "Compiling signalling schema for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} ${scope} ${outdir})
endfunction()
