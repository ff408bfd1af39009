#include "ui/render_context.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "pango_text.h"
#include "text_cache.h"
#include "ui/font_manager.h"
#include "ui/image.h"
#include "ui/text_util.h"

namespace ui {
namespace {

void SetColor(cairo_t* cr, uint32_t argb, double extra_alpha = 1.0) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0 * extra_alpha);
}

void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, -M_PI / 2, 0);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, M_PI / 2);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, M_PI / 2, M_PI);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, M_PI, 3 * M_PI / 2);
  cairo_restore(cr);
  cairo_close_path(cr);
}

// `height` is the box the text is drawn in (0 when only measuring): wrapped text with an end
// ellipsis shows the lines that fit in it, the last one cut with the ellipsis.
PangoLayout* MakeLayout(const std::wstring& text, const std::wstring& font_id, uint32_t style, int width,
                        int height = 0, int hint = 0, bool bold = false) {
  TFontInfo font = FontManager::GetFont(font_id);
  if (bold) font.bold = true;
  PangoLayout* layout = pango_layout_new(TextContext(hint));
  PangoFontDescription* desc = NewFontDescription(font);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  if (font.underline || font.strikeout) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (font.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font.strikeout) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  std::string utf8 = WideToUtf8(text);
  bool single = (style & DT_SINGLELINE) || !(style & DT_WORDBREAK);
  if (style & DT_SINGLELINE) {
    for (char& c : utf8)
      if (c == '\n' || c == '\r') c = ' ';
  }
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  if (width > 0) {
    const PangoEllipsizeMode ellipsis = (style & DT_END_ELLIPSIS)    ? PANGO_ELLIPSIZE_END
                                        : (style & DT_PATH_ELLIPSIS) ? PANGO_ELLIPSIZE_MIDDLE
                                                                     : PANGO_ELLIPSIZE_NONE;
    pango_layout_set_width(layout, width * PANGO_SCALE);
    if (!single) {
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      // An ellipsizing layout without a height keeps one line per paragraph, so wrapped text is cut
      // only at the bottom of its box, never before it.
      if (ellipsis != PANGO_ELLIPSIZE_NONE && height > 0) {
        pango_layout_set_ellipsize(layout, ellipsis);
        pango_layout_set_height(layout, height * PANGO_SCALE);
      }
    } else if (ellipsis != PANGO_ELLIPSIZE_NONE) {
      pango_layout_set_ellipsize(layout, ellipsis);
      pango_layout_set_height(layout, 0);  // one line
    } else {
      pango_layout_set_width(layout, -1);
    }
  }
  if (style & DT_CENTER) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  else if (style & DT_RIGHT) pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
  return layout;
}

}  // namespace

// One pango context for the process's text: the pinned language and fixed font options (grey
// antialiasing, no hinting, unhinted metrics), so renders do not depend on the desktop's settings.
PangoContext* TextContext(int hint) {
  static PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  // One context per rendering hint, over one font map; metrics stay unhinted in all of them.
  static PangoContext* contexts[6] = {};
  if (hint < 0 || hint > 5) hint = 0;
  if (!contexts[hint]) {
    PangoContext* c = pango_font_map_create_context(map);
    pango_context_set_language(c, pango_language_from_string(FontManager::kLanguage));
    cairo_font_options_t* opts = cairo_font_options_create();
    bool oneBit = hint == 1 || hint == 2;
    bool gridFit = hint == 1 || hint == 3 || hint == 5;
    cairo_font_options_set_antialias(opts, oneBit ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(opts, gridFit ? CAIRO_HINT_STYLE_FULL : CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(c, opts);
    cairo_font_options_destroy(opts);
    pango_cairo_context_set_resolution(c, 96);
    contexts[hint] = c;
  }
  return contexts[hint];
}

PangoFontDescription* NewFontDescription(const TFontInfo& font) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, FontManager::MapFamily(font.face_name).c_str());
  pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return desc;
}

RenderContext::RenderContext(cairo_surface_t* surface) : surface_(cairo_surface_reference(surface)) {
  cr_ = cairo_create(surface_);
}

RenderContext::~RenderContext() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
  if (store_) cairo_surface_destroy(store_);
}

