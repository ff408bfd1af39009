// The store over one SQLite connection with a fixed set of prepared statements.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "local_store/local_store_interface.h"
#include "secret_box.h"
#include "sql_stmt.h"

namespace local_store {

// Keeps a small set of records, one key pair and a session cache in a single SQLite connection,
// using statements prepared once and reused. An atomic state guards the life cycle: Init moves it
// from closed through opening to open, Close moves it back, and the operations return -1 unless it
// is open. Init settles the schema through the private version methods before it fills the
// operation list, which the operations then address by number. Secrets pass through secrets_ on
// their way to and from the key table.
class CDatabase final : public ILocalStore, public std::enable_shared_from_this<CDatabase> {
public:
    CDatabase();
    ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    int Init(const char* path) override;
    void Close() override;

    int SelectMessageCollectKey(std::string& accessKey, std::string& secretKey) override;
    int InsertMessageCollectKey(const char* accessKey, int32_t accessKeyLength,
                                const char* secretKey, int32_t secretKeyLength) override;
    int DeleteMessageCollectKey() override;
    // Inserts that return a new id report success as 1, while InsertMessageCollectKey and
    // InsertSessionCache report it as 0.
    int InsertStartRecode(int32_t* outId, const char* sdkVersion, int32_t sdkVersionLength,
                          const char* sdkType, int32_t sdkTypeLength, int64_t startTime) override;
    int SelectStartRecode(int32_t id, std::string& sdkVersion, std::string& sdkType,
                          int64_t& startTime) override;
    int DeleteStartRecode(int32_t id) override;
    int DeleteAllStartRecode() override;
    int InsertCoreRecode(CoreRecode& record) override;
    int SelectAllCoreRecode(std::vector<CoreRecode>& out) override;
    int DeleteCoreRecode(int32_t id) override;
    int InsertInstanceInfo(InstanceInfo& record) override;
    int SelectInstanceInfoWithStartRecodeId(int32_t startRecodeId,
                                            std::vector<InstanceInfo>& out) override;
    int UpdataInstanceSessionId(int32_t id, const char* sessionId, int32_t length) override;
    int UpdataInstanceProtocolType(int32_t id, const char* protocolType, int32_t length) override;
    int DeleteInstanceInfo(int32_t id) override;
    int DeleteSessionCache(int64_t now) override;
    int DeleteSessionCacheWithKey(const char* key) override;
    int InsertSessionCache(const char* key, const char* value, int64_t expireTime) override;
    int SelectSessionCache(const char* key, int64_t now, std::string& value) override;
    int DeleteAllSessionCache() override;

    // Path of the key file that seals the statistics secret of the store at storePath.
    static std::string KeyFilePath(const std::string& storePath);

private:
    // A failed Init goes from kOpening straight back to kClosed.
    enum State : int32_t { kClosed = 0, kOpening = 1, kOpen = 2, kClosing = 3 };
    using StmtList = std::vector<std::shared_ptr<SqlStmt>>;

    bool IsOpen() const { return state_.load() == kOpen; }
    // No bounds check: the list is filled only while the store is open, so test IsOpen first.
    SqlStmt& Op(int index) { return *opStmts_[static_cast<size_t>(index)]; }

    int ExecSql(const char* func, const char* sql);
    int CreateTable();
    int InitStmt(StmtList& list, const char* const* sqls, size_t count);
    // Needs versionStmts_ prepared, and must finish before opStmts_ is.
    int CheckAndUpdateDb();
    int SelectDbVersion(int32_t& id, std::string& version);
    int InsertDbVersion();
    int UpdateDbVersion(int32_t id);
    int VersionCompare(const std::string& a, const std::string& b);
    int VersionChangeDb(const std::string& stored);
    int ReCreateTable();
    // Seals secrets that an older store kept in plain text.
    void SealPlainSecrets();
    // Closes the connection and releases both statement lists.
    void Release();

    // Order matches kVersionSql.
    StmtList versionStmts_;
    // Order matches kOpSql and the Op enum.
    StmtList opStmts_;
    // Changed by compare-and-exchange in Init and Close, so two threads cannot both open or both
    // close the connection.
    std::atomic<int32_t> state_{kClosed};
    // Owned here; null except between opening and Release.
    sqlite3* db_ = nullptr;
    SecretBox secrets_;  // written by Init and Close only
};

}  // namespace local_store
