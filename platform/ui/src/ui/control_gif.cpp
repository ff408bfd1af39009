// An animated background image: the control shows one frame at a time and moves to the next when
// the frame's delay has passed. A step is scheduled only when a frame is painted, so a control that
// is hidden or scrolled away stops asking for frames until it is painted again.

#include "nbase/thread_manager.h"
#include "ui/control.h"
#include "ui/image.h"

namespace ui {

size_t Control::BkImageFrame(const std::shared_ptr<ImageInfo>& image) {
  if (gif_image_.lock() != image) {  // another image starts at its first frame
    gif_step_.Cancel();
    gif_image_ = image;
    gif_frame_ = 0;
  }
  size_t frame = gif_frame_ % image->GetFrameCount();
  int delay = image->GetFrameDelay(frame);
  if (delay > 0 && !gif_step_.HasUsed()) {
    std::weak_ptr<ImageInfo> weak = image;
    nbase::ThreadManager::PostDelayedTask(gif_step_.ToWeakCallback([this, weak] {
                                            gif_step_.Cancel();
                                            auto img = weak.lock();
                                            if (!img || gif_image_.lock() != img) return;
                                            gif_frame_ = (gif_frame_ + 1) % img->GetFrameCount();
                                            Invalidate();
                                          }),
                                          nbase::TimeDelta::FromMilliseconds(delay));
  }
  return frame;
}

}  // namespace ui
