// The renderer over OpenGL in an SDL window wrapped around the host's window: the picture's
// planes are textures, a shader turns YUV into RGB, and one textured quad scales and turns it.
#pragma once

#include <video_render/video_play_interface.h>

#include <atomic>
#include <memory>
#include <vector>

namespace video_play_interface {

struct GlDevice;  // SDL window, GL context, program, textures

class CGLVideoRender : public IVideoPlayInterface, public std::enable_shared_from_this<CGLVideoRender> {
public:
  CGLVideoRender();
  ~CGLVideoRender() override;

  int Start(int format, HWND window, int width, int height) override;
  void Stop() override;
  int Render(uint8_t** planes, int* lineSizes, int planeCount, int width, int height,
             const RECT* destination, int rotation) override;

  // True when an OpenGL context that runs the renderer's shader can be made on a graphics card:
  // on |window| when it is a live window, else on a hidden window of our own. A context that
  // draws on the processor (Mesa's llvmpipe) answers false.
  static bool Probe(HWND window);

private:
  // Checks that the planes the layout needs are there (logging the layout's message); 0 or -1.
  int CheckPlanes(uint8_t** planes, int planeCount) const;

  // Every member but state_ belongs to the thread that calls Start, Render and Stop.
  std::atomic<int> state_{0};  // 0 idle, 1 starting, 2 running, 3 stopping
  int format_ = VIDEO_PLAY_FORMAT_FFMPEG_YUV420P;
  HWND window_ = 0;
  std::unique_ptr<GlDevice> device_;
  int lastRotation_ = 0;
  RECT lastDestination_{};
  int width_ = 0;   // picture size given to Start
  int height_ = 0;
  bool windowGone_ = false;
  std::vector<uint8_t> chroma_;  // an odd-sized I420 picture's chroma, made as large as the textures
};

}  // namespace video_play_interface
