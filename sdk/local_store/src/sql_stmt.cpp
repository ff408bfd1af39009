/*
 * Runs SQLite statements that are prepared once and used many times. A StmtCall holds its
 * statement's mutex for as long as it lives, so one thread's binding, stepping and column reading
 * cannot mix with another's. Callers bind, step, and read the columns while the call object still
 * exists, since its end resets the statement.
 */
#include "sql_stmt.h"

#include <cstring>

#include "store_log.h"

namespace local_store {

SqlStmt::SqlStmt(sqlite3* db, const char* text) : sql(text) {
    std::lock_guard<std::mutex> lock(mutex);
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        StoreLogError("[database]prepare sql[%s] failed:%s", sql.c_str(), sqlite3_errstr(rc));
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
}

SqlStmt::~SqlStmt() {
    std::lock_guard<std::mutex> lock(mutex);
    sqlite3_finalize(stmt);
    stmt = nullptr;
}

}  // namespace local_store

namespace local_store {

StmtCall::StmtCall(SqlStmt& stmt, const char* func) : stmt_(stmt), lock_(stmt.mutex), func_(func) {}

// The body runs before lock_ is destroyed, so the reset still happens under the mutex.
StmtCall::~StmtCall() {
    // Bindings stay in place; every call binds all parameters again before it steps.
    sqlite3_reset(stmt_.stmt);
}

// With SQLITE_STATIC SQLite keeps the pointer and makes no copy, so text must stay valid until the
// last step. An unknown name gives index 0, which the bind refuses.
bool StmtCall::Text(const char* name, const char* text, int length) {
    int rc = sqlite3_bind_text(stmt_.stmt, sqlite3_bind_parameter_index(stmt_.stmt, name), text,
                               length, SQLITE_STATIC);
    if (rc != SQLITE_OK) {
        StoreLogError("[database]%s sqlite3_bind_text with sql[%s] at[%s] failed:%s", func_,
                      stmt_.sql.c_str(), name, sqlite3_errstr(rc));
        return false;
    }
    return true;
}

bool StmtCall::Int(const char* name, int value) {
    int rc = sqlite3_bind_int(stmt_.stmt, sqlite3_bind_parameter_index(stmt_.stmt, name), value);
    if (rc != SQLITE_OK) {
        StoreLogError("[database]%s sqlite3_bind_int with sql[%s] at[%s] failed:%s", func_,
                      stmt_.sql.c_str(), name, sqlite3_errstr(rc));
        return false;
    }
    return true;
}

bool StmtCall::Int64(const char* name, int64_t value) {
    int rc = sqlite3_bind_int64(stmt_.stmt, sqlite3_bind_parameter_index(stmt_.stmt, name),
                                static_cast<sqlite3_int64>(value));
    if (rc != SQLITE_OK) {
        StoreLogError("[database]%s sqlite3_bind_int64 with sql[%s] at[%s] failed:%s", func_,
                      stmt_.sql.c_str(), name, sqlite3_errstr(rc));
        return false;
    }
    return true;
}

int StmtCall::Step() {
    int rc = sqlite3_step(stmt_.stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        return rc;
    }
    StoreLogError("[database]%s sqlite3_step with sql[%s] failed:%s", func_, stmt_.sql.c_str(),
                  sqlite3_errstr(rc));
    return -1;
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (text == nullptr) {
        return {};
    }
    // The byte count is asked for after the text, so it refers to the UTF-8 form, and zeros inside
    // the text are kept.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

}  // namespace local_store
