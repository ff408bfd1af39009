/*
 * Draws a picture into a rect and keeps the scaled copy, so that painting the same picture again
 * at the same size is a plain copy. A picture that already has the size of the rect is drawn
 * directly and leaves the kept copy alone. Otherwise the copy is rebuilt when the serial or the
 * target size differs from the last one. The pixels themselves are not compared, so new content at
 * an unchanged size shows only when the caller passes a new serial.
 */
#include "ui/picture_cache.h"

#include <cairo.h>

#include <algorithm>

namespace ui {
namespace {

// Halves a picture by averaging 2x2 blocks (a box filter: every source pixel counts, so thin lines
// and text stay visible). Works on premultiplied or opaque ARGB alike.
std::unique_ptr<RenderContext> HalfSize(RenderContext* src) {
  const int sw = src->GetWidth(), sh = src->GetHeight();
  // A side of 1 stays 1; the clamped indexes below then read that row or column twice instead of
  // running past it.
  const int dw = std::max(1, sw / 2), dh = std::max(1, sh / 2);
  auto dst = RenderContext::CreateImage(dw, dh);
  const uint8_t* in = src->GetBits();
  cairo_surface_flush(dst->GetSurface());
  uint8_t* out = cairo_image_surface_get_data(dst->GetSurface());
  const int is = src->GetStride(), os = dst->GetStride();
  for (int y = 0; y < dh; ++y) {
    const uint32_t* r0 = reinterpret_cast<const uint32_t*>(in + std::min(2 * y, sh - 1) * is);
    const uint32_t* r1 = reinterpret_cast<const uint32_t*>(in + std::min(2 * y + 1, sh - 1) * is);
    uint32_t* o = reinterpret_cast<uint32_t*>(out + y * os);
    for (int x = 0; x < dw; ++x) {
      const int x0 = std::min(2 * x, sw - 1), x1 = std::min(2 * x + 1, sw - 1);
      const uint32_t a = r0[x0], b = r0[x1], c = r1[x0], d = r1[x1];
      // Two channels per 32-bit lane: 0x00FF00FF halves hold four sums without carrying over.
      const uint32_t lo =
          ((a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (d & 0x00FF00FFu) + 0x00020002u) >> 2;
      // Alpha and green move down into the same two lanes first. The added 2 per lane rounds to
      // nearest: channel values 1, 2, 2, 2 give (7 + 2) >> 2 = 2.
      const uint32_t hi = (((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu) + ((c >> 8) & 0x00FF00FFu) +
                           ((d >> 8) & 0x00FF00FFu) + 0x00020002u) >> 2;
      // The masks drop the bits that the shift pushed from the upper lane into the lower one.
      o[x] = (lo & 0x00FF00FFu) | ((hi & 0x00FF00FFu) << 8);
    }
  }
  cairo_surface_mark_dirty(dst->GetSurface());
  return dst;
}

}  // namespace

void PictureCache::Draw(RenderContext* render, const uint32_t* pixels, int width, int height, int stride_bytes,
                        const UiRect& dest, bool has_alpha, uint64_t serial) {
  if (!render || !pixels || width <= 0 || height <= 0 || dest.IsEmpty()) return;
  const int dw = dest.GetWidth(), dh = dest.GetHeight();
  if (width == dw && height == dh) {
    render->DrawBitmap(pixels, width, height, stride_bytes, dest, has_alpha);
    return;
  }
  if (!scaled_ || serial_ != serial || scaled_->GetWidth() != dw || scaled_->GetHeight() != dh) {
    // Halve by 2x2 averages while the picture is at least twice the view, then one bilinear step.
    auto src = RenderContext::CreateImage(width, height);
    // With alpha, DrawBitmap premultiplies here, so the averages below never mix in the colour of
    // transparent pixels.
    src->DrawBitmap(pixels, width, height, stride_bytes, UiRect(0, 0, width, height), has_alpha);
    while (src->GetWidth() >= 2 * dw && src->GetHeight() >= 2 * dh) src = HalfSize(src.get());
    auto out = RenderContext::CreateImage(dw, dh);
    cairo_t* cr = out->GetCairo();
    cairo_save(cr);
    // For 1000x800 shown at 200x150, the halving stops at 250x200, and this step scales by 0.8 and
    // 0.75.
    cairo_scale(cr, double(dw) / src->GetWidth(), double(dh) / src->GetHeight());
    cairo_surface_flush(src->GetSurface());
    cairo_set_source_surface(cr, src->GetSurface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    // Without padding, samples at the border would blend with transparent and leave faint edges.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_flush(out->GetSurface());
    scaled_ = std::move(out);
    serial_ = serial;
    ++scales_;
  }
  cairo_t* cr = render->GetCairo();
  cairo_save(cr);
  cairo_set_source_surface(cr, scaled_->GetSurface(), dest.left, dest.top);
  cairo_rectangle(cr, dest.left, dest.top, dw, dh);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace ui
