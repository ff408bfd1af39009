#include "core/oss_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/http_manager.h"
#include "core/http_request.h"
#include "core/utils.h"

struct OssTransfer::Io {
  FILE* in = nullptr;
  int out = -1;
  bool writeFailed = false;
  uint64_t written = 0;
  uint64_t size = 0;
  uint64_t maxBody = 0;  // 0: no bound
  bool chunked = false;  // the final reply's body came in chunked transfer coding
  const Progress* progress = nullptr;
  const BodySink* sink = nullptr;
  OssTransfer* self = nullptr;
};

namespace {

constexpr long kBodyBufferBytes = 512 * 1024;

std::string HttpDate(time_t t) {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm g {};
  gmtime_r(&t, &g);
  char buf[40];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[g.tm_wday], g.tm_mday, kMonths[g.tm_mon],
           g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
  return buf;
}

// Scheme and host of an endpoint given with or without a scheme.
void SplitHost(const std::string& host, std::string* scheme, std::string* name) {
  auto p = host.find("://");
  *scheme = p == std::string::npos ? "https" : host.substr(0, p);
  *name = p == std::string::npos ? host : host.substr(p + 3);
  while (!name->empty() && name->back() == '/') name->pop_back();
}

// An object key as the path of its URL: every byte but the unreserved characters and '/' as %XX,
// so a blank, '?', '#', '%' or a non-ASCII name is the object's name and nothing else.
std::string EncodeKey(const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : key) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

OssTransfer::OssTransfer(const OssCredentials& c)
    : accessKeyId_(c.accessKeyId), secret_(c.accessKeySecret), token_(c.securityToken), host_(c.host),
      bucket_(c.bucket) {}

std::string OssTransfer::publicUrl(const std::string& bucket, const std::string& host, const std::string& key) {
  auto slash = host.rfind('/');
  std::string part = slash == std::string::npos ? std::string() : host.substr(slash + 1);
  return "https://" + bucket + "." + part + "/" + EncodeKey(key);
}

std::string OssTransfer::sign(const std::string& accessKeyId, const std::string& secret, const std::string& verb,
                              const std::string& contentType, const std::string& date, const std::string& token,
                              const std::string& bucket, const std::string& key) {
  std::string toSign =
      verb + "\n\n" + contentType + "\n" + date + "\nx-oss-security-token:" + token + "\n/" + bucket + "/" + key;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac, &len);
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), mac, static_cast<int>(len));
  b64.resize(static_cast<size_t>(n));
  return "OSS " + accessKeyId + ":" + b64;
}

std::string OssTransfer::objectUrl(const std::string& host, const std::string& bucket, const std::string& key) {
  std::string scheme, name;
  SplitHost(host, &scheme, &name);
  if (name.empty() || bucket.empty() || key.empty()) return {};
  // The URL carries the key encoded; the signature covers the key itself, which is what the
  // storage service reads back from the path.
  return scheme + "://" + bucket + "." + name + "/" + EncodeKey(key);
}

