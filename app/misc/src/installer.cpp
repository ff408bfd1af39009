#include "misc/installer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
  EVP_PKEY* key = ReadPublicKey(keyPath);
  InstallerResult result = InstallerResult::kBadSignature;
  if (key && ReadSmallFile(sigPath, kSignatureBytes, &sig) && sig.size() == kSignatureBytes) {
    size_t size = static_cast<size_t>(st.st_size);
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data != MAP_FAILED) {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      // Ed25519 signs the message itself: one call over the whole file, no digest named.
      if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
          EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                           static_cast<const unsigned char*>(data), size) == 1)
        result = InstallerResult::kOk;
      EVP_MD_CTX_free(ctx);
      munmap(data, size);
    }
  }
  EVP_PKEY_free(key);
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

InstallerFetch::InstallerFetch(OssCredentials creds, std::string objectKey, std::string target, std::string keyPath)
    : creds_(std::move(creds)), key_(std::move(objectKey)), target_(std::move(target)), keyPath_(std::move(keyPath)) {}

void InstallerFetch::Cancel() {
  cancelled_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (current_) current_->disable();
}

bool InstallerFetch::Get(const std::string& key, const std::string& path, const Progress& progress) {
  auto transfer = std::make_shared<OssTransfer>(creds_);
  transfer->setHttpsOnly(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return false;
    current_ = transfer;
  }
  bool ok = transfer->getObjectToFile(key, path, progress ? progress : OssTransfer::Progress());
  std::lock_guard<std::mutex> lock(mutex_);
  current_.reset();
  return ok && !cancelled_;
}

InstallerResult InstallerFetch::Run(const Progress& progress) {
  std::string url = OssTransfer::objectUrl(creds_.host, creds_.bucket, key_);
  if (url.compare(0, 8, "https://") != 0) return InstallerResult::kInsecureAddress;
  std::string folder = target_.substr(0, target_.rfind('/'));
  if (!prepare_private_folder(folder)) return InstallerResult::kDownloadFailed;
  std::string sigPath = target_ + ".sig";
  // Nothing of an earlier download may pass for this one's.
  unlink(sigPath.c_str());
  if (!Get(key_, target_, progress)) return cancelled_ ? InstallerResult::kCancelled : InstallerResult::kDownloadFailed;
  if (!keyPath_.empty() && !Get(key_ + ".sig", sigPath, nullptr)) {
    if (cancelled_) return InstallerResult::kCancelled;
    // No signature beside the installer: it cannot be checked.
    unlink(target_.c_str());
    return InstallerResult::kBadSignature;
  }
  InstallerResult result = verify_installer(target_, sigPath, keyPath_);
  unlink(sigPath.c_str());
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
