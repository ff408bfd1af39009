#pragma once
// Video renderers: draw decoded pictures into a window the host owns.
//
// A window handle is an X11 window id on the display named by $DISPLAY. The host keeps the window
// alive while a renderer is started on it and stops the renderer before destroying it; a window
// destroyed under a running renderer makes Render fail (-1) and never takes the process down.
//
// Threads: one thread calls Start, Render and Stop of a renderer; GetPlayerType and
// CreateVideoRender may be called from any thread. Several renderers may run on threads of their own.

#include <video_render/video_render_export.h>

#include <cstdint>
#include <memory>

namespace video_play_interface {

// Native window handle: an X11 window id (XID).
using HWND = unsigned long;

// A rectangle in client coordinates of the window, as Win32 lays it out: right and bottom are
// one past the last column and row.
struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Kind of renderer (a plain int on the interface).
enum ENUM_VIDEO_RENDER_TYPE : int {
  VIDEO_RENDER_TYPE_GL = 0,   // OpenGL through SDL2: YUV planes as textures, conversion in a shader
  VIDEO_RENDER_TYPE_SDL = 1,  // SDL2's software renderer
};

// Picture layout given to Start (a plain int). Plane k is planes[k], line size k is lineSizes[k].
enum ENUM_VIDEO_PLAY_FORMAT : int {
  VIDEO_PLAY_FORMAT_YUV420P = 0,         // I420 in planes[0]: Y, then U, then V; no row padding
  VIDEO_PLAY_FORMAT_RGB24 = 1,           // planes[0]: R, G, B per pixel; rows width*3 apart
  VIDEO_PLAY_FORMAT_BGRA = 2,            // planes[0]: B, G, R, A per pixel; rows width*4 apart
  VIDEO_PLAY_FORMAT_FFMPEG_YUV420P = 3,  // Y, U, V in planes[0..2], rows lineSizes[k] apart
  VIDEO_PLAY_FORMAT_FFMPEG_NV21 = 4,     // Y in planes[0], interleaved chroma in planes[1]
  VIDEO_PLAY_FORMAT_3DSURFACE = 6,       // a hardware surface in planes[3]; no renderer here takes it
};

// Rotation passed to Render (quarter turns):
//   OpenGL renderer: 0 none, 1 turned 90 degrees counter-clockwise, 2 turned 180, 3 turned 90 clockwise.
//   SDL renderer:    0 none, 1 turned 90 degrees clockwise, 2 turned 180, 3 turned 270 clockwise.

class VIDEO_RENDER_EXPORT IVideoPlayInterface {
public:
  IVideoPlayInterface();
  IVideoPlayInterface(const IVideoPlayInterface&);
  IVideoPlayInterface& operator=(const IVideoPlayInterface&);
  virtual ~IVideoPlayInterface();

  // Starts drawing pictures of |format| (ENUM_VIDEO_PLAY_FORMAT) and |width| x |height| pixels
  // into |window|. 0 on success; -1 on failure or when the renderer is not idle.
  virtual int Start(int format, HWND window, int width, int height) = 0;
  // Releases everything Start made; acts only on a running renderer. The window is left alone.
  virtual void Stop() = 0;
  // Uploads one picture and presents it into |destination| (client coordinates) turned by
  // |rotation|. |planes| and |lineSizes| hold at least |planeCount| elements and stay valid only
  // during the call. 0 when the picture was presented, -1 otherwise (not running, missing planes,
  // the window is gone, a drawing call failed).
  virtual int Render(uint8_t** planes, int* lineSizes, int planeCount, int width, int height,
                     const RECT* destination, int rotation) = 0;

  // 0 makes the OpenGL renderer, 1 the SDL renderer; any other value returns an empty pointer.
  static std::shared_ptr<IVideoPlayInterface> CreateVideoRender(ENUM_VIDEO_RENDER_TYPE type);
  // Which renderer suits the display: 0 when an OpenGL context with shaders can be made and a
  // graphics card draws it, else 1 (no OpenGL, or only a rasteriser on the processor, where the
  // SDL renderer costs less). The first call of the process probes (on |window| when it is a live
  // window); later calls return the first answer whatever window they pass. Either type can still
  // be made and started with CreateVideoRender.
  static ENUM_VIDEO_RENDER_TYPE GetPlayerType(HWND window);
  // Called by the host when it is done with a window handle; does nothing here.
  static void ReleasePlatformHandle(HWND window);
};

}  // namespace video_play_interface