bool OssTransfer::perform(const std::string& verb, const std::string& key, Io& io, const Progress& progress) {
  if (disabled_) return false;
  std::string url = objectUrl(host_, bucket_, key);
  if (url.empty()) return false;
  if (httpsOnly_ && url.compare(0, 8, "https://") != 0) return false;
  CURL* c = curl_easy_init();
  if (!c) return false;
  std::string date = HttpDate(time(nullptr));
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Date: " + date).c_str());
  headers = curl_slist_append(headers, ("x-oss-security-token: " + token_).c_str());
  headers = curl_slist_append(headers,
                              ("Authorization: " + sign(accessKeyId_, secret_, verb, "", date, token_, bucket_, key)).c_str());
  headers = curl_slist_append(headers, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  io.progress = &progress;
  io.self = this;
  HTTPRequest::applyProcessSettings(c);
  if (httpsOnly_) curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  if (alwaysVerify_) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // "a/../b" is a name, not a way to another object
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // Whole objects move in large pieces: fewer reads and writes per megabyte.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBodyBufferBytes);
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kBodyBufferBytes);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &io);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION,
                   +[](void* p, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) -> int {
                     auto* io = static_cast<Io*>(p);
                     if (io->self->disabled_) return 1;
                     if (*io->progress) {
                       if (io->in)
                         (*io->progress)(static_cast<uint64_t>(ulNow), io->size);
                       else if (dlTotal > 0)
                         (*io->progress)(static_cast<uint64_t>(dlNow), static_cast<uint64_t>(dlTotal));
                     }
                     return 0;
                   });
  if (io.in) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(io.size));
    curl_easy_setopt(c, CURLOPT_READDATA, io.in);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, +[](char* b, size_t s, size_t n, void* f) {
      return fread(b, s, n, static_cast<FILE*>(f));
    });
  } else {
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &io);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OssTransfer::writeBody);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &io);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OssTransfer::readHeader);
    io.maxBody = maxBody_;
    // An announced length beyond the bound is refused before any of the body is read.
    if (maxBody_ > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody_));
  }
  long status = 0;
  bool ok = curl_easy_perform(c) == CURLE_OK && curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
            status == 200 && !disabled_;
  if (ok && io.out >= 0) {
    // A body counts when all of its announced length arrived, or when it came chunked (libcurl
    // fails a chunked body that ends before its last chunk) or framed by HTTP/2. A body with no
    // length and no framing ends where the connection does, which a cut looks the same as.
    curl_off_t announced = -1;
    long version = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version);
    const bool framed = io.chunked || version >= CURL_HTTP_VERSION_2_0;
    ok = curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && !io.writeFailed &&
         (announced >= 0 ? static_cast<uint64_t>(announced) == io.written : framed);
  }
  curl_easy_cleanup(c);
  curl_slist_free_all(headers);
  return ok;
}

bool OssTransfer::putObject(const std::string& key, const std::string& localPath, const Progress& progress) {
  Io io;
  const int fd = open_regular_file(localPath);
  io.in = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!io.in) {
    if (fd >= 0) close(fd);
    return false;
  }
  fseeko(io.in, 0, SEEK_END);
  io.size = static_cast<uint64_t>(ftello(io.in));
  fseeko(io.in, 0, SEEK_SET);
  bool ok = perform("PUT", key, io, progress);
  fclose(io.in);
  return ok;
}

size_t OssTransfer::readHeader(char* data, size_t size, size_t count, void* context) {
  auto* io = static_cast<Io*>(context);
  const size_t total = size * count;
  std::string line(data, total);
  for (auto& ch : line) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  // A status line starts the headers of another reply (after a 100 or a redirect).
  if (line.compare(0, 5, "http/") == 0) io->chunked = false;
  else if (line.compare(0, 18, "transfer-encoding:") == 0 && line.find("chunked", 18) != std::string::npos)
    io->chunked = true;
  return total;
}

size_t OssTransfer::writeBody(char* data, size_t size, size_t count, void* context) {
  auto* io = static_cast<Io*>(context);
  size_t total = size * count;
  size_t done = 0;
  if (io->maxBody > 0 && (io->written + total > io->maxBody || io->written + total < io->written)) {
    io->writeFailed = true;
    return 0;
  }
  while (done < total) {
    ssize_t w = write(io->out, data + done, total - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      io->writeFailed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  io->written += total;
  if (io->sink && *io->sink) (*io->sink)(data, total);
  return total;
}

bool OssTransfer::getObjectToFile(const std::string& key, const std::string& localPath, const Progress& progress,
                                  const BodySink& sink) {
  std::string part = localPath + ".part";
  // A part file left by an earlier run (or a link put in its place) is removed, never opened.
  unlink(part.c_str());
  Io io;
  io.sink = &sink;
  io.out = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (io.out < 0) return false;
  bool ok = perform("GET", key, io, progress);
  ok = close(io.out) == 0 && ok;
  if (ok && rename(part.c_str(), localPath.c_str()) == 0) return true;
  unlink(part.c_str());
  return false;
}
