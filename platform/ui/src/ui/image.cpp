#include "ui/image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "image_lookup.h"
#include "res_reader.h"
#include "ui/builder.h"
#include "ui/text_util.h"

namespace ui {

ImageInfo::ImageInfo(cairo_surface_t* surface, std::wstring path) : surface_(surface), path_(std::move(path)) {
  if (surface_) {
    width_ = cairo_image_surface_get_width(surface_);
    height_ = cairo_image_surface_get_height(surface_);
  }
}

ImageInfo::~ImageInfo() {
  if (surface_) cairo_surface_destroy(surface_);
  for (cairo_surface_t* f : more_frames_) cairo_surface_destroy(f);
  for (Scaled& s : scaled_) cairo_surface_destroy(s.surface);
}

cairo_surface_t* ImageInfo::GetScaled(size_t frame, int sx, int sy, int sw, int sh, int width, int height) const {
  if (!surface_ || sw <= 0 || sh <= 0 || width <= 0 || height <= 0) return nullptr;
  if (static_cast<long>(width) * height > kScaledMaxPixels) return nullptr;
  if (frame > more_frames_.size()) frame = 0;
  for (Scaled& s : scaled_) {
    if (s.frame == frame && s.sx == sx && s.sy == sy && s.sw == sw && s.sh == sh && s.width == width &&
        s.height == height) {
      s.used = ++scaled_uses_;
      return s.surface;
    }
  }
  // The same sampling as a stretched draw straight onto the window: the part's corner at the
  // origin, the filter and the padded edges of RenderContext::DrawImage.
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(out);
    return nullptr;
  }
  cairo_t* cr = cairo_create(out);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_scale(cr, double(width) / sw, double(height) / sh);
  cairo_set_source_surface(cr, GetFrame(frame), -sx, -sy);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  if (scaled_.size() >= kScaledKept) {
    auto oldest = std::min_element(scaled_.begin(), scaled_.end(),
                                   [](const Scaled& a, const Scaled& b) { return a.used < b.used; });
    cairo_surface_destroy(oldest->surface);
    scaled_.erase(oldest);
  }
  scaled_.push_back(Scaled{frame, sx, sy, sw, sh, width, height, out, ++scaled_uses_});
  return out;
}

