// The renderer over OpenGL in an SDL window wrapped around the host's window.
#pragma once

#include <video_render/video_play_interface.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace video_play_interface {

class CGLVideoRender : public IVideoPlayInterface, public std::enable_shared_from_this<CGLVideoRender> {
public:
  CGLVideoRender();
  ~CGLVideoRender() override;

  int Start(int format, HWND window, int width, int height) override;
  void Stop() override;
  int Render(uint8_t** planes, int* lineSizes, int planeCount, int width, int height,
             const RECT* destination, int rotation) override;

  // True when an OpenGL context with shaders can be made (on |window| when it is a live window).
  static bool Probe(HWND window);

private:
  struct Gl;
  std::atomic<int> state_{0};
  std::unique_ptr<Gl> gl_;
};

}  // namespace video_play_interface
