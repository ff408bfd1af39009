// A small wrapper of one SQLite connection and its prepared statements.
//
// Neither class is safe for concurrent use on its own; callers keep one lock around a connection and
// the statements made from it (the connection is also opened in SQLite's serialized mode when the
// caller asks for SQLITE_OPEN_FULLMUTEX). Statements must be finalized (or destroyed) before the
// connection is closed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ndb {

class SQLiteStatement {
 public:
  SQLiteStatement() = default;
  ~SQLiteStatement();
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;
  SQLiteStatement(SQLiteStatement&& other) noexcept;
  SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;

  bool IsValid() const { return stmt_ != nullptr; }
  void Finalize();

  // Steps once: SQLITE_ROW, SQLITE_DONE, or an error code, after which the statement is reset.
  // SQLITE_MISUSE when nothing is prepared.
  int NextRow();
  int Reset();

  // Parameters count from 1. False when the index is out of range or nothing is prepared.
  bool BindInt(int index, int value);
  bool BindInt64(int index, int64_t value);
  bool BindText(int index, std::string_view utf8);
  bool BindNull(int index);

  // Columns count from 0; a missing column or a NULL reads as 0 or "".
  int GetColumnCount() const;
  int GetIntField(int column) const;
  int64_t GetInt64Field(int column) const;
  std::string GetTextField(int column) const;

 private:
  friend class SQLiteDB;
  sqlite3_stmt* stmt_ = nullptr;
};

class SQLiteDB {
 public:
  SQLiteDB() = default;
  ~SQLiteDB();
  SQLiteDB(const SQLiteDB&) = delete;
  SQLiteDB& operator=(const SQLiteDB&) = delete;

  // Opens (creating when the flags say so) the file at a UTF-8 path, closing any earlier connection.
  // A non-empty key seals the file's pages (see ndb/cipher.h); a wrong key shows at the first
  // statement as SQLITE_NOTADB. False when the file cannot be opened.
  bool Open(const std::string& path, const std::string& key, int flags);
  void Close();
  bool IsValid() const { return db_ != nullptr; }

  // Runs one or more statements; the SQLite result code (SQLITE_MISUSE when closed).
  int Query(const char* sql);
  // Prepares one statement into `stmt` (finalizing what it held); the SQLite result code.
  int Query(SQLiteStatement& stmt, const char* sql);

  bool DoesTableExist(std::string_view table);
  bool DoesTableHasColumn(std::string_view table, std::string_view column);

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace ndb
