// The renderer over SDL2's software renderer, in an SDL window wrapped around the host's window.
#pragma once

#include <video_render/video_play_interface.h>

#include <atomic>
#include <memory>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace video_play_interface {

class CSDLVideoRender : public IVideoPlayInterface, public std::enable_shared_from_this<CSDLVideoRender> {
public:
  CSDLVideoRender() = default;
  ~CSDLVideoRender() override;

  int Start(int format, HWND window, int width, int height) override;
  void Stop() override;
  int Render(uint8_t** planes, int* lineSizes, int planeCount, int width, int height,
             const RECT* destination, int rotation) override;

private:
  // Wraps the host's window in an SDL window with a software renderer; 0 or -1.
  int OpenWindow();
  // Destroys texture, renderer and SDL window, whichever exist.
  void CloseWindow();
  // (Re)creates the texture for a picture of width x height; 0 or -1.
  int CreateTexture(int width, int height);
  // Uploads one picture into the texture; 0 or -1.
  int Upload(uint8_t** planes, int* lineSizes);

  // Every member but state_ belongs to the thread that calls Start, Render and Stop.
  std::atomic<int> state_{0};  // 0 idle, 1 starting, 2 running, 3 stopping
  HWND window_ = 0;
  int textureWidth_ = 0;       // picture size the texture holds
  int textureHeight_ = 0;
  int format_ = VIDEO_PLAY_FORMAT_FFMPEG_YUV420P;
  SDL_Window* sdlWindow_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int windowWidth_ = 0;        // client size of the window when SDL last learnt it
  int windowHeight_ = 0;
  bool windowGone_ = false;    // the window vanished under the renderer (logged once)
  bool watching_ = false;
  // YUV pictures are copied into planes as wide as the texture (a multiple of 32 columns) before
  // upload; see CreateTexture.
  int paddedWidth_ = 0;
  bool copyPlanes_ = false;  // the planes go through padded_
  std::vector<uint8_t> padded_;
};

}  // namespace video_play_interface
