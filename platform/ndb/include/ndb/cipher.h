// Page encryption for SQLite files.
//
// Every database opened while the cipher VFS is the default (it becomes the default the first time
// ndb_cipher_register() runs; ndb::SQLiteDB does that) is plain until a key is set on it with
// sqlite3_key(). From then on each 4096-byte page is sealed with AES-256-GCM under a key derived from
// the passphrase with PBKDF2-HMAC-SHA256 and a random 16-byte salt kept in the file's first 16 bytes;
// the page number is authenticated with it, so pages cannot be swapped. The rollback journal's page
// images are sealed the same way. A wrong key, or a key given for a plain file, makes SQLite answer
// SQLITE_NOTADB on the first statement.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct sqlite3;

// Registers the cipher VFS ("ndb-cipher") as SQLite's default. Safe to call from any thread and more
// than once. Returns SQLITE_OK or an SQLite error code.
int ndb_cipher_register(void);

// Sets the key of the main database of db (opened through the cipher VFS, before its first statement).
// An empty key (nKey <= 0) leaves the file plain. Returns SQLITE_OK, or SQLITE_MISUSE/SQLITE_ERROR when
// the file was not opened through the cipher VFS.
int sqlite3_key(sqlite3* db, const void* pKey, int nKey);

// Re-seals every page of the main database under a new key (a new salt too); an empty key makes the
// file plain again. The same key is a no-op. Holds an exclusive lock while it runs.
int sqlite3_rekey(sqlite3* db, const void* pKey, int nKey);

#ifdef __cplusplus
}
#endif
