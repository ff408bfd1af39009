#include "sim/storage_face.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <thread>

#include "api_util.h"

namespace sim {

namespace {

std::string HmacSha1Base64(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &len);
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(len));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Header(const httplib::Request& req, const char* name) {
  return req.has_header(name) ? req.get_header_value(name) : std::string();
}

}  // namespace

StorageFace::StorageFace(std::string accessKeyId, std::string accessKeySecret, std::string securityToken)
    : accessKeyId_(std::move(accessKeyId)),
      accessKeySecret_(std::move(accessKeySecret)),
      securityToken_(std::move(securityToken)) {}

bool StorageFace::Check(const httplib::Request& req, std::string* bucket, std::string* key) const {
  std::string host = Header(req, "Host");
  auto dot = host.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  *bucket = host.substr(0, dot);
  *key = req.path.size() > 1 ? req.path.substr(1) : std::string();
  if (key->empty()) return false;
  std::string token = Header(req, "x-oss-security-token");
  std::string date = Header(req, "Date");
  if (token != securityToken_ || date.empty()) return false;
  std::string toSign = req.method + "\n" + Header(req, "Content-MD5") + "\n" + Header(req, "Content-Type") + "\n" +
                       date + "\nx-oss-security-token:" + token + "\n/" + *bucket + "/" + *key;
  std::string expected = "OSS " + accessKeyId_ + ":" + HmacSha1Base64(accessKeySecret_, toSign);
  std::string got = Header(req, "Authorization");
  return got.size() == expected.size() && api::SameText(got, expected);
}

void StorageFace::Record(const StorageReceived& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(r);
}

std::string StorageFace::FindByMd5(const std::string& bucket, const std::string& md5Hex) const {
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> objects;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [name, data] : objects_)
      if (name.rfind(bucket + "/", 0) == 0) objects.emplace_back(name.substr(bucket.size() + 1), data);
  }
  for (const auto& [key, data] : objects) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(data->data(), data->size(), digest, &n, EVP_md5(), nullptr)) continue;
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
      hex.push_back(kHex[digest[i] >> 4]);
      hex.push_back(kHex[digest[i] & 15]);
    }
    if (hex == md5Hex) return key;
  }
  return std::string();
}

void StorageFace::Attach(HttpServer& server) {
  server.Put(R"(/.+)", [this](const httplib::Request& req, httplib::Response& res) {
    StorageReceived rec{"PUT", "", "", false, req.body.size()};
    rec.signatureOk = Check(req, &rec.bucket, &rec.key);
    Record(rec);
    if (!rec.signatureOk) {
      res.status = 403;
      res.set_content("<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml");
      return;
    }
    PutObject(rec.bucket, rec.key, req.body);
    res.status = 200;
  });
  server.Get(R"(/.+)", [this](const httplib::Request& req, httplib::Response& res) {
    StorageReceived rec{"GET", "", "", false, 0};
    rec.signatureOk = Check(req, &rec.bucket, &rec.key);
    std::shared_ptr<const std::string> data;
    size_t chunk = 0, cut = 0;
    int pause = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto it = objects_.find(rec.bucket + "/" + rec.key); it != objects_.end()) data = it->second;
      chunk = stallChunk_;
      pause = stallMs_;
      cut = cut_;
    }
    rec.bodySize = data ? data->size() : 0;
    Record(rec);
    if (!rec.signatureOk) {
      res.status = 403;
      return;
    }
    if (!data) {
      res.status = 404;
      res.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
      return;
    }
    if (data->empty()) {
      // An empty object: a provider of no bytes would never be called to end the body.
      res.set_content("", "application/octet-stream");
      return;
    }
    res.set_content_provider(data->size(), "application/octet-stream",
                             [data, chunk, pause, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Past the cut the connection ends with the body unfinished.
                               if (cut > 0 && offset >= cut) return false;
                               size_t n = length;
                               if (cut > 0) n = std::min(n, cut - offset);
                               if (chunk > 0) {
                                 n = std::min(n, chunk);
                                 if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                               }
                               return sink.write(data->data() + offset, n);
                             });
  });
}

void StorageFace::SetCut(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  cut_ = bytes;
}

void StorageFace::PutObject(const std::string& bucket, const std::string& key, std::string data) {
  std::lock_guard<std::mutex> lock(mutex_);
  objects_[bucket + "/" + key] = std::make_shared<const std::string>(std::move(data));
}

bool StorageFace::GetObject(const std::string& bucket, const std::string& key, std::string* data) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = objects_.find(bucket + "/" + key);
  if (it == objects_.end()) return false;
  if (data) *data = *it->second;
  return true;
}

void StorageFace::SetStall(size_t chunkBytes, int pauseMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  stallChunk_ = chunkBytes;
  stallMs_ = pauseMs;
}

std::vector<StorageReceived> StorageFace::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

}  // namespace sim
