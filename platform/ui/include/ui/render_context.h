#pragma once
// Drawing: a render context over a cairo surface with pango text. Controls paint into it and never
// see a window. One context is used on one thread at a time (the UI thread for windows).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/ui_export.h"
#include "ui/ui_types.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace ui {

class ImageInfo;

enum class LineStyle { kSolid, kDash, kDot };

class UI_EXPORT RenderContext {
 public:
  // An off-screen ARGB image of the given size, cleared to transparent.
  static std::unique_ptr<RenderContext> CreateImage(int width, int height);
  // An image whose pixels lie in a store of at least `room_width` x `room_height`, so that it can
  // change its size inside the store (ResizeInStore) without being made anew.
  static std::unique_ptr<RenderContext> CreateImageWithRoom(int width, int height, int room_width, int room_height);
  // Draws into a surface that the caller owns (a native window's back buffer); referenced.
  static std::unique_ptr<RenderContext> CreateForSurface(cairo_surface_t* surface);
  ~RenderContext();
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  // Gives the image a new size inside its store, every pixel staying where it was (pixels past the
  // old size hold what the store last had there). The surface is a new one (GetSurface); the
  // clip stack and origin start afresh. False, and nothing changed, without a store or when the size
  // does not fit in it.
  bool ResizeInStore(int width, int height);
  // Gives the image a size that does not fit in its store: the store grows, with room past the
  // size, inside the memory it reserved (whose pages drawn so far stay backed). Pixels keep their
  // place when the rows keep their length (GetStride unchanged: the store gained rows only); longer
  // rows leave them undefined, to be painted again. Rows made longer are at least `room_width`
  // long (0: a little past the width). The surface, clip stack and origin as in ResizeInStore.
  // False, and nothing changed, without a store or without the room.
  bool GrowStore(int width, int height, int room_width = 0);
  // Backs the memory of the store's first `rows` rows ahead of drawing, in time when nothing waits,
  // so that rows the image gains later draw into pages already there. A store with fewer rows gains
  // them first, as far as the memory it reserved goes (the image keeps its size). Pixels do not
  // change. Rows backed before, and a context without a store, cost nothing.
  void PrepareStoreRows(int rows);
  // The store's size (the image's own size without one).
  int GetStoreWidth() const;
  int GetStoreHeight() const;

  int GetWidth() const;
  int GetHeight() const;
  // Premultiplied 0xAARRGGBB rows of the image, `GetStride()` bytes apart.
  const uint8_t* GetBits();
  int GetStride() const;
  uint32_t GetPixel(int x, int y);
  bool WritePng(const std::string& path);
  cairo_t* GetCairo() { return cr_; }
  cairo_surface_t* GetSurface() { return surface_; }

  void Clear(uint32_t argb);
  // Moves pixels within the image: each pair's first rect is copied to its second (same size),
  // every source read as it was before any of them is written. A source may lie past the image's
  // edges inside its store (what an image made smaller still holds there). Pairs whose source is
  // not wholly in the store, whose destination is not wholly in the image, or whose sizes differ
  // are skipped; clip and origin do not apply.
  void CopyRects(const std::vector<std::pair<UiRect, UiRect>>& moves);
  // Clip stack; each push intersects with the current clip.
  void PushClip(const UiRect& rc);
  void PushRoundClip(const UiRect& rc, int rx, int ry);
  void PopClip();
  // Moves the origin of later drawing.
  UiPoint OffsetWindowOrg(UiPoint offset);
  UiPoint GetWindowOrg() const { return origin_; }

  void FillRect(const UiRect& rc, uint32_t argb);
  void DrawRect(const UiRect& rc, int width, uint32_t argb);
  void FillRoundRect(const UiRect& rc, int rx, int ry, uint32_t argb);
  void DrawRoundRect(const UiRect& rc, int rx, int ry, int width, uint32_t argb);
  void DrawLine(UiPoint from, UiPoint to, int width, uint32_t argb, LineStyle style = LineStyle::kSolid);
  void DrawEllipse(const UiRect& rc, int width, uint32_t argb);
  // An arc of the circle inside `rc` (the pen inside the rect): from `start_deg` (0 at three
  // o'clock, clockwise positive) over `sweep_deg` (negative: anticlockwise).
  void DrawArc(const UiRect& rc, double start_deg, double sweep_deg, int width, uint32_t argb);
  void FillEllipse(const UiRect& rc, uint32_t argb);
  // Linear gradient from `from` to `to`, vertical (top to bottom) or horizontal.
  void FillGradientRect(const UiRect& rc, uint32_t from, uint32_t to, bool vertical);

  // Text in a named font of the font table (an unknown or empty id uses the default font), with
  // DT_* alignment, wrapping and ellipsis flags; clipped to the rect unless DT_NOCLIP.
  void DrawText(const UiRect& rc, const std::wstring& text, uint32_t argb, const std::wstring& font_id,
                uint32_t style, uint8_t alpha = 255);
  // How DrawText renders glyphs from now on: the text rendering hint of the effect labels (0 the
  // kit's own grey antialiasing; 1 and 2 one bit a pixel, grid-fitted or not; 3 and 4 antialiased,
  // grid-fitted or not; 5 grid-fitted too; others count as 0), and whether the font is made bold.
  // Glyph positions do not change with the hint.
  void SetTextRendering(int hint, bool bold);
  // The rect the text needs: width limited to `width` when DT_WORDBREAK is set and width > 0.
  UiRect MeasureText(const std::wstring& text, const std::wstring& font_id, uint32_t style, int width = 0);

  // A part of an image (of an animation's frame) scaled into `dest` with a smooth filter, at the
  // given opacity.
  void DrawImage(const ImageInfo& image, const UiRect& source, const UiRect& dest, uint8_t alpha = 255,
                 size_t frame = 0);
  // An ARGB (0xAARRGGBB, straight alpha when `has_alpha`, else opaque) bitmap scaled into `dest`.
  void DrawBitmap(const uint32_t* pixels, int width, int height, int stride_bytes, const UiRect& dest,
                  bool has_alpha = false);
  // An opaque bitmap scaled into `dest` with the nearest pixels: a picture stretched for a moment
  // (a video view just resized, until its next picture comes at the new size), at a fraction of the
  // smooth filter's cost and without a scaled copy.
  void DrawBitmapNearest(const uint32_t* pixels, int width, int height, int stride_bytes, const UiRect& dest);

 private:
  explicit RenderContext(cairo_surface_t* surface);
  // Draws into `view` (taken over) from now on, the clip stack and origin afresh.
  void SetView(cairo_surface_t* view);
  cairo_surface_t* surface_;
  cairo_surface_t* store_ = nullptr;  // owned; null for a plain image or a caller's surface
  int prepared_rows_ = 0;             // rows of the store whose pages PrepareStoreRows backed
  cairo_t* cr_;
  int clip_depth_ = 0;
  int text_hint_ = 0;
  bool text_bold_ = false;
  UiPoint origin_;
};

}  // namespace ui
