/*
 * Encrypts texts with AES-256-GCM under one key kept in a file, and turns them back. Seal yields
 * the prefix followed by the Base64 of nonce, ciphertext and tag; Open takes that apart and passes
 * text without the prefix through unchanged. Both hold mutex_ while LoadKey fetches the key, which
 * then stays cached in key_; only Seal may cause a key to be made. Failures come back as an empty
 * string.
 */
#include "core/secret_box.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/static_tables.h"
#include "shared_file.h"

namespace {

constexpr char kPrefix[] = "sealed1:";
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;

std::string B64(const unsigned char* data, size_t len) {
  // Each three bytes, rounded up, become four characters, and EVP_EncodeBlock adds a closing zero
  // byte: 33 bytes need 44 + 1.
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

bool UnB64(const std::string& text, std::vector<unsigned char>& out) {
  if (text.empty() || text.size() % 4) return false;
  out.assign(text.size() / 4 * 3 + 1, 0);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" returns 3, and taking off two for
  // its '=' signs leaves the one real byte.
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

}  // namespace

SecretBox::SecretBox(std::string keyFile) : keyFile_(std::move(keyFile)) {}

bool SecretBox::IsSealed(const std::string& text) { return text.rfind(kPrefix, 0) == 0; }

namespace {

enum class KeyFile { kGood, kMissing, kDamaged, kUnreadable };

KeyFile ReadKeyFile(const std::string& path, std::string& key) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? KeyFile::kMissing : KeyFile::kUnreadable;
  // One byte more than a key, so that a longer file is noticed: it fills all 33 bytes and counts
  // as damaged instead of being cut to 32.
  char buf[kKeyLen + 1];
  size_t got = 0;
  for (;;) {
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return KeyFile::kUnreadable;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got == sizeof buf) break;
  }
  close(fd);
  if (got != kKeyLen) return KeyFile::kDamaged;
  key.assign(buf, kKeyLen);
  return KeyFile::kGood;
}

}  // namespace

// Callers hold mutex_, which guards key_. The first look at the file takes no file lock and
// accepts only a full key; with create set, any other result is judged again under the lock,
// because another client may be halfway through writing the file.
bool SecretBox::LoadKey(bool create) {
  if (key_.size() == kKeyLen) return true;
  std::string key;
  if (ReadKeyFile(keyFile_, key) == KeyFile::kGood) {
    key_ = key;
    return true;
  }
  if (!create) return false;
  std::error_code ec;
  auto dir = std::filesystem::path(keyFile_).parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    chmod(dir.c_str(), 0700);
  }
  // Other clients share the key file: one of them repairs or makes it, the others read it.
  shared_file::WriteLock fileLock(keyFile_);
  if (!fileLock.locked()) return false;
  switch (ReadKeyFile(keyFile_, key)) {
    case KeyFile::kGood:
      key_ = key;
      return true;
    case KeyFile::kDamaged: {
      // A key file of the wrong size (cut short by a crash, say) can seal nothing: it is kept
      // aside and a new key made; what was sealed under it reads as absent from now on.
      std::string aside = keyFile_ + ".damaged";
      if (rename(keyFile_.c_str(), aside.c_str()) != 0) {
        debug_print("SecretBox: key file %s cannot be read nor set aside (errno %d)", keyFile_.c_str(), errno);
        return false;
      }
      debug_print("SecretBox: key file %s was damaged; set aside as %s, a new key is made", keyFile_.c_str(),
                  aside.c_str());
      break;
    }
    case KeyFile::kMissing:
      break;
    // The file may hold a good key that just cannot be read now, so it is left alone: replacing it
    // would lose what was sealed under it.
    case KeyFile::kUnreadable:
      return false;
  }
  unsigned char fresh[kKeyLen];
  if (RAND_bytes(fresh, sizeof fresh) != 1) return false;
  int fd = open(keyFile_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh);
  // Flushed before key_ is set, so nothing is sealed under a key whose bytes have not gone to
  // disk.
  ok = fsync(fd) == 0 && ok;
  close(fd);
  if (!ok) {
    unlink(keyFile_.c_str());
    return false;
  }
  key_.assign(reinterpret_cast<char*>(fresh), kKeyLen);
  return true;
}

std::string SecretBox::Seal(const std::string& plain) {
  if (plain.empty()) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  if (!LoadKey(true)) return {};
  std::vector<unsigned char> buf(kNonceLen + plain.size() + kTagLen);
  // A new random nonce for each call: GCM must not use one twice under the same key. Equal texts
  // therefore seal to different results.
  if (RAND_bytes(buf.data(), kNonceLen) != 1) return {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key_.data()), buf.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), buf.data() + kNonceLen, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), buf.data() + kNonceLen + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, buf.data() + kNonceLen + plain.size()) != 1)
    return {};
  return kPrefix + B64(buf.data(), buf.size());
}

std::string SecretBox::Open(const std::string& text) {
  if (!IsSealed(text)) return text;
  std::vector<unsigned char> buf;
  // Nonce and tag alone take 28 bytes; refusing less also keeps the unsigned ctLen below from
  // wrapping.
  if (!UnB64(text.substr(sizeof kPrefix - 1), buf) || buf.size() < kNonceLen + kTagLen) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  // No key is made here: a new one could not open text sealed under another.
  if (!LoadKey(false)) return {};
  size_t ctLen = buf.size() - kNonceLen - kTagLen;
  std::string plain(ctLen, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0, fin = 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(plain.data());
  // The tag is checked only in EVP_DecryptFinal_ex, so it must be set before that call. Until then
  // the bytes in plain are unverified, and a failure returns an empty string instead of them.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key_.data()), buf.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, buf.data() + kNonceLen, static_cast<int>(ctLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, buf.data() + kNonceLen + ctLen) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + len, &fin) != 1)
    return {};
  return plain;
}
