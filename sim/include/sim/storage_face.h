// Object-storage face of the stand-in service: virtual-host buckets ("<bucket>.<host>/<key>") with
// PUT and GET of whole objects. A PUT's body is streamed to a file in the face's own temporary
// folder as it arrives, its MD5 taken on the way (so a large upload costs no memory); objects put
// through PutObject() are kept in memory. The folder is removed with the face.
//
// Every request must carry "Date", "x-oss-security-token" (the token the face expects) and
// "Authorization: OSS <access key id>:<signature>", the signature being Base64 of HMAC-SHA1 with
// the access key secret over "VERB\n" Content-MD5 "\n" Content-Type "\n" Date "\n"
// "x-oss-security-token:<token>\n" "/<bucket>/<key>". A bad or missing one is answered 403.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/http_server.h"

namespace sim {

struct StorageReceived {
  std::string method;
  std::string bucket;
  std::string key;
  bool signatureOk = false;
  size_t bodySize = 0;
};

class StorageFace {
 public:
  StorageFace(std::string accessKeyId, std::string accessKeySecret, std::string securityToken);
  ~StorageFace();
  StorageFace(const StorageFace&) = delete;
  StorageFace& operator=(const StorageFace&) = delete;

  void Attach(HttpServer& server);

  void PutObject(const std::string& bucket, const std::string& key, std::string data);
  // False when there is no such object.
  bool GetObject(const std::string& bucket, const std::string& key, std::string* data) const;
  // A GET sends its body in pieces of this many bytes with a pause between them (0: no pause).
  void SetStall(size_t chunkBytes, int pauseMs);
  // A GET announces the object's whole length, sends only its first `bytes` and closes the
  // connection (0: the whole object is sent).
  void SetCut(size_t bytes);
  // A GET sends its body with chunked transfer coding and no length (a cut then ends the
  // connection before the last chunk).
  void SetChunked(bool on);
  std::vector<StorageReceived> Received() const;
  // Forgets what was received.
  void ClearReceived();
  // The key of an object of the bucket whose bytes have this MD5 (32 lower-case hex digits);
  // empty when none has.
  std::string FindByMd5(const std::string& bucket, const std::string& md5Hex) const;

 private:
  // An object: its bytes in memory, or in a file of the face's folder; its MD5 either way.
  struct Object {
    std::shared_ptr<const std::string> data;
    std::string path;
    uint64_t size = 0;
    std::string md5;
  };
  bool Check(const httplib::Request& req, std::string* bucket, std::string* key) const;
  void Record(const StorageReceived& r);
  void Store(const std::string& name, Object object);
  // A new file name in the face's folder (made on first use); empty when it cannot be made.
  std::string NewFile();

  std::string accessKeyId_, accessKeySecret_, securityToken_;
  mutable std::mutex mutex_;
  std::map<std::string, Object> objects_;                               // "bucket/key"; guarded by mutex_
  std::string folder_;                                                  // guarded by mutex_
  uint64_t files_ = 0;                                                  // guarded by mutex_
  std::vector<StorageReceived> received_;                               // guarded by mutex_
  size_t stallChunk_ = 0;                                               // guarded by mutex_
  int stallMs_ = 0;                                                     // guarded by mutex_
  size_t cut_ = 0;                                                      // guarded by mutex_
  bool chunked_ = false;                                                // guarded by mutex_
};

}  // namespace sim
