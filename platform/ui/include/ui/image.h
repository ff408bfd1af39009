#pragma once
// Decoded images (PNG, JPEG, BMP, GIF with all its frames), cached by full path and shared.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/ui_export.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

class UI_EXPORT ImageInfo {
 public:
  ImageInfo(cairo_surface_t* surface, std::wstring path);  // takes the surface
  ~ImageInfo();
  ImageInfo(const ImageInfo&) = delete;
  ImageInfo& operator=(const ImageInfo&) = delete;
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  const std::wstring& GetPath() const { return path_; }
  cairo_surface_t* GetSurface() const { return surface_; }
  // An animated GIF's frames, each as it shows on the screen (earlier frames composed under it),
  // with the milliseconds it stays; a still image has one frame, the surface above, and no delay.
  size_t GetFrameCount() const { return 1 + more_frames_.size(); }
  cairo_surface_t* GetFrame(size_t i) const { return i == 0 || i > more_frames_.size() ? surface_ : more_frames_[i - 1]; }
  int GetFrameDelay(size_t i) const { return i < delays_.size() ? delays_[i] : 0; }
  // UI thread. The part (sx, sy, sw, sh) of a frame stretched to width x height, as a control draws
  // it: made at the first ask and kept, so that an image stretched over many controls of one size
  // (the background of every preview tile) is scaled once, not at every paint. The last few sizes
  // are kept; null when the size is too large to keep (the caller scales as it draws).
  cairo_surface_t* GetScaled(size_t frame, int sx, int sy, int sw, int sh, int width, int height) const;
  static constexpr size_t kScaledKept = 4;
  static constexpr long kScaledMaxPixels = 1L << 20;

  // The largest picture decoded: a side of at most kMaxSide (what a surface can be) and at most
  // kMaxPixels in all (256 MB as ARGB).
  static constexpr int kMaxSide = 32767;
  static constexpr int64_t kMaxPixels = int64_t{1} << 26;
  // Decodes encoded bytes; null when they are no image the decoder knows or one larger than the
  // bounds above (refused from its declared size, before its pixels are decoded).
  static std::shared_ptr<ImageInfo> Decode(const std::vector<uint8_t>& bytes, const std::wstring& path);

 private:
  cairo_surface_t* surface_;
  std::vector<cairo_surface_t*> more_frames_;
  std::vector<int> delays_;
  int width_ = 0, height_ = 0;
  std::wstring path_;
  struct Scaled {
    size_t frame;
    int sx, sy, sw, sh, width, height;
    cairo_surface_t* surface;
    uint64_t used;
  };
  mutable std::vector<Scaled> scaled_;
  mutable uint64_t scaled_uses_ = 0;
};

// UI thread. Images read through the resource reader (theme folder or zip, else the file system).
// A file of the file system is read again when its size or modification time changed since it was
// read, so a picture rewritten under the same path shows its new content: at its next use outside
// a paint; in a paint once the kit's file check interval (Builder::SetFileCheckInterval) has passed
// since the file was last looked at, or at once after any control's image was set. Images made from bytes in
// memory are named "mem:<name>" (a control's image attribute can name them so). The cache keeps
// what was used last, up to kMaxBytes of decoded pixels and kMaxEntries paths; an image in use
// stays alive with its users when the cache lets it go.
class UI_EXPORT ImageCache {
 public:
  // Held by a window while it paints: within one paint a file is looked at (for a rewrite) at most
  // once, however many controls show it. Scopes nest; each thread has its own.
  class UI_EXPORT PaintScope {
   public:
    PaintScope();
    ~PaintScope();
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
  };
  // The paint the calling thread runs now (a number of its own), 0 outside a paint.
  static uint64_t CurrentPaint();

  static constexpr size_t kMaxBytes = 192u << 20;
  static constexpr size_t kMaxEntries = 4096;
  static std::shared_ptr<ImageInfo> GetImage(const std::wstring& full_path);
  // Decodes `bytes` as the image "mem:<name>" (replacing one of that name); null when they are no
  // image. Such images stay until removed.
  static std::shared_ptr<ImageInfo> AddMemoryImage(const std::wstring& name, const std::vector<uint8_t>& bytes);
  // Forgets one path (or "mem:" name): the next use reads it anew.
  static void Remove(const std::wstring& full_path);
  static void RemoveAll();
  static size_t Count();
  // Decoded bytes held now.
  static size_t Bytes();
};

}  // namespace ui
