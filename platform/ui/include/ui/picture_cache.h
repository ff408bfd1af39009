#pragma once
// A picture shown smaller than its own size (a phone's screen in a tile): scaled to the view once
// per picture and size, and copied from there on every paint. One per view; used on the view's
// window thread.

#include <cstdint>
#include <memory>

#include "ui/render_context.h"
#include "ui/ui_export.h"
#include "ui/ui_types.h"

namespace ui {

class UI_EXPORT PictureCache {
 public:
  // Draws the ARGB rows (0xAARRGGBB, straight alpha when `has_alpha`, else opaque) into `dest`. A new
  // picture takes a new `serial`; while the serial and the size of `dest` stay, the kept scaled
  // picture is copied. A picture of the view's own size is drawn as it is and not kept.
  void Draw(RenderContext* render, const uint32_t* pixels, int width, int height, int stride_bytes,
            const UiRect& dest, bool has_alpha, uint64_t serial);
  // Forgets the kept picture.
  void Clear() { scaled_.reset(); }
  // How many times a picture was scaled into the cache.
  int GetScaleCount() const { return scales_; }

 private:
  std::unique_ptr<RenderContext> scaled_;
  uint64_t serial_ = 0;
  int scales_ = 0;
};

}  // namespace ui
