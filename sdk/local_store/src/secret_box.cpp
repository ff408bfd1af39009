/*
 * Encrypts secrets into a printable text and back, under a 32-byte key that is either kept in a
 * file or made in memory. One of the two key loaders has to succeed first, because Seal and Open
 * refuse to run while hasKey_ is false. Both loaders clear the old key before they start, so a
 * failed load leaves no earlier key in use. Seal builds nonce, cipher text and tag in one buffer
 * and encodes it; Open takes the same layout apart and hands out the plain text only after the tag
 * has been verified.
 */
#include "secret_box.h"

#include <base/path_util.h>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace local_store {

namespace {

constexpr const char* kSealedPrefix = "enc1:";
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Goes in front of the access key as associated data. Changing this label makes every text sealed
// before fail its tag check.
constexpr const char* kAadLabel = "zrdata:message_collect_key:";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Loops because read may return fewer bytes than asked for. End of file before len bytes counts as
// failure, and an interrupted call is repeated.
bool ReadAll(int fd, uint8_t* out, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = read(fd, out + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Base64(const std::vector<uint8_t>& data) {
    // Four characters for each started group of three bytes: a 32-byte secret makes 12 + 32 + 16 =
    // 60 bytes and so 80 characters. The zero that EVP_EncodeBlock adds at the end falls on the
    // string's own terminator.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                            static_cast<int>(data.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

bool Unbase64(const std::string& text, std::vector<uint8_t>& out) {
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    out.assign(text.size() / 4 * 3, 0);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) {
        return false;
    }
    // EVP_DecodeBlock counts the padding as data; drop it.
    size_t pad = 0;
    if (text[text.size() - 1] == '=') ++pad;
    if (text[text.size() - 2] == '=') ++pad;
    // An empty secret seals to 28 bytes, which encode to 40 characters ending in "==". Decoding
    // them returns 30, and 30 - 2 gives the 28 back.
    out.resize(static_cast<size_t>(n) - pad);
    return true;
}

std::string Aad(const std::string& accessKey) {
    return std::string(kAadLabel) + accessKey;
}

}  // namespace

int SecretBox::LoadOrCreateKey(const std::string& keyPath, std::string& error) {
    Clear();
    // The first round may find no file and create one; the second round then reads it like any
    // existing file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps a FIFO from holding up
        // the open until a writer comes; fstat then rejects it as not regular.
        int fd = open(keyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            struct stat st {};
            bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      static_cast<size_t>(st.st_size) == kKeySize && ReadAll(fd, key_, kKeySize);
            if (ok && st.st_uid == geteuid() && (st.st_mode & 077) != 0) {
                fchmod(fd, 0600);
            }
            close(fd);
            if (!ok) {
                // ReadAll may have filled part of the buffer before it failed.
                OPENSSL_cleanse(key_, sizeof(key_));
                error = "key file " + keyPath + " is not a " + std::to_string(kKeySize) +
                        "-byte regular file";
                return -1;
            }
            hasKey_ = true;
            return 0;
        }
        if (errno != ENOENT) {
            error = Errno(("open " + keyPath).c_str());
            return -1;
        }
        // Write the new key to a private temporary file and link it into place, so that two
        // processes starting together agree on one key and nobody reads a half-written file.
        uint8_t fresh[kKeySize];
        if (RAND_bytes(fresh, sizeof(fresh)) != 1) {
            error = "no random bytes for a new key";
            return -1;
        }
        std::string tmp;
        int tfd = base::CPathUtil::CreatePrivateFile(keyPath.c_str(), tmp);
        if (tfd < 0) {
            OPENSSL_cleanse(fresh, sizeof(fresh));
            error = Errno(("create a file beside " + keyPath).c_str());
            return -1;
        }
        bool written = WriteAll(tfd, fresh, sizeof(fresh)) && fsync(tfd) == 0;
        OPENSSL_cleanse(fresh, sizeof(fresh));
        close(tfd);
        // link fails with EEXIST when the name is taken, where a rename would replace a key
        // another process may already be using. The fsync comes first so that the name never
        // points at a key that is not yet on disk.
        int linked = written ? link(tmp.c_str(), keyPath.c_str()) : -1;
        // Saved because the unlink below may change errno.
        int linkErrno = errno;
        unlink(tmp.c_str());
        if (!written) {
            error = "write " + tmp + " failed";
            return -1;
        }
        if (linked != 0 && linkErrno != EEXIST) {
            errno = linkErrno;
            error = Errno(("link " + keyPath).c_str());
            return -1;
        }
        // Linked, or another process won the race: read what is in place now.
    }
    error = "key file " + keyPath + " could not be read back";
    return -1;
}

int SecretBox::UseRandomKey(std::string& error) {
    Clear();
    if (RAND_bytes(key_, sizeof(key_)) != 1) {
        error = "no random bytes for a new key";
        return -1;
    }
    hasKey_ = true;
    return 0;
}

bool SecretBox::IsSealed(const std::string& stored) {
    return stored.compare(0, std::strlen(kSealedPrefix), kSealedPrefix) == 0;
}

int SecretBox::Seal(const std::string& secret, const std::string& accessKey, std::string& sealed,
                    std::string& error) const {
    if (!hasKey_) {
        error = "no store key";
        return -1;
    }
    std::vector<uint8_t> out(kNonceSize + secret.size() + kTagSize);
    // GCM must not see the same nonce twice under one key, so each call draws a new one.
    if (RAND_bytes(out.data(), kNonceSize) != 1) {
        error = "no random bytes for a nonce";
        return -1;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string aad = Aad(accessKey);
    int len = 0;
    // The update with a null output feeds in the associated data and has to come before the text.
    // GCM adds no padding, so the cipher text is as long as the secret and the tag starts right
    // behind it; the tag can be fetched only after the final call.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_, out.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                                reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len,
                                reinterpret_cast<const unsigned char*>(secret.data()),
                                static_cast<int>(secret.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                                  out.data() + kNonceSize + secret.size()) == 1;
    if (!ok) {
        error = "AES-256-GCM encryption failed";
        return -1;
    }
    sealed = kSealedPrefix + Base64(out);
    return 0;
}

int SecretBox::Open(const std::string& sealed, const std::string& accessKey, std::string& secret,
                    std::string& error) const {
    if (!hasKey_) {
        error = "no store key";
        return -1;
    }
    std::vector<uint8_t> in;
    if (!IsSealed(sealed) || !Unbase64(sealed.substr(std::strlen(kSealedPrefix)), in) ||
        in.size() < kNonceSize + kTagSize) {
        error = "sealed secret is damaged";
        return -1;
    }
    size_t textSize = in.size() - kNonceSize - kTagSize;
    std::string plain(textSize, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string aad = Aad(accessKey);
    int len = 0;
    // The tag has to be set before the final call, which is where it is checked. Until then plain
    // holds unverified text, so a failure wipes it and leaves the caller's secret unchanged.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_, in.data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                                reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                in.data() + kNonceSize, static_cast<int>(textSize)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                                  in.data() + kNonceSize + textSize) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                                  &len) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        error = "sealed secret does not open with this store key";
        return -1;
    }
    secret = std::move(plain);
    return 0;
}

void SecretBox::Clear() {
    OPENSSL_cleanse(key_, sizeof(key_));
    hasKey_ = false;
}

}  // namespace local_store
