#include "gl_video_render.h"

namespace video_play_interface {

struct CGLVideoRender::Gl {};

CGLVideoRender::CGLVideoRender() = default;
CGLVideoRender::~CGLVideoRender() = default;
int CGLVideoRender::Start(int, HWND, int, int) { return -1; }
void CGLVideoRender::Stop() {}
int CGLVideoRender::Render(uint8_t**, int*, int, int, int, const RECT*, int) { return -1; }
bool CGLVideoRender::Probe(HWND) { return false; }

}  // namespace video_play_interface
