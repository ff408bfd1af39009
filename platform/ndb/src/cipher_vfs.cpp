// The cipher VFS: a thin layer over SQLite's default VFS that seals database pages and the rollback
// journal's page images with AES-256-GCM.
//
// Layout of a sealed 4096-byte page (the database reserves 32 bytes at the end of every page for it):
//
//   0             16                                   4064        4076       4092   4096
//   +-------------+------------------------------------+-----------+----------+------+
//   | salt (p. 1) |  ciphertext                        | nonce(12) | tag(16)  | 0000 |
//   | or cipher-  |                                    |           |          |      |
//   | text        |                                    |           |          |      |
//   +-------------+------------------------------------+-----------+----------+------+
//
// Page 1 keeps the key-derivation salt in its first 16 bytes, where a plain file has
// "SQLite format 3\0"; those bytes are given back to SQLite as the magic text. The authenticated data is
// the page number for database pages and the file offset for journal page images, so a page moved to
// another place does not open.
#include "ndb/cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kPageSize = 4096;
constexpr int kReserve = 32;
constexpr int kSaltLen = 16;
constexpr int kNonceLen = 12;
constexpr int kTagLen = 16;
constexpr int kSealedEnd = kPageSize - kReserve;  // first byte of the reserved area
constexpr int kIterations = 100000;
constexpr int kJournalFieldMax = 512;  // the largest read of a journal that is not a page image
constexpr char kVfsName[] = "ndb-cipher";
constexpr unsigned char kMagic[kSaltLen] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', 0};

struct KeyState {
  unsigned char key[32];
  unsigned char salt[kSaltLen];
};

enum class FileKind { kMainDb, kJournal, kOther };

struct CipherFile {
  sqlite3_file base;  // must stay first: SQLite sees this
  sqlite3_file* real;
  FileKind kind;
  std::string* name;  // main database path (for the key registry); owned
  std::shared_ptr<KeyState>* key;  // empty when the file is plain; owned
};

sqlite3_vfs* g_real_vfs = nullptr;
sqlite3_vfs g_vfs;
std::once_flag g_register_once;
int g_register_rc = SQLITE_ERROR;

// Keys of open main databases by path, so that their journals find them.
std::mutex g_registry_mutex;
std::map<std::string, std::shared_ptr<KeyState>>& Registry() {
  static auto* registry = new std::map<std::string, std::shared_ptr<KeyState>>;
  return *registry;
}

std::shared_ptr<KeyState> LookUpKey(const std::string& db_path) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = Registry().find(db_path);
  return it == Registry().end() ? nullptr : it->second;
}

std::shared_ptr<KeyState> DeriveKey(const void* pass, int pass_len, const unsigned char* salt) {
  auto state = std::make_shared<KeyState>();
  std::memcpy(state->salt, salt, kSaltLen);
  if (PKCS5_PBKDF2_HMAC(static_cast<const char*>(pass), pass_len, salt, kSaltLen, kIterations,
                        EVP_sha256(), sizeof(state->key), state->key) != 1) {
    return nullptr;
  }
  return state;
}

void Aad(unsigned char out[9], bool journal, sqlite3_int64 where) {
  out[0] = journal ? 'J' : 'P';
  for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<unsigned char>(where >> (56 - 8 * i));
}

// Seals the plain page `in` into `out`. `skip` leading bytes are left out of the ciphertext (page 1:
// the salt goes there instead).
bool SealPage(const KeyState& k, const unsigned char* in, unsigned char* out, int skip, bool journal,
              sqlite3_int64 where) {
  unsigned char* nonce = out + kSealedEnd;
  unsigned char* tag = nonce + kNonceLen;
  if (RAND_bytes(nonce, kNonceLen) != 1) return false;
  unsigned char aad[9];
  Aad(aad, journal, where);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int len = 0;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, k.key, nonce) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, aad, sizeof(aad)) == 1 &&
            EVP_EncryptUpdate(ctx, out + skip, &len, in + skip, kSealedEnd - skip) == 1 &&
            EVP_EncryptFinal_ex(ctx, out + skip + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  std::memset(out + kSealedEnd + kNonceLen + kTagLen, 0, kReserve - kNonceLen - kTagLen);
  return ok;
}

