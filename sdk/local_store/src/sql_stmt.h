// One prepared statement of the store and the mutex that serialises its use.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace local_store {

struct SqlStmt {
    // Prepares sql on db under the mutex; a failure is logged and leaves stmt null.
    SqlStmt(sqlite3* db, const char* sql);
    // Finalises the statement under the mutex.
    ~SqlStmt();
    SqlStmt(const SqlStmt&) = delete;
    SqlStmt& operator=(const SqlStmt&) = delete;

    sqlite3_stmt* stmt = nullptr;  // guarded by mutex from the first bind to the reset
    std::mutex mutex;
    std::string sql;
};

}  // namespace local_store

namespace local_store {

// One use of a statement: locks it for the whole call, binds by parameter name, steps, and
// resets and unlocks when it goes out of scope. Every failure is logged with the calling
// operation's name and the statement's SQL.
class StmtCall {
public:
    StmtCall(SqlStmt& stmt, const char* func);
    ~StmtCall();
    StmtCall(const StmtCall&) = delete;
    StmtCall& operator=(const StmtCall&) = delete;

    // false after a logged bind failure. length < 0 means "up to the terminating zero".
    bool Text(const char* name, const char* text, int length);
    bool Int(const char* name, int value);
    bool Int64(const char* name, int64_t value);

    // SQLITE_ROW or SQLITE_DONE; -1 after a logged step failure.
    int Step();

    sqlite3_stmt* get() const { return stmt_.stmt; }

private:
    SqlStmt& stmt_;
    std::lock_guard<std::mutex> lock_;
    const char* func_;
};

// Column text as a std::string (empty for NULL).
std::string ColumnText(sqlite3_stmt* stmt, int column);

}  // namespace local_store
