#include "misc/installer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "core/config_manager.h"
#include "core/oss_client.h"
#include "core/utils.h"

extern char** environ;

namespace misc {

namespace {

constexpr size_t kSignatureBytes = 64;

// The whole of a small file opened without following links; false when it is not a regular file
// or larger than limit.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit;
  out->clear();
  char buf[4096];
  while (ok) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
    ok = out->size() <= limit;
  }
  close(fd);
  return ok;
}

EVP_PKEY* ReadPublicKey(const std::string& keyPath) {
  std::string pem;
  if (!ReadSmallFile(keyPath, 64 * 1024, &pem)) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

}  // namespace

std::wstring installer_result_text(InstallerResult result) {
  switch (result) {
    case InstallerResult::kOk:
    case InstallerResult::kCancelled:
      return {};
    case InstallerResult::kInsecureAddress:
      return L"安装包地址不安全，已取消更新";
    case InstallerResult::kUnverifiedService:
      return L"无法验证更新服务器的身份，已取消更新";
    case InstallerResult::kDownloadFailed:
      return L"安装包下载失败，请检查网络后重试";
    case InstallerResult::kBadSignature:
    case InstallerResult::kEmpty:
      return L"安装包校验失败";
  }
  return {};
}

std::string installer_target_path(const std::string& cacheDir) { return cacheDir + "/PDCPH.exe"; }

bool prepare_private_folder(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return false;
  create_directories(dir);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && fchmod(fd, 0700) == 0;
  close(fd);
  return ok;
}

struct SignatureCheck::Hash {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Hash() { EVP_MD_CTX_free(ctx); }
};

SignatureCheck::SignatureCheck() : hash_(std::make_unique<Hash>()) {}
SignatureCheck::~SignatureCheck() = default;

bool SignatureCheck::Begin(const std::string& keyPath, const std::string& signature) {
  ready_ = false;
  size_ = 0;
  if (signature.size() != kSignatureBytes || !hash_->ctx || sodium_init() < 0) return false;
  EVP_PKEY* key = ReadPublicKey(keyPath);
  size_t keyBytes = sizeof key_;
  bool ok = key && EVP_PKEY_get_raw_public_key(key, key_, &keyBytes) == 1 && keyBytes == sizeof key_;
  EVP_PKEY_free(key);
  if (!ok) return false;
  memcpy(sig_, signature.data(), sizeof sig_);
  // k = SHA-512(R || A || M): R and the key go first, the message follows as it comes.
  ready_ = EVP_DigestInit_ex(hash_->ctx, EVP_sha512(), nullptr) == 1 && EVP_DigestUpdate(hash_->ctx, sig_, 32) == 1 &&
           EVP_DigestUpdate(hash_->ctx, key_, sizeof key_) == 1;
  return ready_;
}

void SignatureCheck::Update(const void* data, size_t size) {
  if (!ready_) return;
  size_ += size;
  if (EVP_DigestUpdate(hash_->ctx, data, size) != 1) ready_ = false;
}

bool SignatureCheck::Finish() {
  if (!ready_) return false;
  ready_ = false;
  unsigned char digest[64];
  unsigned int digestBytes = 0;
  if (EVP_DigestFinal_ex(hash_->ctx, digest, &digestBytes) != 1 || digestBytes != sizeof digest) return false;
  const unsigned char* r = sig_;
  const unsigned char* s = sig_ + 32;
  // S must be below the group order L: reduced, it stays itself.
  unsigned char wide[64] = {}, reduced[32];
  memcpy(wide, s, 32);
  crypto_core_ed25519_scalar_reduce(reduced, wide);
  if (sodium_memcmp(reduced, s, 32) != 0) return false;
  // R a canonical point of the prime-order group (what [r]B always is).
  if (crypto_core_ed25519_is_valid_point(r) != 1) return false;
  unsigned char k[32], sb[32], ka[32], rka[32];
  crypto_core_ed25519_scalar_reduce(k, digest);
  // [S]B against R + [k]A; the key is refused unless it is a point of that group.
  if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0) return false;
  if (crypto_scalarmult_ed25519_noclamp(ka, k, key_) != 0) return false;
  if (crypto_core_ed25519_add(rka, r, ka) != 0) return false;
  return sodium_memcmp(sb, rka, 32) == 0;
}

InstallerResult verify_installer(const std::string& path, const std::string& sigPath, const std::string& keyPath) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return InstallerResult::kDownloadFailed;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return InstallerResult::kDownloadFailed;
  }
  if (st.st_size == 0) {
    close(fd);
    return InstallerResult::kEmpty;
  }
  if (keyPath.empty()) {
    close(fd);
    return InstallerResult::kOk;
  }
  std::string sig;
  SignatureCheck check;
  InstallerResult result = InstallerResult::kBadSignature;
  if (ReadSmallFile(sigPath, kSignatureBytes, &sig) && check.Begin(keyPath, sig)) {
    std::vector<char> buf(1 << 20);
    bool readOk = true;
    for (;;) {
      ssize_t n = read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readOk = false;
      if (n <= 0) break;
      check.Update(buf.data(), static_cast<size_t>(n));
    }
    if (readOk && check.Finish() && check.size() == static_cast<uint64_t>(st.st_size)) result = InstallerResult::kOk;
  }
  close(fd);
  return result;
}