bool OpenPage(const KeyState& k, const unsigned char* in, unsigned char* out, int skip, bool journal,
              sqlite3_int64 where) {
  const unsigned char* nonce = in + kSealedEnd;
  unsigned char tag[kTagLen];
  std::memcpy(tag, nonce + kNonceLen, kTagLen);
  unsigned char aad[9];
  Aad(aad, journal, where);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, k.key, nonce) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, aad, sizeof(aad)) == 1 &&
            EVP_DecryptUpdate(ctx, out + skip, &len, in + skip, kSealedEnd - skip) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx, out + skip + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  std::memset(out + kSealedEnd, 0, kReserve);
  return ok;
}

CipherFile* Cf(sqlite3_file* f) { return reinterpret_cast<CipherFile*>(f); }
std::shared_ptr<KeyState> KeyOf(sqlite3_file* f) { return *Cf(f)->key; }
sqlite3_file* Real(sqlite3_file* f) { return Cf(f)->real; }

// Reads database page `pgno` (1-based) and opens it into `out` (kPageSize bytes). A page past the end
// reads as zeros with SQLITE_IOERR_SHORT_READ, as SQLite expects.
int ReadMainPage(sqlite3_file* f, const KeyState& k, sqlite3_int64 pgno, unsigned char* out) {
  unsigned char raw[kPageSize];
  int rc = Real(f)->pMethods->xRead(Real(f), raw, kPageSize, (pgno - 1) * kPageSize);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    std::memset(out, 0, kPageSize);
    return rc;
  }
  if (rc != SQLITE_OK) return rc;
  int skip = pgno == 1 ? kSaltLen : 0;
  if (!OpenPage(k, raw, out, skip, false, pgno)) {
    // Page 1 under a wrong key, or a plain file given a key: hand SQLite a page without the database
    // header, so that it answers SQLITE_NOTADB.
    if (pgno == 1) {
      std::memcpy(out, raw, kPageSize);
      std::memset(out, 0, kSaltLen);
      return SQLITE_OK;
    }
    return SQLITE_IOERR_DATA;
  }
  if (pgno == 1) std::memcpy(out, kMagic, kSaltLen);
  return SQLITE_OK;
}

int WriteMainPage(sqlite3_file* f, const KeyState& k, sqlite3_int64 pgno, const unsigned char* plain) {
  if (pgno == 1) {
    // The layout needs 4096-byte pages with at least the sealed area reserved at their end.
    int page_size = (plain[16] << 8) | plain[17];
    if (page_size == 1) page_size = 65536;
    if (page_size != kPageSize || plain[20] < kReserve) return SQLITE_IOERR_WRITE;
  }
  unsigned char sealed[kPageSize];
  int skip = pgno == 1 ? kSaltLen : 0;
  if (!SealPage(k, plain, sealed, skip, false, pgno)) return SQLITE_IOERR_WRITE;
  if (pgno == 1) std::memcpy(sealed, k.salt, kSaltLen);
  return Real(f)->pMethods->xWrite(Real(f), sealed, kPageSize, (pgno - 1) * kPageSize);
}

int xClose(sqlite3_file* f) {
  CipherFile* cf = Cf(f);
  int rc = cf->real->pMethods ? cf->real->pMethods->xClose(cf->real) : SQLITE_OK;
  if (cf->kind == FileKind::kMainDb && *cf->key) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = Registry().find(*cf->name);
    if (it != Registry().end() && it->second == *cf->key) Registry().erase(it);
  }
  delete cf->name;
  delete cf->key;
  cf->name = nullptr;
  cf->key = nullptr;
  return rc;
}

