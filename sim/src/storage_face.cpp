/*
 * Serves a small object store over HTTP: signed PUT requests store objects and signed GET requests
 * send them back, with optional stalls, cuts and chunked framing. Both handlers have Check split
 * the request into bucket and key and test its signature, then log it through Record before
 * choosing the reply. Uploaded bodies live in files under a temporary folder, while objects added
 * by PutObject stay in memory; an object's data pointer tells the two apart. One mutex guards the
 * object map, the log and the delivery settings, and is released before file contents or network
 * bodies are moved.
 */
#include "sim/storage_face.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "api_util.h"

namespace sim {

namespace {

// The buffer holds the padded Base64 text plus the NUL that EVP_EncodeBlock appends. A 20-byte
// SHA-1 MAC gives 4 * (22 / 3) + 1 = 29 bytes; the call returns 28, and the resize drops the NUL.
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

std::string Hex(const unsigned char* digest, unsigned int n) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr)) return {};
  return Hex(digest, n);
}

// Loops because write may take only part of the data. An interrupted call is retried; a zero
// result counts as failure, so the loop can't spin without progress.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A file of the face's folder, open for a GET's pieces.
struct OpenFile {
  // -1 means nothing is open, which is the case for in-memory objects.
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

StorageFace::StorageFace(std::string accessKeyId, std::string accessKeySecret, std::string securityToken)
    : accessKeyId_(std::move(accessKeyId)),
      accessKeySecret_(std::move(accessKeySecret)),
      securityToken_(std::move(securityToken)) {}

// The error_code overload keeps a failed removal from throwing out of the destructor. The folder
// name is empty if no upload ever needed a file.
StorageFace::~StorageFace() {
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

// Creates the folder on first use; mkdtemp fills in the X characters in place. The counter gives
// each file a fresh name, so a replaced object's path is not reused. Returns an empty string if
// the folder can't be made.
std::string StorageFace::NewFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder_.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sim-storage-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return {};
    folder_ = tmpl;
  }
  return folder_ + "/" + std::to_string(++files_);
}

// Swaps the entry under the lock and deletes the replaced file after releasing it. In-memory
// objects have an empty path, so there is nothing to unlink for them.
void StorageFace::Store(const std::string& name, Object object) {
  std::string old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Object& slot = objects_[name];
    old = slot.path;
    slot = std::move(object);
  }
  // A GET still sending the old file holds it open.
  if (!old.empty()) unlink(old.c_str());
}

// Takes the bucket from the host name up to its first dot and the key from the path without its
// leading slash. Both outputs may be filled even when the result is false, so a refused request
// can still be logged with its target.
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
  // The signed text must match the client's byte for byte, including empty lines for absent
  // headers. For key "a/b" in bucket "b1" it ends in "/b1/a/b".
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

// The slash in the prefix keeps bucket "b1" from matching names in "b10". The hash comparison is
// exact, and stored hashes are lowercase hex. Returns the first match, or an empty string.
std::string StorageFace::FindByMd5(const std::string& bucket, const std::string& md5Hex) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [name, object] : objects_)
    if (name.rfind(bucket + "/", 0) == 0 && object.md5 == md5Hex) return name.substr(bucket.size() + 1);
  return std::string();
}

