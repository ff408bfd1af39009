#include "controls/http_image.h"

#include <curl/curl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "nbase/thread_manager.h"
#include "ui/text_util.h"

namespace ui {
namespace {

struct Waiter {
  std::weak_ptr<nbase::WeakFlag> alive;
  HttpImage* control;
  int width, height;  // the size this control asked for (0: the picture as it came)
};

struct Entry {
  int state = HttpImage::kNew;
  std::vector<Waiter> waiting;
};

// Touched on the UI thread only.
std::map<std::string, Entry>& Registry() {
  static auto* r = new std::map<std::string, Entry>();
  return *r;
}

int& NextThread() {
  static int n = 0;
  return n;
}

// Settings, written at start-up and read on the image threads.
std::mutex& SettingsLock() {
  static auto* m = new std::mutex();
  return *m;
}
std::string& CacheDir() {
  static auto* d = new std::string(".");
  return *d;
}
HttpImage::Downloader& DownloaderFn() {
  static auto* d = new HttpImage::Downloader();
  return *d;
}
HttpImage::ThumbnailMaker& ThumbnailFn() {
  static auto* t = new HttpImage::ThumbnailMaker();
  return *t;
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The address's name part: after the last "/", URL-decoded. Whatever it decodes to, the result is
// one plain file name: separators, control characters and quotes become "_", and it is cut short
// enough that the whole cache name stays within a file name's 255 bytes.
std::string NamePart(const std::string& url, size_t max_bytes) {
  size_t slash = url.rfind('/');
  if (slash == std::string::npos) return std::string();
  std::string raw = url.substr(slash + 1), out;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == '\'' || c == '"' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (out.size() > max_bytes) {
    out.resize(max_bytes);
    // Do not leave half a UTF-8 character at the end.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
  }
  return out;
}

bool IsWebAddress(const std::string& url) {
  std::string lower = url.substr(0, 8);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteWhole(const std::string& path, const std::string& body) {
  // Written beside the target and renamed, so a reader never sees half a picture.
  std::string tmp = path + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

// Whether a body is a picture the control can show, by its leading bytes: PNG, JPEG, GIF, BMP,
// WebP, ICO or TIFF. A 200 reply with anything else (a portal's page, an error text) is not cached,
// or it would stand for the picture in every later run.
bool LooksLikePicture(const std::string& b) {
  auto starts = [&](const char* sig, size_t n, size_t at = 0) { return b.size() >= at + n && b.compare(at, n, sig, n) == 0; };
  return starts("\x89PNG", 4) || starts("\xFF\xD8\xFF", 3) || starts("GIF8", 4) || starts("BM", 2) ||
         (starts("RIFF", 4) && starts("WEBP", 4, 8)) || starts("\0\0\1\0", 4) || starts("II*\0", 4) ||
         starts("MM\0*", 4);
}

size_t CollectBody(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > (64u << 20)) return 0;  // a picture, not a stream
  body->append(data, size * n);
  return size * n;
}

bool MakeThumbnail(const std::string& src, const std::string& dst, int width, int height) {
  HttpImage::ThumbnailMaker maker;
  {
    std::lock_guard<std::mutex> l(SettingsLock());
    maker = ThumbnailFn();
  }
  if (maker) return maker(src, dst, width, height);
  GError* err = nullptr;
  GdkPixbuf* pix = gdk_pixbuf_new_from_file_at_scale(src.c_str(), width, height, FALSE, &err);
  if (!pix) {
    if (err) g_error_free(err);
    return false;
  }
  gboolean ok = gdk_pixbuf_save(pix, dst.c_str(), "png", &err, nullptr);
  if (err) g_error_free(err);
  g_object_unref(pix);
  return ok;
}

}  // namespace

void HttpImage::SetCacheDir(const std::string& dir) {
  std::lock_guard<std::mutex> l(SettingsLock());
  CacheDir() = dir;
}

const std::string& HttpImage::GetCacheDir() {
  std::lock_guard<std::mutex> l(SettingsLock());
  return CacheDir();
}

void HttpImage::SetDownloader(Downloader downloader) {
  std::lock_guard<std::mutex> l(SettingsLock());
  DownloaderFn() = std::move(downloader);
}

void HttpImage::SetThumbnailMaker(ThumbnailMaker maker) {
  std::lock_guard<std::mutex> l(SettingsLock());
  ThumbnailFn() = std::move(maker);
}

std::string HttpImage::CachePath(const std::wstring& source, int width, int height) {
  const std::string url = WideToUtf8(source);
  std::string prefix = Md5Hex(url) + "_";
  if (width > 0 && height > 0) prefix += std::to_string(width) + "x" + std::to_string(height) + "_";
  return GetCacheDir() + "/" + prefix + NamePart(url, 250 - prefix.size());
}

int HttpImage::RegistryState(const std::string& cache_path) {
  auto it = Registry().find(cache_path);
  return it == Registry().end() ? kNew : it->second.state;
}

void HttpImage::ResetRegistry() { Registry().clear(); }

int HttpImage::DefaultDownload(const std::string& url, std::string* body) {
  if (!IsWebAddress(url)) return 0;
  CURL* curl = curl_easy_init();
  if (!curl) return 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 50L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return static_cast<int>(status);
}

void HttpImage::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"url") SetImageUrl(value, false, 0, 0);
  else Control::SetAttribute(name, value);
}

void HttpImage::ShowFile(const std::string& path) { SetBkImage(Utf8ToWide(path)); }

void HttpImage::SetImageUrl(const std::wstring& source, bool force, int width, int height) {
  if (source == source_ && !force && !failed_) return;
  source_ = source;
  failed_ = false;
  std::wstring lower = source;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
  if (lower.find(L"http") == std::wstring::npos) {
    SetBkImage(source);
    return;
  }
  const bool sized = width > 0 && height > 0;
  const std::string cache_path = CachePath(source);
  const std::string sized_path = sized ? CachePath(source, width, height) : std::string();
  Entry& e = Registry()[cache_path];
  // A picture that is no longer on disk (the cache folder was cleaned, the file deleted) is
  // fetched again rather than shown as nothing for the rest of the run.
  if (e.state == kDone && !FileExists(cache_path)) e.state = kNew;
  switch (e.state) {
    case kNew:
    case kFailed:
      if (e.state == kFailed || !FileExists(cache_path)) {
        e.state = kDownloading;
        e.waiting.push_back({GetWeakFlag(), this, width, height});
        getNetImage(cache_path, sized_path, width, height);
        return;
      }
      e.state = kDone;
      ShowFile(PictureAt(source, cache_path, width, height));
      return;
    case kDownloading:
      e.waiting.push_back({GetWeakFlag(), this, width, height});
      return;
    default:
      ShowFile(PictureAt(source, cache_path, width, height));
      return;
  }
}

// The downloaded picture at the size a control asked for: its own copy at that size, made once
// (each size of one address has its own, whoever asked first), else the picture as it came.
std::string HttpImage::PictureAt(const std::wstring& source, const std::string& cache_path, int width, int height) {
  if (width <= 0 || height <= 0) return cache_path;
  const std::string sized_path = CachePath(source, width, height);
  if (!FileExists(sized_path) && !MakeThumbnail(cache_path, sized_path, width, height)) return cache_path;
  Registry()[sized_path].state = kDone;
  return sized_path;
}

void HttpImage::getNetImage(const std::string& cache_path, const std::string& sized_path, int width, int height) {
  const int thread = (NextThread()++ % 2) == 0 ? kImageThread1 : kImageThread2;
  const std::string url = WideToUtf8(source_);
  // The download and its completion are not tied to this control: others may wait for the same
  // file, and the entry must leave the downloading state even when this control is gone.
  auto task = [url, cache_path, sized_path, width, height] {
    Downloader download;
    {
      std::lock_guard<std::mutex> l(SettingsLock());
      download = DownloaderFn();
    }
    bool ok = false;
    if (IsWebAddress(url)) {
      std::string body;
      int status = download ? download(url, &body) : DefaultDownload(url, &body);
      ok = status == 200 && LooksLikePicture(body) && WriteWhole(cache_path, body);
    }
    auto done = [url, cache_path, sized_path, width, height, ok] {
      Complete(url, cache_path, sized_path, width, height, ok);
    };
    if (!nbase::ThreadManager::PostTask(kUiThread, done)) return;
  };
  if (!nbase::ThreadManager::PostTask(thread, task)) Complete(url, cache_path, sized_path, width, height, false);
}

void HttpImage::Complete(const std::string& source, const std::string& cache_path, const std::string& sized_path,
                         int width, int height, bool ok) {
  auto it = Registry().find(cache_path);
  if (it == Registry().end()) return;
  std::vector<Waiter> waiting;
  waiting.swap(it->second.waiting);
  if (!ok) {
    it->second.state = kFailed;
    // The controls that waited keep their pictures; giving them the address again (the avatar
    // of the next reply, say) tries the download again.
    const std::wstring wide_source = Utf8ToWide(source);
    for (const Waiter& w : waiting) {
      if (!w.alive.expired() && w.control->source_ == wide_source) w.control->failed_ = true;
    }
    return;
  }
  it->second.state = kDone;
  const std::wstring wide_source = Utf8ToWide(source);
  for (const Waiter& w : waiting) {
    if (w.alive.expired()) continue;
    // A control that has moved on to another address keeps its new picture.
    if (w.control->source_ != wide_source) continue;
    w.control->ShowFile(PictureAt(wide_source, cache_path, w.width, w.height));
  }
}

}  // namespace ui