pid_t start_installer(const std::string& path) {
  if (path.empty() || path[0] != '/') return -1;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && fchmod(fd, 0700) == 0;
  close(fd);
  if (!ok) return -1;
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Nothing of the client's but 0-2 reaches the installer (sockets, the database, the lock), also
  // what another thread opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  // The installer outlives the window (and usually the client): reap it aside.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

InstallerFetch::InstallerFetch(OssCredentials creds, std::string objectKey, std::string target, std::string keyPath,
                               uint64_t maxBytes)
    : creds_(std::move(creds)),
      key_(std::move(objectKey)),
      target_(std::move(target)),
      keyPath_(std::move(keyPath)),
      maxBytes_(maxBytes) {}

void InstallerFetch::Cancel() {
  cancelled_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (current_) current_->disable();
}

bool InstallerFetch::Get(const std::string& key, const std::string& path, uint64_t maxBytes, const Progress& progress,
                         const std::function<void(const char*, size_t)>& sink) {
  auto transfer = std::make_shared<OssTransfer>(creds_);
  transfer->setHttpsOnly(true);
  // What runs as a program is fetched from a verified peer only: the client's switch for an
  // unverified service does not reach it.
  transfer->setAlwaysVerify(true);
  transfer->setMaxBody(maxBytes);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return false;
    current_ = transfer;
  }
  bool ok = transfer->getObjectToFile(key, path, progress ? progress : OssTransfer::Progress(), sink);
  std::lock_guard<std::mutex> lock(mutex_);
  current_.reset();
  return ok && !cancelled_;
}

namespace {

// The signature check fed on a thread of its own with the pieces of the download as they are
// written, so that hashing the installer overlaps its transfer. At most kQueued bytes wait; the
// transfer waits beyond that.
class CheckBeside {
 public:
  explicit CheckBeside(SignatureCheck& check) : check_(check), worker_([this] { Work(); }) {}
  ~CheckBeside() { End(); }
  void Push(const char* data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return queued_ < kQueued; });
    pieces_.emplace_back(data, size);
    queued_ += size;
    ready_.notify_one();
  }
  // Waits until every piece given is in the check.
  void End() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_) return;
      ended_ = true;
    }
    ready_.notify_one();
    worker_.join();
  }

 private:
  static constexpr size_t kQueued = 8u << 20;
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return ended_ || !pieces_.empty(); });
      if (pieces_.empty()) return;
      std::string piece = std::move(pieces_.front());
      pieces_.pop_front();
      lock.unlock();
      check_.Update(piece.data(), piece.size());
      lock.lock();
      queued_ -= piece.size();
      room_.notify_one();
    }
  }

  SignatureCheck& check_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::string> pieces_;  // guarded by mutex_
  size_t queued_ = 0;               // guarded by mutex_
  bool ended_ = false;              // guarded by mutex_
  std::thread worker_;
};

}  // namespace

InstallerResult InstallerFetch::Run(const Progress& progress) {
  std::string url = OssTransfer::objectUrl(creds_.host, creds_.bucket, key_);
  if (url.compare(0, 8, "https://") != 0) return InstallerResult::kInsecureAddress;
  std::string folder = target_.substr(0, target_.rfind('/'));
  if (!prepare_private_folder(folder)) return InstallerResult::kDownloadFailed;
  std::string sigPath = target_ + ".sig";
  // Nothing of an earlier download may pass for this one's.
  unlink(sigPath.c_str());
  SignatureCheck check;
  if (!keyPath_.empty()) {
    // The signature first (it is small), so that the installer is checked as it arrives.
    std::string sig;
    bool got = Get(key_ + ".sig", sigPath, kSignatureBytes, nullptr);
    if (!got && cancelled_) return InstallerResult::kCancelled;
    got = got && ReadSmallFile(sigPath, kSignatureBytes, &sig);
    unlink(sigPath.c_str());
    // No usable signature beside the installer: it cannot be checked, so it is not fetched.
    if (!got || !check.Begin(keyPath_, sig)) {
      unlink(target_.c_str());
      return InstallerResult::kBadSignature;
    }
  }
  bool ok;
  {
    std::unique_ptr<CheckBeside> beside;
    if (!keyPath_.empty()) beside = std::make_unique<CheckBeside>(check);
    ok = Get(key_, target_, maxBytes_, progress, [&](const char* data, size_t size) {
      if (beside) beside->Push(data, size);
    });
  }
  if (!ok) return cancelled_ ? InstallerResult::kCancelled : InstallerResult::kDownloadFailed;
  // What was checked is what the file holds: a regular file of that length (it was written owner-only
  // in the owner-only folder and renamed into place).
  InstallerResult result = InstallerResult::kOk;
  int fd = open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) result = InstallerResult::kDownloadFailed;
  else if (st.st_size == 0) result = InstallerResult::kEmpty;
  else if (!keyPath_.empty() && (!check.Finish() || check.size() != static_cast<uint64_t>(st.st_size)))
    result = InstallerResult::kBadSignature;
  if (fd >= 0) close(fd);
  if (result != InstallerResult::kOk) unlink(target_.c_str());
  return result;
}

std::string update_public_key_path() {
  CProfile& profile = ConfigManager::GetInstance().programProfile();
  std::string path = profile.GetString("CONFIG", "UPDATE_PUBLIC_KEY", "");
  if (path.empty() || path[0] == '/') return path;
  std::string ini = profile.Path();
  auto slash = ini.rfind('/');
  return (slash == std::string::npos ? std::string(".") : ini.substr(0, slash)) + "/" + path;
}

}  // namespace misc