namespace {

cairo_user_data_key_t g_store_key;
cairo_user_data_key_t g_pixels_key;

// The pixels of a store: an anonymous mapping that reserves more address space than the store
// needs, so that the store can grow in it (GrowStore). Pages are backed once written and stay
// mapped while the store grows; a fresh page costs a fault (microseconds each on a virtual machine),
// and a store made anew at each growth paid that for the whole picture again (eight phone windows
// grown by a size slider in one step: thousands of faults). Store surfaces over the same pixels
// share them (a grown image leaves its old surfaces to whoever still holds one); the last unmaps.
struct StorePixels {
  unsigned char* base = nullptr;
  size_t reserved = 0;  // bytes mapped from base
  std::atomic<int> refs{1};
};

// Mappings of stores no longer used, kept for the next store (a window closed and another opened)
// with their first pages still backed, as a heap keeps freed blocks; at most four, each holding at
// most 4 MiB backed.
struct SpareStores {
  std::mutex mutex;
  std::vector<StorePixels*> kept;  // guarded by mutex
};
constexpr size_t kSpareStores = 4;
constexpr size_t kSpareBacked = size_t{4} << 20;

// Never destroyed: stores may be released while the process exits.
SpareStores& Spares() {
  static auto* spares = new SpareStores;
  return *spares;
}

void ReleaseStorePixels(void* data) {
  auto* pixels = static_cast<StorePixels*>(data);
  if (pixels->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  {
    SpareStores& spares = Spares();
    std::lock_guard<std::mutex> lock(spares.mutex);
    if (spares.kept.size() < kSpareStores) {
      if (pixels->reserved > kSpareBacked)
        madvise(pixels->base + kSpareBacked, pixels->reserved - kSpareBacked, MADV_DONTNEED);
      pixels->refs.store(1, std::memory_order_relaxed);
      spares.kept.push_back(pixels);
      return;
    }
  }
  munmap(pixels->base, pixels->reserved);
  delete pixels;
}

// A kept mapping of at least `bytes`, or null.
StorePixels* TakeSpare(size_t bytes) {
  SpareStores& spares = Spares();
  std::lock_guard<std::mutex> lock(spares.mutex);
  for (size_t i = spares.kept.size(); i-- > 0;) {
    if (spares.kept[i]->reserved < bytes) continue;
    StorePixels* pixels = spares.kept[i];
    spares.kept.erase(spares.kept.begin() + static_cast<std::ptrdiff_t>(i));
    return pixels;
  }
  return nullptr;
}

StorePixels* PixelsOf(cairo_surface_t* store) {
  return store ? static_cast<StorePixels*>(cairo_surface_get_user_data(store, &g_pixels_key)) : nullptr;
}

// A store surface of `width` x `height` over `pixels` (rows `stride` apart), holding a reference.
cairo_surface_t* StoreOver(StorePixels* pixels, int width, int height, int stride) {
  cairo_surface_t* store = cairo_image_surface_create_for_data(pixels->base, CAIRO_FORMAT_ARGB32, width, height, stride);
  pixels->refs.fetch_add(1, std::memory_order_relaxed);
  if (cairo_surface_status(store) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(store, &g_pixels_key, pixels, ReleaseStorePixels) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(store);
    ReleaseStorePixels(pixels);
    return nullptr;
  }
  return store;
}

// A store whose pixels are not cleared first: a window paints (or clears) every rect before it
// shows it, so zeroing megabytes that are painted over at once is wasted. Its mapping reserves
// four times its bytes, at least 16 MiB (address space; only what is drawn gets backed). Null when
// it cannot be made.
cairo_surface_t* NewUnclearedStore(int width, int height) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride <= 0 || height <= 0) return nullptr;
  const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
  if (StorePixels* spare = TakeSpare(bytes)) {
    cairo_surface_t* store = StoreOver(spare, width, height, stride);
    ReleaseStorePixels(spare);  // the store holds the only reference
    return store;
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto map = [page](size_t n) -> std::pair<void*, size_t> {
    n = (n + page - 1) / page * page;
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return {p == MAP_FAILED ? nullptr : p, n};
  };
  // Where the reservation counts in full (no overcommit) and is refused: only what the store needs.
  auto [base, reserved] = map(std::max(bytes * 4, size_t{16} << 20));
  if (!base) std::tie(base, reserved) = map(bytes);
  if (!base) return nullptr;
  auto* pixels = new StorePixels;
  pixels->base = static_cast<unsigned char*>(base);
  pixels->reserved = reserved;
  cairo_surface_t* store = StoreOver(pixels, width, height, stride);
  ReleaseStorePixels(pixels);  // the store holds the only reference
  return store;
}

// An image surface over the top left `width` x `height` of the store's pixels, rows a store's
// stride apart; it keeps the store alive while it lives (a native window may still hold it).
cairo_surface_t* ViewOfStore(cairo_surface_t* store, int width, int height) {
  cairo_surface_flush(store);
  cairo_surface_t* view = cairo_image_surface_create_for_data(cairo_image_surface_get_data(store), CAIRO_FORMAT_ARGB32,
                                                              width, height, cairo_image_surface_get_stride(store));
  cairo_surface_set_user_data(view, &g_store_key, cairo_surface_reference(store),
                              reinterpret_cast<cairo_destroy_func_t>(cairo_surface_destroy));
  return view;
}

}  // namespace

