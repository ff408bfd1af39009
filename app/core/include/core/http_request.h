// One HTTP(S) transfer over libcurl's easy interface, performed on the caller's thread; the whole
// reply is collected in memory and handed with the object to a completion handler.
//
// Server certificates are checked against the system's store and the process CA file set with
// setTls; only setTls(..., false) turns checking off.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

typedef void CURL;

class HTTPRequest {
 public:
  using Handler = std::function<int(HTTPRequest*)>;
  // Service replies and the files downloaded through this object (screenshots, documents) are
  // far below this; a reply that unpacks beyond it is not one of them.
  static constexpr size_t kMaxReplyBytes = size_t{64} << 20;

  // "POST", "PUT", "DELETE" (exact text) or a GET for anything else.
  static HTTPRequest* create(Handler handler, const std::string& url, const std::string& method);
  static void setTls(const std::string& caFile, bool verify);
  // Time-outs of the transfers made after the call (defaults 15 s to connect, 50 s in all).
  static void setTimeouts(long connectSeconds, long totalSeconds);
  // Certificate checking, time-outs, no signals, the http/https protocols and at most 10 redirects
  // on a transfer handle.
  static void applyProcessSettings(CURL* curl);
  // Whether transfers check the peer's certificate and name (false only after setTls(..., false)).
  static bool verifiesPeers();

  ~HTTPRequest();
  HTTPRequest(const HTTPRequest&) = delete;
  HTTPRequest& operator=(const HTTPRequest&) = delete;

  void addHeader(const char* line);
  // length 0: data is a zero-terminated text; an empty text leaves the request without a body.
  void setBody(const char* data, size_t length);
  // While *flag is true the transfer ends at its next progress check (a second at most) as a
  // failed one. The flag must outlive perform().
  void setAbortFlag(const std::atomic<bool>* flag) { abort_ = flag; }
  // This transfer checks the peer's certificate and name whatever setTls said, and goes over https
  // only (redirects too). Before perform().
  void requireVerifiedPeer();
  // After perform(): the transfer failed because its peer could not be verified (a certificate or
  // name that does not check out, or an address that is not https after requireVerifiedPeer).
  bool peerUnverified() const { return peerUnverified_; }
  // The largest reply body this transfer keeps, counted after a compressed reply is unpacked
  // (default kMaxReplyBytes). A longer reply fails the transfer: status 0, no body, and
  // bodyTooLarge() says why. Before perform().
  void setMaxBody(size_t bytes) { maxBody_ = bytes; }
  // Runs the transfer, then the handler; returns the handler's result (0 without one). Once only.
  int perform();

  // After perform(): the transfer failed because the reply body was larger than its bound.
  bool bodyTooLarge() const { return bodyTooLarge_; }
  int getStatusCode() const { return status_; }
  const std::string& getResponseBody() const { return reply_; }
  const std::vector<std::string>& headerLines() const { return headers_; }
  // Writes the reply body to path (created or truncated); the bytes written, -1 when the file
  // cannot be written.
  long long saveBodyToFile(const std::string& path) const;

 private:
  HTTPRequest() = default;
  static size_t OnData(char* ptr, size_t size, size_t n, void* self);
  static int OnProgress(void* self, long long, long long, long long, long long);

  Handler handler_;
  CURL* curl_ = nullptr;
  std::vector<std::string> headers_;
  std::string body_;
  std::string reply_;
  int status_ = 0;
  bool performed_ = false;
  bool verifiedPeerOnly_ = false;
  bool peerUnverified_ = false;
  bool bodyTooLarge_ = false;
  size_t maxBody_ = kMaxReplyBytes;
  const std::atomic<bool>* abort_ = nullptr;
};
