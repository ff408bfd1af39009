/*
 * Chooses and builds a renderer: GetPlayerType tells which kind suits this machine, and
 * CreateVideoRender turns such a kind into an OpenGL or SDL object behind the shared interface.
 */
#include <video_render/video_play_interface.h>

#include "gl_video_render.h"
#include "sdl_video_render.h"

namespace video_play_interface {

IVideoPlayInterface::IVideoPlayInterface() = default;
IVideoPlayInterface::IVideoPlayInterface(const IVideoPlayInterface&) = default;
IVideoPlayInterface& IVideoPlayInterface::operator=(const IVideoPlayInterface&) = default;
IVideoPlayInterface::~IVideoPlayInterface() = default;

std::shared_ptr<IVideoPlayInterface> IVideoPlayInterface::CreateVideoRender(ENUM_VIDEO_RENDER_TYPE type) {
  switch (static_cast<int>(type)) {
    case VIDEO_RENDER_TYPE_GL:
      return std::make_shared<CGLVideoRender>();
    case VIDEO_RENDER_TYPE_SDL:
      return std::make_shared<CSDLVideoRender>();
    default:
      return nullptr;
  }
}

ENUM_VIDEO_RENDER_TYPE IVideoPlayInterface::GetPlayerType(HWND window) {
  // The first call's window is probed and settles the answer for the whole process; later calls
  // get it back without their window being looked at.
  static const ENUM_VIDEO_RENDER_TYPE answer =
      CGLVideoRender::Probe(window) ? VIDEO_RENDER_TYPE_GL : VIDEO_RENDER_TYPE_SDL;
  return answer;
}

void IVideoPlayInterface::ReleasePlatformHandle(HWND window) {}

}  // namespace video_play_interface
