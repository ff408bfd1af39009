/*
 * Wraps a SQLite connection and its prepared statements so that each handle has one owner. Open
 * registers the cipher VFS, opens the file and sets the key before any statement runs; Query then
 * prepares into a caller's SQLiteStatement, which is bound, stepped with NextRow and read by
 * column. A null handle marks the closed or unprepared state and is tested before SQLite is
 * called.
 */
#include "ndb/sqlite_db.h"

#include <sqlite3.h>

#include <utility>

#include "ndb/cipher.h"

namespace ndb {

SQLiteStatement::~SQLiteStatement() { Finalize(); }

SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)) {}

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept {
  // Without this test, self-assignment would finalize the statement it is meant to keep.
  if (this != &other) {
    Finalize();
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

void SQLiteStatement::Finalize() {
  if (stmt_) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

int SQLiteStatement::NextRow() {
  if (!stmt_) return SQLITE_MISUSE;
  int rc = sqlite3_step(stmt_);
  // The reset lets the statement run again after a failure; the caller still gets the step's own
  // code.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) sqlite3_reset(stmt_);
  return rc;
}

int SQLiteStatement::Reset() { return stmt_ ? sqlite3_reset(stmt_) : SQLITE_MISUSE; }

bool SQLiteStatement::BindInt(int index, int value) {
  return stmt_ && sqlite3_bind_int(stmt_, index, value) == SQLITE_OK;
}

bool SQLiteStatement::BindInt64(int index, int64_t value) {
  return stmt_ && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool SQLiteStatement::BindText(int index, std::string_view utf8) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
  return stmt_ && sqlite3_bind_text64(stmt_, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT,
                                      SQLITE_UTF8) == SQLITE_OK;
}

bool SQLiteStatement::BindNull(int index) {
  return stmt_ && sqlite3_bind_null(stmt_, index) == SQLITE_OK;
}

int SQLiteStatement::GetColumnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

int SQLiteStatement::GetIntField(int column) const {
  // SQLite leaves an out-of-range column undefined; with 2 columns, 0 and 1 pass and 2 gives 0.
  if (!stmt_ || column < 0 || column >= sqlite3_column_count(stmt_)) return 0;
  return sqlite3_column_int(stmt_, column);
}

int64_t SQLiteStatement::GetInt64Field(int column) const {
  if (!stmt_ || column < 0 || column >= sqlite3_column_count(stmt_)) return 0;
  return sqlite3_column_int64(stmt_, column);
}

std::string SQLiteStatement::GetTextField(int column) const {
  if (!stmt_ || column < 0 || column >= sqlite3_column_count(stmt_)) return {};
  // The text is fetched before its byte count, since this call may convert the value to UTF-8 and
  // change its length.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

SQLiteDB::~SQLiteDB() { Close(); }

bool SQLiteDB::Open(const std::string& path, const std::string& key, int flags) {
  Close();
  // Must precede the open, whose null VFS name selects the default VFS.
  if (ndb_cipher_register() != SQLITE_OK) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it still has to be closed.
    sqlite3_close_v2(db);
    return false;
  }
  if (!key.empty()) {
    int n = static_cast<int>(key.size());
    if (sqlite3_key(db, key.data(), n) != SQLITE_OK && sqlite3_rekey(db, key.data(), n) != SQLITE_OK) {
      sqlite3_close_v2(db);
      return false;
    }
  }
  db_ = db;
  return true;
}

void SQLiteDB::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

int SQLiteDB::Query(const char* sql) {
  if (!db_) return SQLITE_MISUSE;
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

int SQLiteDB::Query(SQLiteStatement& stmt, const char* sql) {
  // Finalized first because prepare overwrites the pointer, which would leak the old statement.
  stmt.Finalize();
  if (!db_) return SQLITE_MISUSE;
  return sqlite3_prepare_v2(db_, sql, -1, &stmt.stmt_, nullptr);
}

bool SQLiteDB::DoesTableExist(std::string_view table) {
  SQLiteStatement stmt;
  if (Query(stmt, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?;") != SQLITE_OK) {
    return false;
  }
  stmt.BindText(1, table);
  return stmt.NextRow() == SQLITE_ROW;
}

bool SQLiteDB::DoesTableHasColumn(std::string_view table, std::string_view column) {
  // The table name is bound, never pasted into the statement.
  SQLiteStatement stmt;
  if (Query(stmt, "SELECT name FROM pragma_table_info(?);") != SQLITE_OK) return false;
  stmt.BindText(1, table);
  while (stmt.NextRow() == SQLITE_ROW) {
    // Compared byte for byte, so "ID" does not match "id"; an unknown table yields no rows and
    // ends in false.
    if (stmt.GetTextField(0) == column) return true;
  }
  return false;
}

}  // namespace ndb