std::unique_ptr<RenderContext> RenderContext::CreateImageWithRoom(int width, int height, int room_width,
                                                                  int room_height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  cairo_surface_t* store = NewUnclearedStore(std::max(width, room_width), std::max(height, room_height));
  if (!store) return CreateImage(width, height);
  cairo_surface_t* view = ViewOfStore(store, width, height);
  std::unique_ptr<RenderContext> rc(new RenderContext(view));
  cairo_surface_destroy(view);
  rc->store_ = store;
  return rc;
}

bool RenderContext::ResizeInStore(int width, int height) {
  if (!store_ || width < 1 || height < 1 || width > cairo_image_surface_get_width(store_) ||
      height > cairo_image_surface_get_height(store_))
    return false;
  if (width == GetWidth() && height == GetHeight()) return true;
  cairo_surface_flush(surface_);
  SetView(ViewOfStore(store_, width, height));
  return true;
}

bool RenderContext::GrowStore(int width, int height, int room_width) {
  StorePixels* pixels = PixelsOf(store_);
  if (!pixels || width < 1 || height < 1) return false;
  const int old_width = cairo_image_surface_get_width(store_), old_height = cairo_image_surface_get_height(store_);
  // Rows get room of a quarter and 64 more (more rows cost nothing until drawn); their length
  // only a thirty-second and 16 pixels, since longer rows spread the picture drawn so far over new
  // pages, which its next paint touches all at once, unless the caller knows the longest row.
  int64_t new_width = old_width;
  if (room_width > old_width && room_width >= width) new_width = room_width;
  else if (width > old_width) new_width = int64_t{width} + width / 32 + 16;
  const int64_t new_height = height > old_height ? int64_t{height} + height / 4 + 64 : old_height;
  if (new_width > 32767 || new_height > 32767) return false;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(new_width));
  if (stride <= 0 || static_cast<size_t>(stride) * static_cast<size_t>(new_height) > pixels->reserved) return false;
  cairo_surface_flush(surface_);
  cairo_surface_t* grown = StoreOver(pixels, static_cast<int>(new_width), static_cast<int>(new_height), stride);
  if (!grown) return false;
  // Surfaces over the old store (a native window may hold one until its next present) keep the
  // mapping alive.
  cairo_surface_destroy(store_);
  store_ = grown;
  if (new_width != old_width) prepared_rows_ = 0;  // the rows lie elsewhere now
  SetView(ViewOfStore(store_, width, height));
  return true;
}

void RenderContext::PrepareStoreRows(int rows) {
  StorePixels* pixels = PixelsOf(store_);
  if (!pixels || rows <= prepared_rows_) return;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(store_));
  // A store with fewer rows gains them first, inside its reservation (the image and its pixels stay
  // as they are), so that the image grows into them later without growing the store then.
  const int store_rows = cairo_image_surface_get_height(store_);
  const int reserved_rows = static_cast<int>(std::min<size_t>(pixels->reserved / stride, 32767));
  rows = std::min(rows, std::max(store_rows, reserved_rows));
  if (rows > store_rows) {
    cairo_surface_flush(surface_);
    cairo_surface_t* grown =
        StoreOver(pixels, cairo_image_surface_get_width(store_), rows, static_cast<int>(stride));
    if (!grown) {
      rows = store_rows;
    } else {
      cairo_surface_destroy(store_);  // the view still holds it, and the mapping, while it lives
      store_ = grown;
    }
  }
  if (rows <= prepared_rows_) return;
  const size_t from = static_cast<size_t>(prepared_rows_) * stride / page * page;
  const size_t to = std::min((static_cast<size_t>(rows) * stride + page - 1) / page * page, pixels->reserved);
  prepared_rows_ = rows;
  if (to <= from) return;
  // The kernel backs the pages as a write would, without writing them (what the rows hold stays:
  // a smaller image's pixels past its edges may still be copied from). Where the kernel has no such
  // advice the rows fault in when drawn, as before.
  madvise(pixels->base + from, to - from, MADV_POPULATE_WRITE);
}

void RenderContext::SetView(cairo_surface_t* view) {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
  surface_ = view;
  cr_ = cairo_create(surface_);
  clip_depth_ = 0;
  origin_ = UiPoint();
}

int RenderContext::GetStoreWidth() const { return store_ ? cairo_image_surface_get_width(store_) : GetWidth(); }
int RenderContext::GetStoreHeight() const { return store_ ? cairo_image_surface_get_height(store_) : GetHeight(); }

std::unique_ptr<RenderContext> RenderContext::CreateImage(int width, int height) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
  std::unique_ptr<RenderContext> rc(new RenderContext(s));
  cairo_surface_destroy(s);
  return rc;
}

