// An animated background image: the control shows one frame at a time and moves to the next when
// the frame's delay has passed. A step is scheduled only when a frame is painted, so a control that
// is hidden or scrolled away stops asking for frames until it is painted again.

#include "nbase/thread_manager.h"
#include "ui/control.h"
#include "ui/image.h"

namespace ui {

size_t Control::BkImageFrame(const std::shared_ptr<ImageInfo>& image) {
  Extras& x = GetExtras();
  if (x.gif_image.lock() != image) {  // another image starts at its first frame
    x.gif_step.Cancel();
    x.gif_image = image;
    x.gif_frame = 0;
  }
  size_t frame = x.gif_frame % image->GetFrameCount();
  int delay = image->GetFrameDelay(frame);
  if (delay > 0 && !x.gif_step.HasUsed()) {
    std::weak_ptr<ImageInfo> weak = image;
    nbase::ThreadManager::PostDelayedTask(x.gif_step.ToWeakCallback([this, weak] {
                                            Extras& x = *extras_;
                                            x.gif_step.Cancel();
                                            auto img = weak.lock();
                                            if (!img || x.gif_image.lock() != img) return;
                                            x.gif_frame = (x.gif_frame + 1) % img->GetFrameCount();
                                            Invalidate();
                                          }),
                                          nbase::TimeDelta::FromMilliseconds(delay));
  }
  return frame;
}

}  // namespace ui
