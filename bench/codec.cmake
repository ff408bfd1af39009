# codec: decode time of a 720x1280 30 fps H.264 clip against FFmpeg's own command line, and the cost
# of the conversion to BGRA at full and preview size. Needs the ffmpeg program at run time.
if(TARGET codec)
  pkg_check_modules(BENCH_CODEC_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
  sdk_bench(bench_codec SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_codec.cpp LIBS codec PkgConfig::BENCH_CODEC_FFMPEG)
endif()