int xRead(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  CipherFile* cf = Cf(f);
  auto k = KeyOf(f);
  if (!k || cf->kind == FileKind::kOther) return cf->real->pMethods->xRead(cf->real, buf, amt, off);
  if (cf->kind == FileKind::kJournal) {
    // Headers, page numbers and checksums are small reads. A page image of another size was not
    // written under the key (a plain journal of 8192-byte pages, say), and one that does not open
    // was sealed under another key or forged: either is refused as a file that is not this
    // database's, never played back into it.
    if (amt <= kJournalFieldMax) return cf->real->pMethods->xRead(cf->real, buf, amt, off);
    if (amt != kPageSize) return SQLITE_NOTADB;
    unsigned char raw[kPageSize];
    int rc = cf->real->pMethods->xRead(cf->real, raw, kPageSize, off);
    if (rc != SQLITE_OK) {
      if (rc == SQLITE_IOERR_SHORT_READ) std::memset(buf, 0, amt);
      return rc;
    }
    return OpenPage(*k, raw, static_cast<unsigned char*>(buf), 0, true, off) ? SQLITE_OK : SQLITE_NOTADB;
  }
  // Main database: any range, page by page.
  auto* dst = static_cast<unsigned char*>(buf);
  int result = SQLITE_OK;
  while (amt > 0) {
    sqlite3_int64 pgno = off / kPageSize + 1;
    int in_page = static_cast<int>(off % kPageSize);
    int n = std::min(amt, kPageSize - in_page);
    unsigned char page[kPageSize];
    int rc = ReadMainPage(f, *k, pgno, page);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    if (rc == SQLITE_IOERR_SHORT_READ) result = rc;
    std::memcpy(dst, page + in_page, n);
    dst += n;
    off += n;
    amt -= n;
  }
  return result;
}

