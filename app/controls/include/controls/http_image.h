#pragma once
// An image control whose picture may be a web address. A local (theme) image shows at once; a web
// image is downloaded once, on the image download threads (5 and 6), into the cache folder under a
// name made from the address, and shown from there, in this run and in later ones. Controls that
// ask for one address while it downloads share the download. Registry and display: UI thread only.

#include <functional>
#include <string>

#include "ui/control.h"

namespace ui {

class HttpImage : public Control {
 public:
  // Fetches `url` (GET); the HTTP status, 0 for a transport failure; the reply body in `body`.
  using Downloader = std::function<int(const std::string& url, std::string* body)>;
  // Scales the picture at `src` into a PNG of width x height at `dst`.
  using ThumbnailMaker = std::function<bool(const std::string& src, const std::string& dst, int width, int height)>;
  // Registry states of a cache file.
  enum State { kNew = 0, kDownloading = 1, kDone = 2, kFailed = 3 };
  static constexpr int kImageThread1 = 5;
  static constexpr int kImageThread2 = 6;
  static constexpr int kUiThread = 0;

  HttpImage() = default;
  std::wstring GetType() const override { return L"HttpImage"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

  void SetImageUrl(const std::wstring& source, bool force = false, int width = 0, int height = 0);
  const std::wstring& GetImageUrl() const { return source_; }
  virtual void getNetImage(const std::string& cache_path, const std::string& sized_path, int width, int height);

  // Process-wide settings (set once at start-up).
  static void SetCacheDir(const std::string& dir);
  static const std::string& GetCacheDir();
  static void SetDownloader(Downloader downloader);  // null: the built-in libcurl one
  static void SetThumbnailMaker(ThumbnailMaker maker);

  // The cache file of an address: "<dir>/<md5>_<name>" or, with a size, "<dir>/<md5>_<w>x<h>_<name>",
  // the name being the address's last path part, decoded, with no separator in it.
  static std::string CachePath(const std::wstring& source, int width = 0, int height = 0);
  // The registry state of a cache file (kNew when it has no entry).
  static int RegistryState(const std::string& cache_path);
  // Forgets every entry (tests).
  static void ResetRegistry();
  // The built-in downloader: http and https only, certificates verified.
  static int DefaultDownload(const std::string& url, std::string* body);

 private:
  void ShowFile(const std::string& path);
  static std::string PictureAt(const std::wstring& source, const std::string& cache_path, int width, int height);
  static void Complete(const std::string& source, const std::string& cache_path, const std::string& sized_path,
                       int width, int height, bool ok);

  std::wstring source_;
  bool failed_ = false;  // the download of source_ failed: the same address again tries again
};

}  // namespace ui