std::unique_ptr<RenderContext> RenderContext::CreateForSurface(cairo_surface_t* surface) {
  return std::unique_ptr<RenderContext>(new RenderContext(surface));
}

int RenderContext::GetWidth() const { return cairo_image_surface_get_width(surface_); }
int RenderContext::GetHeight() const { return cairo_image_surface_get_height(surface_); }
int RenderContext::GetStride() const { return cairo_image_surface_get_stride(surface_); }

const uint8_t* RenderContext::GetBits() {
  cairo_surface_flush(surface_);
  return cairo_image_surface_get_data(surface_);
}

uint32_t RenderContext::GetPixel(int x, int y) {
  if (x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return 0;
  const uint8_t* bits = GetBits();
  return *reinterpret_cast<const uint32_t*>(bits + y * GetStride() + x * 4);
}

bool RenderContext::WritePng(const std::string& path) {
  cairo_surface_flush(surface_);
  return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

void RenderContext::CopyRects(const std::vector<std::pair<UiRect, UiRect>>& moves) {
  // Sources may lie anywhere in the store (a smaller image keeps the pixels past its edges there).
  const UiRect image(0, 0, GetWidth(), GetHeight());
  const UiRect store(0, 0, GetStoreWidth(), GetStoreHeight());
  auto inside = [](const UiRect& r, const UiRect& area) {
    UiRect in;
    return !r.IsEmpty() && in.Intersect(r, area) && in == r;
  };
  auto overlap = [](const UiRect& a, const UiRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  };
  std::vector<std::pair<UiRect, UiRect>> work;
  for (const auto& [from, to] : moves)
    if (inside(from, store) && inside(to, image) && from.GetWidth() == to.GetWidth() &&
        from.GetHeight() == to.GetHeight())
      work.emplace_back(from, to);
  if (work.empty()) return;
  cairo_surface_flush(surface_);
  uint8_t* bits = cairo_image_surface_get_data(surface_);
  const size_t stride = static_cast<size_t>(GetStride());
  // No copy of the whole picture: a move waits until every source its destination covers has been
  // read; where moves wait on each other in a ring, one source is put aside first.
  const size_t n = work.size();
  std::vector<std::vector<uint32_t>> dependents(n);  // moves whose destination covers this source
  std::vector<int> blockers(n, 0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      if (i != j && overlap(work[i].second, work[j].first)) {
        dependents[j].push_back(static_cast<uint32_t>(i));
        ++blockers[i];
      }
  std::vector<std::vector<uint32_t>> aside(n);
  std::vector<char> read(n, 0);
  auto put_aside = [&](size_t j) {
    const UiRect& f = work[j].first;
    aside[j].resize(static_cast<size_t>(f.GetWidth()) * f.GetHeight());
    for (int y = 0; y < f.GetHeight(); ++y)
      std::memcpy(&aside[j][static_cast<size_t>(y) * f.GetWidth()], bits + (f.top + y) * stride + f.left * 4,
                  static_cast<size_t>(f.GetWidth()) * 4);
  };
  std::vector<size_t> ready;
  auto release = [&](size_t j) {
    read[j] = 1;
    for (uint32_t d : dependents[j])
      if (--blockers[d] == 0) ready.push_back(d);
  };
  // A move onto its own source (a short step) puts the source aside before anything is written.
  for (size_t i = 0; i < n; ++i)
    if (overlap(work[i].first, work[i].second)) {
      put_aside(i);
      read[i] = 1;
      for (uint32_t d : dependents[i]) --blockers[d];
    }
  for (size_t i = 0; i < n; ++i)
    if (blockers[i] == 0) ready.push_back(i);
  size_t finished = 0, ring = 0;
  while (finished < n) {
    if (ready.empty()) {
      while (read[ring] || blockers[ring] == 0) ++ring;  // a waiting move whose source is unread
      put_aside(ring);
      release(ring);
      continue;
    }
    const size_t i = ready.back();
    ready.pop_back();
    const auto& [from, to] = work[i];
    for (int y = 0; y < from.GetHeight(); ++y) {
      const void* src = aside[i].empty() ? static_cast<const void*>(bits + (from.top + y) * stride + from.left * 4)
                                         : static_cast<const void*>(&aside[i][static_cast<size_t>(y) * from.GetWidth()]);
      std::memcpy(bits + (to.top + y) * stride + to.left * 4, src, static_cast<size_t>(from.GetWidth()) * 4);
    }
    ++finished;
    if (!read[i]) release(i);
  }
  cairo_surface_mark_dirty(surface_);
}

void RenderContext::Clear(uint32_t argb) {
  cairo_save(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  SetColor(cr_, argb);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void RenderContext::PushClip(const UiRect& rc) {
  cairo_save(cr_);
  cairo_rectangle(cr_, rc.left, rc.top, rc.GetWidth(), rc.GetHeight());
  cairo_clip(cr_);
  ++clip_depth_;
}

void RenderContext::PushRoundClip(const UiRect& rc, int rx, int ry) {
  cairo_save(cr_);
  RoundRectPath(cr_, rc.left, rc.top, rc.GetWidth(), rc.GetHeight(), rx, ry);
  cairo_clip(cr_);
  ++clip_depth_;
}

void RenderContext::PopClip() {
  if (clip_depth_ == 0) return;
  --clip_depth_;
  cairo_restore(cr_);
}

UiPoint RenderContext::OffsetWindowOrg(UiPoint offset) {
  UiPoint old = origin_;
  cairo_translate(cr_, -(offset.x - origin_.x), -(offset.y - origin_.y));
  origin_ = offset;
  return old;
}

void RenderContext::FillRect(const UiRect& rc, uint32_t argb) {
  if (rc.IsEmpty() || (argb >> 24) == 0) return;
  SetColor(cr_, argb);
  cairo_rectangle(cr_, rc.left, rc.top, rc.GetWidth(), rc.GetHeight());
  cairo_fill(cr_);
}

// Borders lie inside the rect, as the Windows pens of the layouts do.
void RenderContext::DrawRect(const UiRect& rc, int width, uint32_t argb) {
  if (rc.IsEmpty() || width <= 0) return;
  SetColor(cr_, argb);
  if (rc.GetWidth() > 2 * width && rc.GetHeight() > 2 * width) {
    // The four sides as filled pixel-aligned bands, each pixel once: the pixels of the stroke
    // below, without the stroker's work.
    const int inner = rc.GetHeight() - 2 * width;
    cairo_rectangle(cr_, rc.left, rc.top, rc.GetWidth(), width);
    cairo_rectangle(cr_, rc.left, rc.bottom - width, rc.GetWidth(), width);
    cairo_rectangle(cr_, rc.left, rc.top + width, width, inner);
    cairo_rectangle(cr_, rc.right - width, rc.top + width, width, inner);
    cairo_fill(cr_);
    return;
  }
  cairo_set_line_width(cr_, width);
  cairo_set_dash(cr_, nullptr, 0, 0);
  double h = width / 2.0;
  cairo_rectangle(cr_, rc.left + h, rc.top + h, rc.GetWidth() - width, rc.GetHeight() - width);
  cairo_stroke(cr_);
}

void RenderContext::FillRoundRect(const UiRect& rc, int rx, int ry, uint32_t argb) {
  if (rc.IsEmpty()) return;
  SetColor(cr_, argb);
  RoundRectPath(cr_, rc.left, rc.top, rc.GetWidth(), rc.GetHeight(), rx, ry);
  cairo_fill(cr_);
}

void RenderContext::DrawRoundRect(const UiRect& rc, int rx, int ry, int width, uint32_t argb) {
  if (rc.IsEmpty() || width <= 0) return;
  SetColor(cr_, argb);
  cairo_set_line_width(cr_, width);
  cairo_set_dash(cr_, nullptr, 0, 0);
  double h = width / 2.0;
  RoundRectPath(cr_, rc.left + h, rc.top + h, rc.GetWidth() - width, rc.GetHeight() - width, rx, ry);
  cairo_stroke(cr_);
}

void RenderContext::DrawLine(UiPoint from, UiPoint to, int width, uint32_t argb, LineStyle style) {
  SetColor(cr_, argb);
  cairo_set_line_width(cr_, width);
  double dash[2] = {3.0 * width, 3.0 * width};
  if (style == LineStyle::kDot) dash[0] = dash[1] = width;
  cairo_set_dash(cr_, dash, style == LineStyle::kSolid ? 0 : 2, 0);
  // Odd widths sit on pixel centres so that a 1-pixel line covers one row.
  double off = (width % 2) ? 0.5 : 0.0;
  double fx = from.x, fy = from.y, tx = to.x, ty = to.y;
  if (from.y == to.y) {
    fy += off;
    ty += off;
  } else if (from.x == to.x) {
    fx += off;
    tx += off;
  }
  cairo_move_to(cr_, fx, fy);
  cairo_line_to(cr_, tx, ty);
  cairo_stroke(cr_);
  cairo_set_dash(cr_, nullptr, 0, 0);
}

void RenderContext::DrawEllipse(const UiRect& rc, int width, uint32_t argb) {
  if (rc.IsEmpty()) return;
  DrawRoundRect(rc, rc.GetWidth() / 2, rc.GetHeight() / 2, width, argb);
}

void RenderContext::DrawArc(const UiRect& rc, double start_deg, double sweep_deg, int width, uint32_t argb) {
  if (rc.IsEmpty() || width <= 0 || sweep_deg == 0) return;
  const double r = std::min(rc.GetWidth(), rc.GetHeight()) / 2.0 - width / 2.0;
  if (r <= 0) return;
  const double cx = rc.left + rc.GetWidth() / 2.0, cy = rc.top + rc.GetHeight() / 2.0;
  const double a0 = start_deg * M_PI / 180.0, a1 = (start_deg + sweep_deg) * M_PI / 180.0;
  SetColor(cr_, argb);
  cairo_set_line_width(cr_, width);
  cairo_set_dash(cr_, nullptr, 0, 0);
  cairo_new_sub_path(cr_);
  if (sweep_deg > 0) cairo_arc(cr_, cx, cy, r, a0, a1);
  else cairo_arc_negative(cr_, cx, cy, r, a0, a1);
  cairo_stroke(cr_);
}

void RenderContext::FillEllipse(const UiRect& rc, uint32_t argb) {
  if (rc.IsEmpty()) return;
  FillRoundRect(rc, rc.GetWidth() / 2, rc.GetHeight() / 2, argb);
}

void RenderContext::FillGradientRect(const UiRect& rc, uint32_t from, uint32_t to, bool vertical) {
  if (rc.IsEmpty()) return;
  cairo_pattern_t* p = vertical ? cairo_pattern_create_linear(0, rc.top, 0, rc.bottom)
                                : cairo_pattern_create_linear(rc.left, 0, rc.right, 0);
  auto stop = [&](double at, uint32_t c) {
    cairo_pattern_add_color_stop_rgba(p, at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                                      ((c >> 24) & 0xFF) / 255.0);
  };
  stop(0, from);
  stop(1, to);
  cairo_set_source(cr_, p);
  cairo_rectangle(cr_, rc.left, rc.top, rc.GetWidth(), rc.GetHeight());
  cairo_fill(cr_);
  cairo_pattern_destroy(p);
}

namespace {

// What a text context last took from a drawing: the drawing's matrix without its offset and its
// surface's font options.
struct TakenFromDrawing {
  bool taken = false;
  cairo_matrix_t matrix{};
  cairo_font_options_t* options = nullptr;
};

// pango_cairo_update_context marks the context changed at every call (it sets the matrix again even
// when it is the same), and a changed context lays out every kept layout again and empties the
// measured sizes: each text drawn would throw away what the layout pass kept. The context is brought
// up to date only when what it takes from the drawing differs from the last time. Same threads as
// TextContext.
void UpdateTextContext(cairo_t* cr, int hint) {
  static TakenFromDrawing taken[6];
  TakenFromDrawing& t = taken[hint < 0 || hint > 5 ? 0 : hint];
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_surface_get_font_options(cairo_get_target(cr), options);
  const bool same = t.taken && t.matrix.xx == m.xx && t.matrix.yx == m.yx && t.matrix.xy == m.xy &&
                    t.matrix.yy == m.yy && cairo_font_options_equal(t.options, options);
  if (same) {
    cairo_font_options_destroy(options);
    return;
  }
  pango_cairo_update_context(cr, TextContext(hint));
  if (t.options) cairo_font_options_destroy(t.options);
  t.options = options;
  t.matrix = m;
  t.taken = true;
}

// Draws a laid-out text in rc by the text flags. A fresh layout takes the context's state; a kept
// one notices a change of the shared context by its serial and lays out again by itself.
void ShowLayout(RenderContext* render, PangoLayout* layout, bool fresh, const UiRect& rc, uint32_t argb,
                uint32_t style, uint8_t alpha, int hint = 0) {
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  int y = rc.top;
  if (style & DT_VCENTER) y = rc.top + (rc.GetHeight() - logical.height) / 2;
  else if (style & DT_BOTTOM) y = rc.bottom - logical.height;
  int x = rc.left;
  if (pango_layout_get_width(layout) < 0) {  // no width set: align by hand
    if (style & DT_CENTER) x = rc.left + (rc.GetWidth() - logical.width) / 2;
    else if (style & DT_RIGHT) x = rc.right - logical.width;
  }
  cairo_t* cr = render->GetCairo();
  bool clip = !(style & DT_NOCLIP);
  if (clip) render->PushClip(rc);
  SetColor(cr, argb, alpha / 255.0);
  cairo_move_to(cr, x, y);
  UpdateTextContext(cr, hint);
  if (fresh) pango_layout_context_changed(layout);
  pango_cairo_show_layout(cr, layout);
  if (clip) render->PopClip();
}

// A layout kept for one owner with what it was made from.
struct KeptLayout {
  std::wstring text, font;
  uint32_t style = 0;
  int width = -1, height = 0;
  PangoLayout* layout = nullptr;
};

// One thread's kept layouts (for measuring and for painting apart: they differ in flags and width).
class LayoutTable {
 public:
  ~LayoutTable() { Clear(); }
  PangoLayout* Get(const void* owner, const std::wstring& text, const std::wstring& font, uint32_t style, int width,
                   int height = 0) {
    auto it = table_.find(owner);
    if (it != table_.end()) {
      KeptLayout& k = it->second;
      if (k.width == width && k.height == height && k.style == style && k.font == font && k.text == text)
        return k.layout;
      g_object_unref(k.layout);
      table_.erase(it);
    }
    if (table_.size() >= kBound) Clear();
    PangoLayout* layout = MakeLayout(text, font, style, width, height);
    table_[owner] = KeptLayout{text, font, style, width, height, layout};
    return layout;
  }

 private:
  static constexpr size_t kBound = 2048;
  void Clear() {
    for (auto& [owner, k] : table_) g_object_unref(k.layout);
    table_.clear();
  }
  std::unordered_map<const void*, KeptLayout> table_;
};

thread_local LayoutTable t_paint_layouts;

// Measured sizes by everything a measure depends on: the text, the font it resolves to, the flags and
// the width. Labels showing the same text (a list's many "30天") are laid out once, and the labels
// of a list built again find their texts' sizes. A change of the text context (its serial: font
// options, resolution) empties the table, as it would have a kept layout laid out again.
class MeasureTable {
 public:
  UiRect Get(const std::wstring& text, const std::wstring& font_id, uint32_t style, int width) {
    const guint serial = pango_context_get_serial(TextContext(0));
    if (serial != serial_) {
      table_.clear();
      serial_ = serial;
    }
    const TFontInfo& f = FontManager::GetFont(font_id);
    std::wstring key;
    key.reserve(text.size() + f.face_name.size() + 32);
    key += f.face_name;
    key += L'\x1';
    key += std::to_wstring(f.size);
    key += L'\x1';
    key += static_cast<wchar_t>(L'0' + (f.bold ? 1 : 0) + (f.italic ? 2 : 0) + (f.underline ? 4 : 0) +
                                (f.strikeout ? 8 : 0));
    key += std::to_wstring(style);
    key += L'\x1';
    key += std::to_wstring(width);
    key += L'\x1';
    key += text;
    auto it = table_.find(key);
    if (it != table_.end()) return it->second;
    if (table_.size() >= kBound) table_.clear();
    PangoLayout* layout = MakeLayout(text, font_id, style, width);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    UiRect rc(0, 0, logical.width, logical.height);
    table_.emplace(std::move(key), rc);
    return rc;
  }

 private:
  static constexpr size_t kBound = 16384;
  guint serial_ = 0;
  std::unordered_map<std::wstring, UiRect> table_;
};

thread_local MeasureTable t_measured;

struct KeptPicture {
  std::wstring key;
  std::unique_ptr<RenderContext> picture;
};
thread_local std::unordered_map<const void*, KeptPicture> t_effect_pictures;

}  // namespace

void RenderContext::DrawText(const UiRect& rc, const std::wstring& text, uint32_t argb, const std::wstring& font_id,
                             uint32_t style, uint8_t alpha) {
  if (text.empty() || rc.IsEmpty()) return;
  PangoLayout* layout = MakeLayout(text, font_id, style, rc.GetWidth(), rc.GetHeight(), text_hint_, text_bold_);
  ShowLayout(this, layout, true, rc, argb, style, alpha, text_hint_);
  g_object_unref(layout);
}

void RenderContext::SetTextRendering(int hint, bool bold) {
  text_hint_ = hint < 0 || hint > 5 ? 0 : hint;
  text_bold_ = bold;
}

UiRect RenderContext::MeasureText(const std::wstring& text, const std::wstring& font_id, uint32_t style, int width) {
  if (text.empty()) return UiRect();
  PangoLayout* layout = MakeLayout(text, font_id, style & ~(DT_END_ELLIPSIS | DT_PATH_ELLIPSIS),
                                   (style & DT_WORDBREAK) ? width : 0);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return UiRect(0, 0, logical.width, logical.height);
}

UiRect MeasureTextKept(const void* owner, const std::wstring& text, const std::wstring& font_id, uint32_t style,
                       int width) {
  (void)owner;  // the size depends on what is laid out, not on whose text it is
  if (text.empty()) return UiRect();
  return t_measured.Get(text, font_id, style & ~(DT_END_ELLIPSIS | DT_PATH_ELLIPSIS),
                        (style & DT_WORDBREAK) ? width : 0);
}

void DrawTextKept(RenderContext* render, const void* owner, const UiRect& rc, const std::wstring& text, uint32_t argb,
                  const std::wstring& font_id, uint32_t style, uint8_t alpha) {
  if (text.empty() || rc.IsEmpty()) return;
  ShowLayout(render, t_paint_layouts.Get(owner, text, font_id, style, rc.GetWidth(), rc.GetHeight()), false, rc, argb,
             style, alpha);
}

RenderContext* KeptEffectPicture(const void* owner, const std::wstring& key) {
  auto it = t_effect_pictures.find(owner);
  return it != t_effect_pictures.end() && it->second.key == key ? it->second.picture.get() : nullptr;
}

RenderContext* KeepEffectPicture(const void* owner, const std::wstring& key, std::unique_ptr<RenderContext> picture) {
  if (t_effect_pictures.size() >= 256 && !t_effect_pictures.count(owner)) t_effect_pictures.clear();
  KeptPicture& k = t_effect_pictures[owner];
  k.key = key;
  k.picture = std::move(picture);
  return k.picture.get();
}

void RenderContext::DrawImage(const ImageInfo& image, const UiRect& source, const UiRect& dest, uint8_t alpha,
                              size_t frame) {
  if (dest.IsEmpty() || source.IsEmpty() || !image.GetSurface()) return;
  if (dest.GetWidth() != source.GetWidth() || dest.GetHeight() != source.GetHeight()) {
    // Stretched: the image keeps the scaled copy, which is copied from there on.
    if (cairo_surface_t* scaled = image.GetScaled(frame, source.left, source.top, source.GetWidth(),
                                                  source.GetHeight(), dest.GetWidth(), dest.GetHeight())) {
      cairo_save(cr_);
      cairo_rectangle(cr_, dest.left, dest.top, dest.GetWidth(), dest.GetHeight());
      cairo_clip(cr_);
      cairo_set_source_surface(cr_, scaled, dest.left, dest.top);
      cairo_paint_with_alpha(cr_, alpha / 255.0);
      cairo_restore(cr_);
      return;
    }
  }
  cairo_save(cr_);
  cairo_rectangle(cr_, dest.left, dest.top, dest.GetWidth(), dest.GetHeight());
  cairo_clip(cr_);
  cairo_translate(cr_, dest.left, dest.top);
  cairo_scale(cr_, double(dest.GetWidth()) / source.GetWidth(), double(dest.GetHeight()) / source.GetHeight());
  cairo_set_source_surface(cr_, image.GetFrame(frame), -source.left, -source.top);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(cr_, alpha / 255.0);
  cairo_restore(cr_);
}

namespace {

// Paints a width x height surface stretched over dest (clipped to it), edges padded.
void PaintScaled(cairo_t* cr, cairo_surface_t* src, int width, int height, const UiRect& dest, cairo_filter_t filter) {
  cairo_save(cr);
  cairo_rectangle(cr, dest.left, dest.top, dest.GetWidth(), dest.GetHeight());
  cairo_clip(cr);
  cairo_translate(cr, dest.left, dest.top);
  cairo_scale(cr, double(dest.GetWidth()) / width, double(dest.GetHeight()) / height);
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), filter);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace

void RenderContext::DrawBitmap(const uint32_t* pixels, int width, int height, int stride_bytes, const UiRect& dest,
                               bool has_alpha) {
  if (!pixels || width <= 0 || height <= 0 || dest.IsEmpty()) return;
  cairo_surface_t* src;
  if (!has_alpha) {
    // Opaque rows can be used in place: cairo's RGB24 ignores the top byte.
    src = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels)),
                                              CAIRO_FORMAT_RGB24, width, height, stride_bytes);
  } else {
    src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    uint8_t* dst = cairo_image_surface_get_data(src);
    int dstride = cairo_image_surface_get_stride(src);
    for (int y = 0; y < height; ++y) {
      const uint32_t* in = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + y * stride_bytes);
      uint32_t* out = reinterpret_cast<uint32_t*>(dst + y * dstride);
      for (int x = 0; x < width; ++x) {
        uint32_t p = in[x], a = p >> 24;
        uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
        out[x] = (a << 24) | (r << 16) | (g << 8) | b;
      }
    }
    cairo_surface_mark_dirty(src);
  }
  PaintScaled(cr_, src, width, height, dest, CAIRO_FILTER_GOOD);
  cairo_surface_destroy(src);
}

void RenderContext::DrawBitmapNearest(const uint32_t* pixels, int width, int height, int stride_bytes,
                                      const UiRect& dest) {
  if (!pixels || width <= 0 || height <= 0 || dest.IsEmpty()) return;
  cairo_surface_t* src = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels)),
                                                             CAIRO_FORMAT_RGB24, width, height, stride_bytes);
  PaintScaled(cr_, src, width, height, dest, CAIRO_FILTER_NEAREST);
  cairo_surface_destroy(src);
}

}  // namespace ui