namespace {

// A premultiplied ARGB copy of a pixbuf; null when no surface of its size can be made.
cairo_surface_t* SurfaceOf(GdkPixbuf* pb) {
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  int n = gdk_pixbuf_get_n_channels(pb);
  size_t in_stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pb));
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guint8* in = gdk_pixbuf_read_pixels(pb);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  uint8_t* out = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS ? cairo_image_surface_get_data(s) : nullptr;
  if (!out) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  size_t out_stride = static_cast<size_t>(cairo_image_surface_get_stride(s));
  for (int y = 0; y < h; ++y) {
    const guint8* src = in + y * in_stride;
    uint32_t* dst = reinterpret_cast<uint32_t*>(out + y * out_stride);
    for (int x = 0; x < w; ++x, src += n) {
      uint32_t a = alpha ? src[3] : 255;
      dst[x] = (a << 24) | ((src[0] * a / 255) << 16) | ((src[1] * a / 255) << 8) | (src[2] * a / 255);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// The number of whole images in a GIF stream: its blocks are walked without decoding them. 0 when
// the bytes are no GIF.
size_t CountGifImages(const std::vector<uint8_t>& b) {
  if (b.size() < 13 || std::memcmp(b.data(), "GIF8", 4) != 0) return 0;
  size_t p = 13;
  if (b[10] & 0x80) p += size_t{3} << ((b[10] & 7) + 1);  // global colour table
  auto skip_sub_blocks = [&] {
    while (p < b.size()) {
      uint8_t n = b[p++];
      if (n == 0) return true;
      p += n;
    }
    return false;
  };
  size_t images = 0;
  while (p < b.size()) {
    uint8_t tag = b[p++];
    if (tag == 0x21) {  // extension: its label, then sub-blocks
      ++p;
      if (!skip_sub_blocks()) break;
    } else if (tag == 0x2C) {  // image: descriptor, local colour table, code size, sub-blocks
      if (p + 9 > b.size()) break;
      uint8_t flags = b[p + 8];
      p += 9;
      if (flags & 0x80) p += size_t{3} << ((flags & 7) + 1);
      ++p;
      if (!skip_sub_blocks()) break;
      ++images;
    } else {
      break;  // the trailer, or bytes that are no block
    }
  }
  return images;
}

// Frames beyond these are not kept: the animation plays the ones before.
constexpr size_t kMaxFrames = 512;
constexpr size_t kMaxFrameBytes = 64u << 20;
// Delays shorter than this play at it, as in other viewers (0 would spin).
constexpr int kMinDelayMs = 20;
// The decoder is handed the bytes this many at a time, so that it stops soon after a picture
// declared too large.
constexpr size_t kDecodePiece = 16384;

bool WithinBounds(int w, int h) {
  return w > 0 && h > 0 && w <= ImageInfo::kMaxSide && h <= ImageInfo::kMaxSide &&
         static_cast<int64_t>(w) * h <= ImageInfo::kMaxPixels;
}

void OnSizePrepared(GdkPixbufLoader*, gint w, gint h, gpointer refused) {
  if (!WithinBounds(w, h)) *static_cast<bool*>(refused) = true;
}

}  // namespace

std::shared_ptr<ImageInfo> ImageInfo::Decode(const std::vector<uint8_t>& bytes, const std::wstring& path) {
  if (bytes.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The picture's size comes before its pixels: one too large to hold is not decoded further (a
  // few compressed bytes can declare gigabytes of pixels).
  bool refused = false;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &refused);
  GError* err = nullptr;
  bool ok = true;
  for (size_t at = 0; ok && !refused && at < bytes.size(); at += kDecodePiece)
    ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(kDecodePiece, bytes.size() - at), &err);
  ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok && !refused;
  if (err) g_error_free(err);
  if (refused)
    std::fprintf(stderr, "ui: picture %s refused: larger than %d x %d or %lld pixels\n", WideToUtf8(path).c_str(),
                 kMaxSide, kMaxSide, static_cast<long long>(kMaxPixels));
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;  // a GIF's first frame
  std::shared_ptr<ImageInfo> image;
  if (cairo_surface_t* first = pb ? SurfaceOf(pb) : nullptr) image = std::make_shared<ImageInfo>(first, path);
  // An animation: its frames one after another, each reached by moving the clock on by the delay
  // of the one before.
  GdkPixbufAnimation* anim = image ? gdk_pixbuf_loader_get_animation(loader) : nullptr;
  size_t count = anim && !gdk_pixbuf_animation_is_static_image(anim) ? CountGifImages(bytes) : 0;
  if (count > 1) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal t = {0, 0};
    GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(anim, &t);
    size_t frame_bytes = static_cast<size_t>(image->width_) * image->height_ * 4;
    for (size_t i = 0; i < count && i < kMaxFrames && (i + 1) * frame_bytes <= kMaxFrameBytes; ++i) {
      int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
      if (i > 0) {
        cairo_surface_t* frame = SurfaceOf(gdk_pixbuf_animation_iter_get_pixbuf(iter));
        if (!frame) break;
        image->more_frames_.push_back(frame);
      }
      if (delay < 0) break;  // the last frame stays for good
      image->delays_.push_back(std::max(delay, kMinDelayMs));
      g_time_val_add(&t, static_cast<glong>(delay) * 1000);
      gdk_pixbuf_animation_iter_advance(iter, &t);
    }
    g_object_unref(iter);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (image->more_frames_.empty()) image->delays_.clear();
    image->delays_.resize(image->GetFrameCount());
  }
  g_object_unref(loader);
  return image;
}

