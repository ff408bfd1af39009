// Object-storage transfers of whole files with temporary credentials, on libcurl: virtual-host
// addressing ("<bucket>.<host>/<key>"), requests signed with the access key secret (HMAC-SHA1) and
// carrying the security token. A transfer runs on the caller's thread; disable() from any thread
// ends it at its next progress step and it makes no further request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct OssCredentials;

class OssTransfer {
 public:
  using Progress = std::function<void(uint64_t done, uint64_t total)>;
  // Each piece of a downloaded body once it is in the file, in order (on the transfer's thread).
  using BodySink = std::function<void(const char* data, size_t size)>;

  explicit OssTransfer(const OssCredentials& creds);

  // PUT of the whole local file as object key; true on HTTP 200.
  bool putObject(const std::string& key, const std::string& localPath, const Progress& progress);
  // GET of object key into localPath; true on 200 with the whole body: as long as its announced
  // length, or a chunked body that ended with its last chunk (a body with neither cannot be told
  // from one cut short and is refused), and no longer than setMaxBody allows.
  // The body goes to a new owner-only file beside localPath (opened without following links) that
  // replaces localPath when complete, so a link planted there is replaced, never written through.
  // sink, when set, sees every piece written.
  bool getObjectToFile(const std::string& key, const std::string& localPath, const Progress& progress,
                       const BodySink& sink = {});
  void disable() { disabled_ = true; }
  // Refuse any address but https (before each request).
  void setHttpsOnly(bool on) { httpsOnly_ = on; }
  // Verify the peer's certificate and name whatever the process's TLS setting says.
  void setAlwaysVerify(bool on) { alwaysVerify_ = on; }
  // The most bytes a download may bring (0: no bound); a longer one, announced or arriving, fails.
  void setMaxBody(uint64_t bytes) { maxBody_ = bytes; }

  // The object's address: "<scheme>://<bucket>.<host>/<key>", https when the host names no scheme;
  // empty without bucket, host or key.
  static std::string objectUrl(const std::string& host, const std::string& bucket, const std::string& key);

  // "https://<bucket>.<part of host after its last '/'>/<key>".
  static std::string publicUrl(const std::string& bucket, const std::string& host, const std::string& key);
  // "Authorization" value for a request.
  static std::string sign(const std::string& accessKeyId, const std::string& secret, const std::string& verb,
                          const std::string& contentType, const std::string& date, const std::string& token,
                          const std::string& bucket, const std::string& key);

 private:
  struct Io;
  bool perform(const std::string& verb, const std::string& key, Io& io, const Progress& progress);
  // libcurl's body writer of a download (context: its Io).
  static size_t writeBody(char* data, size_t size, size_t count, void* context);
  // libcurl's header reader of a download: notes a chunked body (context: its Io).
  static size_t readHeader(char* data, size_t size, size_t count, void* context);

  std::string accessKeyId_, secret_, token_, host_, bucket_;
  std::atomic<bool> disabled_{false};
  bool httpsOnly_ = false;
  bool alwaysVerify_ = false;
  uint64_t maxBody_ = 0;
};
