#include "ui/image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>

#include "res_reader.h"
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
}

std::shared_ptr<ImageInfo> ImageInfo::Decode(const std::vector<uint8_t>& bytes, const std::wstring& path) {
  if (bytes.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err);
  ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
  if (err) g_error_free(err);
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;  // the first frame of a GIF
  std::shared_ptr<ImageInfo> image;
  if (pb) {
    int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    int n = gdk_pixbuf_get_n_channels(pb), in_stride = gdk_pixbuf_get_rowstride(pb);
    bool alpha = gdk_pixbuf_get_has_alpha(pb);
    const guint8* in = gdk_pixbuf_read_pixels(pb);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    uint8_t* out = cairo_image_surface_get_data(s);
    int out_stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
      const guint8* src = in + y * in_stride;
      uint32_t* dst = reinterpret_cast<uint32_t*>(out + y * out_stride);
      for (int x = 0; x < w; ++x, src += n) {
        uint32_t a = alpha ? src[3] : 255;
        dst[x] = (a << 24) | ((src[0] * a / 255) << 16) | ((src[1] * a / 255) << 8) | (src[2] * a / 255);
      }
    }
    cairo_surface_mark_dirty(s);
    image = std::make_shared<ImageInfo>(s, path);
  }
  g_object_unref(loader);
  return image;
}

namespace {
std::map<std::wstring, std::shared_ptr<ImageInfo>>& Cache() {
  static auto* cache = new std::map<std::wstring, std::shared_ptr<ImageInfo>>();
  return *cache;
}
}  // namespace

std::shared_ptr<ImageInfo> ImageCache::GetImage(const std::wstring& full_path) {
  auto& cache = Cache();
  auto it = cache.find(full_path);
  if (it != cache.end()) return it->second;
  std::vector<uint8_t> bytes;
  std::shared_ptr<ImageInfo> image;
  if (ResReader::ReadFile(WideToUtf8(full_path), &bytes)) image = ImageInfo::Decode(bytes, full_path);
  // A failed path is remembered too, so a missing image is not read again at every paint.
  cache[full_path] = image;
  return image;
}

void ImageCache::RemoveAll() { Cache().clear(); }

size_t ImageCache::Count() {
  size_t n = 0;
  for (auto& [k, v] : Cache()) n += v != nullptr;
  return n;
}

}  // namespace ui