namespace {

struct Entry {
  std::shared_ptr<ImageInfo> image;  // null: the path could not be read or decoded
  bool on_disk = false;              // read from the file system: checked for rewrites
  bool memory = false;               // made from bytes: never evicted, never re-read
  off_t size = 0;
  struct timespec mtime = {};
  size_t bytes = 0;
  uint64_t used = 0;     // the use counter at the last use
  uint64_t checked = 0;  // the paint in which the file was last looked at
  int64_t checked_ms = 0;  // when it was (the steady clock)
  uint64_t sets = 0;       // the image sets then
};

thread_local uint64_t t_paint = 0;  // the paint running on this thread, 0 outside
thread_local int t_paint_depth = 0;
thread_local uint64_t t_paints = 0;
thread_local int64_t t_paint_ms = 0;  // when the running paint started

std::atomic<uint64_t> g_image_sets{0};

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Cache {
  std::map<std::wstring, Entry> entries;
  size_t bytes = 0;
  uint64_t clock = 0;
};

Cache& TheCache() {
  static auto* cache = new Cache();
  return *cache;
}

size_t BytesOf(const std::shared_ptr<ImageInfo>& image) {
  if (!image) return 0;
  return static_cast<size_t>(image->GetWidth()) * image->GetHeight() * 4 * image->GetFrameCount();
}

bool StatFile(const std::wstring& path, struct stat* st) {
  return ::stat(WideToUtf8(path).c_str(), st) == 0 && S_ISREG(st->st_mode);
}

bool SameFile(const Entry& e, const struct stat& st) {
  return e.size == st.st_size && e.mtime.tv_sec == st.st_mtim.tv_sec && e.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

void Drop(Cache& c, std::map<std::wstring, Entry>::iterator it) {
  c.bytes -= it->second.bytes;
  c.entries.erase(it);
}

// Least recently used first, memory images never, until the cache is within its bounds.
void Trim(Cache& c, const std::wstring& keep) {
  while (c.bytes > ImageCache::kMaxBytes || c.entries.size() > ImageCache::kMaxEntries) {
    auto oldest = c.entries.end();
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
      if (!it->second.memory && it->first != keep && (oldest == c.entries.end() || it->second.used < oldest->second.used))
        oldest = it;
    if (oldest == c.entries.end()) return;
    Drop(c, oldest);
  }
}

void Store(Cache& c, const std::wstring& key, Entry e) {
  auto it = c.entries.find(key);
  if (it != c.entries.end()) Drop(c, it);
  e.bytes = BytesOf(e.image);
  e.used = ++c.clock;
  c.bytes += e.bytes;
  c.entries[key] = std::move(e);
  Trim(c, key);
}

}  // namespace

ImageCache::PaintScope::PaintScope() {
  if (t_paint_depth++ == 0) {
    t_paint = ++t_paints;
    t_paint_ms = SteadyMs();
  }
}

ImageCache::PaintScope::~PaintScope() {
  if (--t_paint_depth == 0) t_paint = 0;
}

uint64_t ImageCache::CurrentPaint() { return t_paint; }

void NoteImageSet() { g_image_sets.fetch_add(1, std::memory_order_relaxed); }

uint64_t ImageSets() { return g_image_sets.load(std::memory_order_relaxed); }

int64_t PaintClockMs() { return t_paint != 0 ? t_paint_ms : SteadyMs(); }

bool FreshInPaint(int64_t checked_ms, uint64_t sets) {
  return t_paint != 0 && sets == ImageSets() && t_paint_ms - checked_ms < Builder::GetFileCheckInterval();
}

std::shared_ptr<ImageInfo> ImageCache::GetImage(const std::wstring& full_path) {
  Cache& c = TheCache();
  auto it = c.entries.find(full_path);
  struct stat st = {};
  if (it != c.entries.end()) {
    Entry& e = it->second;
    // A file rewritten under its path (or one that appeared since a failed read) is read again.
    // A paint looks at a file once, and not again while the kit's file check interval runs and
    // no control's image is set.
    if (e.memory || (t_paint != 0 && (e.checked == t_paint || FreshInPaint(e.checked_ms, e.sets)))) {
      e.used = ++c.clock;
      return e.image;
    }
    if (e.on_disk ? StatFile(full_path, &st) && SameFile(e, st) : !StatFile(full_path, &st)) {
      e.used = ++c.clock;
      e.checked = t_paint;
      e.checked_ms = PaintClockMs();
      e.sets = ImageSets();
      return e.image;
    }
  }
  if (full_path.rfind(L"mem:", 0) == 0) return nullptr;  // a memory image that was never added
  Entry e;
  e.checked = t_paint;
  e.checked_ms = PaintClockMs();
  e.sets = ImageSets();
  // The file's state before it is read: a rewrite during the read shows at the next use.
  e.on_disk = StatFile(full_path, &st);
  if (e.on_disk) {
    e.size = st.st_size;
    e.mtime = st.st_mtim;
  }
  std::vector<uint8_t> bytes;
  if (ResReader::ReadFile(WideToUtf8(full_path), &bytes)) e.image = ImageInfo::Decode(bytes, full_path);
  // A failed path is remembered too, so a missing image is not read again at every paint.
  std::shared_ptr<ImageInfo> image = e.image;
  Store(c, full_path, std::move(e));
  return image;
}

std::shared_ptr<ImageInfo> ImageCache::AddMemoryImage(const std::wstring& name, const std::vector<uint8_t>& bytes) {
  std::wstring key = L"mem:" + name;
  std::shared_ptr<ImageInfo> image = ImageInfo::Decode(bytes, key);
  Cache& c = TheCache();
  if (!image) {
    if (auto it = c.entries.find(key); it != c.entries.end()) Drop(c, it);
    return nullptr;
  }
  Entry e;
  e.image = image;
  e.memory = true;
  Store(c, key, std::move(e));
  return image;
}

void ImageCache::Remove(const std::wstring& full_path) {
  Cache& c = TheCache();
  if (auto it = c.entries.find(full_path); it != c.entries.end()) Drop(c, it);
}

void ImageCache::RemoveAll() {
  Cache& c = TheCache();
  c.entries.clear();
  c.bytes = 0;
}

size_t ImageCache::Count() {
  size_t n = 0;
  for (auto& [k, v] : TheCache().entries) n += v.image != nullptr;
  return n;
}

size_t ImageCache::Bytes() { return TheCache().bytes; }

}  // namespace ui
