#include "core/http_request.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_tlsMutex;
std::string g_caFile;          // guarded by g_tlsMutex
bool g_verify = true;          // guarded by g_tlsMutex
std::atomic<long> g_connectTimeout{15}, g_totalTimeout{50};
// Redirects followed by one transfer: a server that sends the client round in a loop ends the
// transfer as failed at once instead of when the total time-out runs out.
constexpr long kMaxRedirects = 10;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// libcurl leaves out a header line whose value is empty ("Name: "); "Name;" is its way to send
// the name with an empty value, so such a line goes out as "Name:" all the same.
std::string CurlHeaderLine(const std::string& line) {
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return line;
  if (line.find_first_not_of(" \t", colon + 1) != std::string::npos) return line;
  return line.substr(0, colon) + ";";
}

}  // namespace

void HTTPRequest::setTls(const std::string& caFile, bool verify) {
  std::lock_guard<std::mutex> lock(g_tlsMutex);
  g_caFile = caFile;
  g_verify = verify;
}

void HTTPRequest::setTimeouts(long connectSeconds, long totalSeconds) {
  g_connectTimeout = connectSeconds;
  g_totalTimeout = totalSeconds;
}

void HTTPRequest::applyProcessSettings(CURL* c) {
  GlobalInit();
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, g_connectTimeout.load());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, g_totalTimeout.load());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  std::lock_guard<std::mutex> lock(g_tlsMutex);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, g_verify ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, g_verify ? 2L : 0L);
  if (!g_caFile.empty()) {
    // The named CA file is trusted besides the system's store.
    curl_easy_setopt(c, CURLOPT_CAINFO, g_caFile.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
}

bool HTTPRequest::verifiesPeers() {
  std::lock_guard<std::mutex> lock(g_tlsMutex);
  return g_verify;
}

HTTPRequest* HTTPRequest::create(Handler handler, const std::string& url, const std::string& method) {
  GlobalInit();
  auto* r = new HTTPRequest();
  r->handler_ = std::move(handler);
  r->curl_ = curl_easy_init();
  if (!r->curl_) return r;
  CURL* c = r->curl_;
  applyProcessSettings(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "libcurl");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // What was asked over HTTPS (a password, a token) never follows a redirect to plain HTTP.
  if (url.compare(0, 8, "https://") == 0) curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (method == "POST") {

    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  } else if (method == "PUT" || method == "DELETE") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "PUT") {
      // A PUT always states its length, 0 when it carries no body.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    }
  }
  return r;
}

HTTPRequest::~HTTPRequest() {
  if (curl_) curl_easy_cleanup(curl_);
}

void HTTPRequest::requireVerifiedPeer() {
  verifiedPeerOnly_ = true;
  if (!curl_) return;
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
}

void HTTPRequest::addHeader(const char* line) {
  if (line) headers_.emplace_back(line);
}

void HTTPRequest::setBody(const char* data, size_t length) {
  if (!data) return;
  if (length == 0) length = strlen(data);
  if (length == 0 || !curl_) return;
  body_.assign(data, length);
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body_.data());
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
}

// Chunks arrive unpacked: the bound holds for what a compressed reply becomes, not for what came
// over the wire. Returning less than the chunk ends the transfer as a failed one.
size_t HTTPRequest::OnData(char* ptr, size_t size, size_t n, void* self) {
  auto* req = static_cast<HTTPRequest*>(self);
  const size_t bytes = size * n;
  if (bytes > req->maxBody_ || req->reply_.size() > req->maxBody_ - bytes) {
    req->bodyTooLarge_ = true;
    return 0;
  }
  req->reply_.append(ptr, bytes);
  return bytes;
}

int HTTPRequest::perform() {
  if (!performed_ && curl_) {
    performed_ = true;
    curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &HTTPRequest::OnData);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
    if (abort_) {
      curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &HTTPRequest::OnProgress);
      curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
      curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    }
    struct curl_slist* list = nullptr;
    for (const auto& h : headers_) list = curl_slist_append(list, CurlHeaderLine(h).c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    long status = 0;
    CURLcode rc = curl_easy_perform(curl_);
    if (rc == CURLE_OK) curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    else reply_.clear();
    if (bodyTooLarge_) {
      reply_.clear();
      reply_.shrink_to_fit();
    }
    peerUnverified_ = rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE ||
                      rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
                      (verifiedPeerOnly_ && rc == CURLE_UNSUPPORTED_PROTOCOL);
    status_ = static_cast<int>(status);
    curl_easy_cleanup(curl_);
    curl_ = nullptr;
    curl_slist_free_all(list);
  }
  if (!handler_) return 0;
  return handler_(this);
}

int HTTPRequest::OnProgress(void* self, long long, long long, long long, long long) {
  auto* req = static_cast<HTTPRequest*>(self);
  return req->abort_ && req->abort_->load() ? 1 : 0;
}

long long HTTPRequest::saveBodyToFile(const std::string& path) const {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return -1;
  size_t n = fwrite(reply_.data(), 1, reply_.size(), f);
  bool ok = n == reply_.size();
  ok = fclose(f) == 0 && ok;
  return ok ? static_cast<long long>(n) : -1;
}
