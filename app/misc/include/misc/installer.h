// The self-update's installer: fetched from the read bucket of object storage over verified https
// only (whatever VERIFY_TLS says for the rest of the client), bounded in size, written owner-only into the owner-only cache folder, checked, and started as a program of
// its own with the argument vector {path}.
//
// Trust: where config.ini names UPDATE_PUBLIC_KEY (a PEM file holding an Ed25519 public key), the
// object "<key>.sig" beside the installer must hold a detached Ed25519 signature (64 raw bytes)
// that verifies over the whole file; without that setting the verified https download is the
// trust. A file that is empty, cut short or fails its check is never started.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/http_manager.h"

class OssTransfer;

namespace misc {

enum class InstallerResult {
  kOk = 0,
  kInsecureAddress,  // the object's address is not https
  kDownloadFailed,   // transfer error, status not 200, length not as announced, file not written
  kBadSignature,     // signature missing, malformed or not matching; a key that cannot be read
  kEmpty,            // an empty installer
  kCancelled,
  kUnverifiedService,  // the service that names the installer could not be verified (certificate, name, not https)
};

// The user's text for a result ("安装包校验失败" for a check that failed); empty for kOk.
std::wstring installer_result_text(InstallerResult result);

// The installer's place: "<cache folder>/PDCPH.exe".
std::string installer_target_path(const std::string& cacheDir);

// Makes dir when missing and leaves it owner-only (0700); false when it is a link, not a folder,
// or not ours.
bool prepare_private_folder(const std::string& dir);

// A detached Ed25519 signature (RFC 8032, the signer's pure form over the whole message) checked
// over bytes given in pieces as they arrive: SHA-512 of R, the key and the message is taken as the
// message comes, and the curve equation [S]B = R + [k]A is checked once it has all come.
class SignatureCheck {
 public:
  SignatureCheck();
  ~SignatureCheck();
  SignatureCheck(const SignatureCheck&) = delete;
  SignatureCheck& operator=(const SignatureCheck&) = delete;

  // The PEM file of the public key and the 64-byte signature; false when either cannot be used.
  bool Begin(const std::string& keyPath, const std::string& signature);
  // The next bytes of the message.
  void Update(const void* data, size_t size);
  // Whether the signature holds over everything given since Begin (false after a failed Begin).
  bool Finish();
  // The bytes given since Begin.
  uint64_t size() const { return size_; }

 private:
  struct Hash;
  std::unique_ptr<Hash> hash_;
  unsigned char key_[32] = {}, sig_[64] = {};
  bool ready_ = false;
  uint64_t size_ = 0;
};

// Whether the file at path (not followed when it is a link) is a non-empty regular file whose
// detached Ed25519 signature sigPath verifies with the PEM public key at keyPath.
InstallerResult verify_installer(const std::string& path, const std::string& sigPath, const std::string& keyPath);

// Starts the installer at path as a program with the argument vector {path} (no shell, no
// opener), holding no descriptor of the client's but 0-2; its end is reaped aside. The file must be a regular file of ours (a link is refused);
// it is made owner-executable first. The child's id, or -1.
pid_t start_installer(const std::string& path);

// One download of the installer and its check, run on one worker thread (THREAD_HTTP) with the
// read credentials the service handed out. Cancel() from any thread ends it at its next step.
class InstallerFetch {
 public:
  using Progress = std::function<void(uint64_t received, uint64_t total)>;

  // The largest installer fetched.
  static constexpr uint64_t kMaxBytes = 512ull << 20;

  // keyPath: the PEM public key's file, or empty when none is configured. maxBytes bounds the
  // download (a longer installer, announced or arriving, fails it).
  InstallerFetch(OssCredentials creds, std::string objectKey, std::string target, std::string keyPath,
                 uint64_t maxBytes = kMaxBytes);
  InstallerResult Run(const Progress& progress);
  void Cancel();

 private:
  bool Get(const std::string& key, const std::string& path, uint64_t maxBytes, const Progress& progress,
           const std::function<void(const char*, size_t)>& sink = {});

  const OssCredentials creds_;
  const std::string key_, target_, keyPath_;
  const uint64_t maxBytes_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::shared_ptr<OssTransfer> current_;  // guarded by mutex_
};

// config.ini's UPDATE_PUBLIC_KEY: an absolute path, or one relative to config.ini's folder;
// empty when the setting is absent.
std::string update_public_key_path();

}  // namespace misc