int xWrite(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  CipherFile* cf = Cf(f);
  auto k = KeyOf(f);
  if (!k || cf->kind == FileKind::kOther) return cf->real->pMethods->xWrite(cf->real, buf, amt, off);
  if (cf->kind == FileKind::kJournal) {
    // Page images are written whole; headers, page numbers and checksums pass as they are.
    if (amt != kPageSize) return cf->real->pMethods->xWrite(cf->real, buf, amt, off);
    unsigned char sealed[kPageSize];
    if (!SealPage(*k, static_cast<const unsigned char*>(buf), sealed, 0, true, off)) {
      return SQLITE_IOERR_WRITE;
    }
    return cf->real->pMethods->xWrite(cf->real, sealed, kPageSize, off);
  }
  auto* src = static_cast<const unsigned char*>(buf);
  while (amt > 0) {
    sqlite3_int64 pgno = off / kPageSize + 1;
    int in_page = static_cast<int>(off % kPageSize);
    int n = std::min(amt, kPageSize - in_page);
    unsigned char page[kPageSize];
    if (n == kPageSize) {
      std::memcpy(page, src, kPageSize);
    } else {
      int rc = ReadMainPage(f, *k, pgno, page);
      if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
      std::memcpy(page + in_page, src, n);
    }
    int rc = WriteMainPage(f, *k, pgno, page);
    if (rc != SQLITE_OK) return rc;
    src += n;
    off += n;
    amt -= n;
  }
  return SQLITE_OK;
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
int xSync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int xLock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int xUnlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int xCheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
  CipherFile* cf = Cf(f);
  if (op == SQLITE_FCNTL_PRAGMA && cf->kind == FileKind::kMainDb && cf->key && *cf->key) {
    // "PRAGMA journal_mode=WAL" would mark the header for a log this file cannot have (its pages
    // would be in the clear); in exclusive locking mode SQLite would even accept it and the file
    // would never open again. The change is refused; the rollback journal stays.
    auto** args = static_cast<char**>(arg);
    if (args[1] && args[2] && sqlite3_stricmp(args[1], "journal_mode") == 0 && sqlite3_stricmp(args[2], "wal") == 0) {
      args[0] = sqlite3_mprintf("a sealed database keeps its rollback journal");
      return SQLITE_ERROR;
    }
  }
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
// A small sector keeps the journal's header writes apart from its whole-page writes.
int xSectorSize(sqlite3_file*) { return 512; }
int xDeviceCharacteristics(sqlite3_file* f) {
  int caps = Real(f)->pMethods->xDeviceCharacteristics(Real(f));
  return caps & ~(SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K |
                  SQLITE_IOCAP_ATOMIC2K | SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_ATOMIC8K |
                  SQLITE_IOCAP_ATOMIC16K | SQLITE_IOCAP_ATOMIC32K | SQLITE_IOCAP_ATOMIC64K |
                  SQLITE_IOCAP_BATCH_ATOMIC);
}

// Version 1: no shared-memory calls, so SQLite keeps to the rollback journal.
const sqlite3_io_methods kMethods = {
    1,         xClose,       xRead,        xWrite,     xTruncate,
    xSync,     xFileSize,    xLock,        xUnlock,    xCheckReservedLock,
    xFileControl, xSectorSize, xDeviceCharacteristics,
    nullptr,   nullptr,      nullptr,      nullptr,    nullptr,
    nullptr};

uint32_t Be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A journal left behind (a hot journal) is checked before SQLite reads any of it: SQLite cuts the
// database back to the size its header names before it reads the first page image, so a journal
// the key does not open must be refused at the door. Its page size must be ours and every page
// image of its first segment must open under the key and name a page within the header's page
// count (a transaction journals only pages the file had when it began, so a lower count is not the
// journal's own and would cut pages off the file). A first segment without any page image (SQLite
// reads a record count of 0 in a hot journal as none) must leave the database at its size: the
// file is written only after its pages were journaled and counted. Otherwise SQLITE_NOTADB. An
// empty journal, or one whose header is zeroed or names a sector size SQLite stops at (no
// transaction to undo), passes. dbPath: the database's file.
int CheckJournal(sqlite3_file* real, const KeyState& k, const char* dbPath) {
  static const unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  sqlite3_int64 size = 0;
  int rc = real->pMethods->xFileSize(real, &size);
  if (rc != SQLITE_OK) return rc;
  if (size < 28) return SQLITE_OK;
  unsigned char header[28];
  rc = real->pMethods->xRead(real, header, sizeof header, 0);
  if (rc != SQLITE_OK) return rc;
  if (std::memcmp(header, kJournalMagic, sizeof kJournalMagic) != 0) return SQLITE_OK;
  uint32_t records = Be32(header + 8), db_pages = Be32(header + 16), sector = Be32(header + 20),
           page_size = Be32(header + 24);
  if (page_size != kPageSize) return SQLITE_NOTADB;
  // SQLite takes any power of two from 32 to 65536 as the header's sector size and stops at any
  // other; the page images start one sector in.
  if (sector < 32 || sector > 65536 || (sector & (sector - 1)) != 0) return SQLITE_OK;
  constexpr sqlite3_int64 kRecord = 4 + kPageSize + 4;
  // 0xffffffff: a journal written without syncs, whose images run to its end. SQLite stops at the
  // first image the file does not hold whole.
  sqlite3_int64 available = size > sector ? (size - sector) / kRecord : 0;
  if (records == 0xffffffffu || records > available) records = static_cast<uint32_t>(available);
  if (records == 0) {
    struct stat st {};
    if (dbPath && stat(dbPath, &st) == 0 && st.st_size / kPageSize != db_pages) return SQLITE_NOTADB;
    return SQLITE_OK;
  }
  // Each record: page number (4, big-endian), page image (kPageSize), checksum (4).
  unsigned char raw[kPageSize], plain[kPageSize], pgno_bytes[4];
  for (uint32_t i = 0; i < records; ++i) {
    const sqlite3_int64 at = sector + i * kRecord;
    rc = real->pMethods->xRead(real, pgno_bytes, sizeof pgno_bytes, at);
    if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
    const sqlite3_int64 off = at + 4;
    rc = real->pMethods->xRead(real, raw, kPageSize, off);
    if (rc != SQLITE_OK) return rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
    if (!OpenPage(k, raw, plain, 0, true, off)) return SQLITE_NOTADB;
    const uint32_t pgno = Be32(pgno_bytes);
    if (pgno == 0) break;  // SQLite ends the playback here
    if (pgno > db_pages) return SQLITE_NOTADB;
  }
  return SQLITE_OK;
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  CipherFile* cf = Cf(file);
  cf->base.pMethods = nullptr;
  cf->real = reinterpret_cast<sqlite3_file*>(cf + 1);
  cf->name = nullptr;
  cf->key = nullptr;
  std::shared_ptr<KeyState> key;
  FileKind kind = FileKind::kOther;
  if (flags & SQLITE_OPEN_MAIN_DB) {
    kind = FileKind::kMainDb;
  } else if ((flags & SQLITE_OPEN_MAIN_JOURNAL) && name) {
    kind = FileKind::kJournal;
    key = LookUpKey(sqlite3_filename_database(name));
  } else if ((flags & SQLITE_OPEN_WAL) && name && LookUpKey(sqlite3_filename_database(name))) {
    return SQLITE_CANTOPEN;  // a write-ahead log would hold pages in the clear
  }
  int rc = g_real_vfs->xOpen(g_real_vfs, name, cf->real, flags, out_flags);
  if (rc != SQLITE_OK) return rc;
  if (kind == FileKind::kJournal && key) {
    rc = CheckJournal(cf->real, *key, sqlite3_filename_database(name));
    if (rc != SQLITE_OK) {
      cf->real->pMethods->xClose(cf->real);
      return rc;
    }
  }
  cf->kind = kind;
  cf->name = new std::string(name ? name : "");
  cf->key = new std::shared_ptr<KeyState>(std::move(key));
  cf->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int xDelete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_real_vfs->xDelete(g_real_vfs, name, sync_dir);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real_vfs->xAccess(g_real_vfs, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real_vfs->xFullPathname(g_real_vfs, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return g_real_vfs->xDlOpen(g_real_vfs, name); }
void xDlError(sqlite3_vfs*, int n, char* out) { g_real_vfs->xDlError(g_real_vfs, n, out); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
  return g_real_vfs->xDlSym(g_real_vfs, h, sym);
}
void xDlClose(sqlite3_vfs*, void* h) { g_real_vfs->xDlClose(g_real_vfs, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return g_real_vfs->xRandomness(g_real_vfs, n, out); }
int xSleep(sqlite3_vfs*, int us) { return g_real_vfs->xSleep(g_real_vfs, us); }
int xCurrentTime(sqlite3_vfs*, double* out) { return g_real_vfs->xCurrentTime(g_real_vfs, out); }
int xGetLastError(sqlite3_vfs*, int n, char* out) {
  return g_real_vfs->xGetLastError ? g_real_vfs->xGetLastError(g_real_vfs, n, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real_vfs->xCurrentTimeInt64(g_real_vfs, out);
}

// The cipher file of db's main database, or null when it was opened through another VFS.
CipherFile* MainFile(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      file->pMethods != &kMethods) {
    return nullptr;
  }
  CipherFile* cf = Cf(file);
  return cf->kind == FileKind::kMainDb ? cf : nullptr;
}

void Publish(CipherFile* cf, const std::shared_ptr<KeyState>& key) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  if (*cf->key) {
    auto it = Registry().find(*cf->name);
    if (it != Registry().end() && it->second == *cf->key) Registry().erase(it);
  }
  *cf->key = key;
  if (key) Registry()[*cf->name] = key;
}

// The salt of an existing sealed file, or a fresh one for an empty file.
bool SaltFor(CipherFile* cf, unsigned char salt[kSaltLen]) {
  sqlite3_int64 size = 0;
  if (cf->real->pMethods->xFileSize(cf->real, &size) != SQLITE_OK) return false;
  if (size >= kSaltLen) {
    return cf->real->pMethods->xRead(cf->real, salt, kSaltLen, 0) == SQLITE_OK;
  }
  return RAND_bytes(salt, kSaltLen) == 1;
}

}  // namespace

extern "C" int ndb_cipher_register(void) {
  std::call_once(g_register_once, [] {
    g_real_vfs = sqlite3_vfs_find(nullptr);
    if (!g_real_vfs) return;
    std::memset(&g_vfs, 0, sizeof(g_vfs));
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = static_cast<int>(sizeof(CipherFile)) + g_real_vfs->szOsFile;
    g_vfs.mxPathname = g_real_vfs->mxPathname;
    g_vfs.zName = kVfsName;
    g_vfs.xOpen = xOpen;
    g_vfs.xDelete = xDelete;
    g_vfs.xAccess = xAccess;
    g_vfs.xFullPathname = xFullPathname;
    g_vfs.xDlOpen = xDlOpen;
    g_vfs.xDlError = xDlError;
    g_vfs.xDlSym = xDlSym;
    g_vfs.xDlClose = xDlClose;
    g_vfs.xRandomness = xRandomness;
    g_vfs.xSleep = xSleep;
    g_vfs.xCurrentTime = xCurrentTime;
    g_vfs.xGetLastError = xGetLastError;
    g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    g_register_rc = sqlite3_vfs_register(&g_vfs, 1);
  });
  return g_register_rc;
}

extern "C" int sqlite3_key(sqlite3* db, const void* pKey, int nKey) {
  if (!db) return SQLITE_MISUSE;
  CipherFile* cf = MainFile(db);
  if (!cf) return SQLITE_ERROR;
  if (!pKey || nKey <= 0) {
    Publish(cf, nullptr);
    return SQLITE_OK;
  }
  unsigned char salt[kSaltLen];
  if (!SaltFor(cf, salt)) return SQLITE_IOERR;
  auto key = DeriveKey(pKey, nKey, salt);
  if (!key) return SQLITE_ERROR;
  Publish(cf, key);
  // A new file gets room for the seal in every page; temporary tables and statement journals stay in
  // memory, where no page is written to disk in the clear.
  int reserve = kReserve;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
  sqlite3_exec(db, "PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

extern "C" int sqlite3_rekey(sqlite3* db, const void* pKey, int nKey) {
  if (!db) return SQLITE_MISUSE;
  CipherFile* cf = MainFile(db);
  if (!cf) return SQLITE_ERROR;
  std::shared_ptr<KeyState> old_key = *cf->key;
  std::shared_ptr<KeyState> new_key;
  if (pKey && nKey > 0) {
    if (old_key) {
      auto same = DeriveKey(pKey, nKey, old_key->salt);
      if (same && std::memcmp(same->key, old_key->key, sizeof(same->key)) == 0) return SQLITE_OK;
    }
    unsigned char salt[kSaltLen];
    if (RAND_bytes(salt, kSaltLen) != 1) return SQLITE_ERROR;
    new_key = DeriveKey(pKey, nKey, salt);
    if (!new_key) return SQLITE_ERROR;
  } else if (!old_key) {
    return SQLITE_OK;
  }
  // The exclusive transaction keeps every other connection out while pages change their seal.
  int rc = sqlite3_exec(db, "BEGIN EXCLUSIVE; SELECT count(*) FROM sqlite_master;", nullptr, nullptr,
                        nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return rc;
  }
  sqlite3_int64 size = 0;
  rc = cf->real->pMethods->xFileSize(cf->real, &size);
  sqlite3_int64 pages = size / kPageSize;
  std::vector<unsigned char> page(kPageSize);
  if (rc == SQLITE_OK && pages > 0) {
    // A plain file can only be sealed when its pages already reserve the room for the seal.
    rc = old_key ? ReadMainPage(&cf->base, *old_key, 1, page.data())
                 : cf->real->pMethods->xRead(cf->real, page.data(), kPageSize, 0);
    if (rc == SQLITE_OK && page[20] < kReserve) rc = SQLITE_ERROR;
  }
  for (sqlite3_int64 pgno = 1; rc == SQLITE_OK && pgno <= pages; ++pgno) {
    rc = old_key ? ReadMainPage(&cf->base, *old_key, pgno, page.data())
                 : cf->real->pMethods->xRead(cf->real, page.data(), kPageSize, (pgno - 1) * kPageSize);
    if (rc != SQLITE_OK) break;
    if (new_key) {
      rc = WriteMainPage(&cf->base, *new_key, pgno, page.data());
    } else {
      rc = cf->real->pMethods->xWrite(cf->real, page.data(), kPageSize, (pgno - 1) * kPageSize);
    }
  }
  if (rc == SQLITE_OK) rc = cf->real->pMethods->xSync(cf->real, SQLITE_SYNC_NORMAL);
  if (rc == SQLITE_OK) Publish(cf, new_key);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  return rc;
}
