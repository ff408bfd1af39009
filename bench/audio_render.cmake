# audio_render: CPU of one 48 kHz stereo stream played through SDL's dummy driver.
if(TARGET audio_render AND TARGET codec)
  sdk_bench(bench_audio_render SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_audio_render.cpp LIBS audio_render codec)
endif()