// The handlers capture this object's pointer, so it must outlive the server's use of them.
void StorageFace::Attach(HttpServer& server) {
  server.Raw().Put(R"(/.+)", [this](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& read) {
    StorageReceived rec{"PUT", "", "", false, 0};
    rec.signatureOk = Check(req, &rec.bucket, &rec.key);
    // The body goes to a file as it arrives, hashed on the way; a refused request's is read and
    // dropped, so the connection stays in step.
    std::string path = rec.signatureOk ? NewFile() : std::string();
    // O_EXCL refuses to write over an existing file. Without a descriptor, written starts false
    // and an accepted request ends in 500.
    int fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
    bool written = fd >= 0;
    const bool complete = read([&](const char* data, size_t length) {
      // Counts bytes even when they are dropped, and the callback returns true after a write
      // failure so that the rest of the body is still read.
      rec.bodySize += length;
      if (written) written = WriteAll(fd, data, length) && EVP_DigestUpdate(md5.get(), data, length) == 1;
      return true;
    });
    // close can report a delayed write error, so its result decides success too.
    if (fd >= 0 && close(fd) != 0) written = false;
    Record(rec);
    if (!rec.signatureOk) {
      res.status = 403;
      res.set_content("<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml");
      return;
    }
    // A partial upload is deleted before it gets a name, leaving any earlier object under that key
    // untouched.
    if (!complete || !written) {
      if (!path.empty()) unlink(path.c_str());
      res.status = 500;
      return;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md5.get(), digest, &n);
    Store(rec.bucket + "/" + rec.key, Object{nullptr, path, rec.bodySize, Hex(digest, n)});
    res.status = 200;
  });
  server.Get(R"(/.+)", [this](const httplib::Request& req, httplib::Response& res) {
    StorageReceived rec{"GET", "", "", false, 0};
    rec.signatureOk = Check(req, &rec.bucket, &rec.key);
    Object object;
    bool found = false;
    size_t chunk = 0, cut = 0;
    int pause = 0;
    bool chunked = false;
    {
      // Copies the object and settings together, so later setter calls don't alter a response
      // already under way.
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto it = objects_.find(rec.bucket + "/" + rec.key); it != objects_.end()) {
        object = it->second;
        found = true;
      }
      chunk = stallChunk_;
      pause = stallMs_;
      cut = cut_;
      chunked = chunked_;
    }
    // A file object is opened now: a later PUT of the same key replaces the name, not these bytes.
    auto file = std::make_shared<OpenFile>();
    if (found && !object.data) {
      file->fd = open(object.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (file->fd < 0) found = false;
    }
    // Logs the object's full size, not the bytes actually sent, which a cut may reduce.
    rec.bodySize = found ? object.size : 0;
    Record(rec);
    if (!rec.signatureOk) {
      res.status = 403;
      return;
    }
    if (!found) {
      res.status = 404;
      res.set_content("<Error><Code>NoSuchKey</Code></Error>", "application/xml");
      return;
    }
    if (object.size == 0) {
      // An empty object: a provider of no bytes would never be called to end the body.
      res.set_content("", "application/octet-stream");
      return;
    }
    // Captures by value because it runs after the handler returns; the shared pointers keep the
    // bytes or descriptor alive until then. With size 1000, cut 250 and chunk 100, it sends 100,
    // 100 and 50 bytes, then returns false at offset 250.
    auto provide = [data = object.data, file, chunk, pause, cut](size_t offset, size_t length,
                                                                 httplib::DataSink& sink) {
      // Past the cut the connection ends with the body unfinished.
      if (cut > 0 && offset >= cut) return false;
      size_t n = length;
      if (cut > 0) n = std::min(n, cut - offset);
      if (chunk > 0) {
        n = std::min(n, chunk);
        if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      }
      if (data) return sink.write(data->data() + offset, n);
      // From the file, a piece at a time.
      static constexpr size_t kPiece = 1 << 20;
      std::string piece(std::min(n, kPiece), '\0');
      // pread takes its own offset, so no file position has to be tracked between calls. Reaching
      // the end early counts as failure, since more bytes were due.
      ssize_t got = pread(file->fd, piece.data(), piece.size(), static_cast<off_t>(offset));
      if (got <= 0) return false;
      return sink.write(piece.data(), static_cast<size_t>(got));
    };
    if (!chunked) {
      // The length is announced up front here, so a cut leaves the client short of a known size.
      res.set_content_provider(object.size, "application/octet-stream", provide);
      return;
    }
    // Chunked: the same pieces, then the last chunk once the whole object went out.
    const size_t size = object.size;
    res.set_chunked_content_provider("application/octet-stream",
                                     [provide, size](size_t offset, httplib::DataSink& sink) {
                                       if (offset >= size) {
                                         sink.done();
                                         return true;
                                       }
                                       return provide(offset, size - offset, sink);
                                     });
  });
}

void StorageFace::SetChunked(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  chunked_ = on;
}

// Zero turns the cut off; a value at or above the object's size has no effect on it.
void StorageFace::SetCut(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  cut_ = bytes;
}

void StorageFace::PutObject(const std::string& bucket, const std::string& key, std::string data) {
  Object object;
  // Size and hash must be taken before the string is moved away.
  object.size = data.size();
  object.md5 = Md5Hex(data);
  object.data = std::make_shared<const std::string>(std::move(data));
  Store(bucket + "/" + key, std::move(object));
}

bool StorageFace::GetObject(const std::string& bucket, const std::string& key, std::string* data) const {
  Object object;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = objects_.find(bucket + "/" + key);
    if (it == objects_.end()) return false;
    object = it->second;
  }
  // A null output pointer makes this a plain existence test.
  if (!data) return true;
  if (object.data) {
    *data = *object.data;
    return true;
  }
  // The file may be replaced meanwhile; what was read is what the object held then.
  data->clear();
  FILE* f = fopen(object.path.c_str(), "rb");
  if (!f) return false;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data->append(buf, n);
  fclose(f);
  return true;
}

// A zero chunk size disables the pause as well. With 100 bytes and 50 ms, a 1000-byte object takes
// ten pieces and at least 500 ms, as the pause comes before each piece.
void StorageFace::SetStall(size_t chunkBytes, int pauseMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  stallChunk_ = chunkBytes;
  stallMs_ = pauseMs;
}

// Returns a copy, so the caller can read it while requests keep arriving.
std::vector<StorageReceived> StorageFace::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void StorageFace::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

}  // namespace sim
