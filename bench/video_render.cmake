# video_render: upload-and-present time of a 720x1280 picture for both renderer types, at 1:1 and
# scaled to 396x704, the processor time of one 30 fps stream, and the pictures a second of 1, 3 and 6
# windows drawn at once from threads of their own (under an Xvfb of its own).
if(TARGET video_render AND TARGET video_render_test_support)
  sdk_bench(bench_video_render SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_video_render.cpp
            LIBS video_render video_render_test_support)
endif()
