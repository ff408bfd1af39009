// The SDK's small persistent store: the statistics key pair, one record per SDK start, crash
// records, the phone instances of a start and a cache of session answers with an expiry time.
//
// Result convention: writes return 0 on success and -1 on failure; single-row reads and inserts
// with RETURNING return 1 when a row was read or stored, 0 when there was none, -1 on failure; list
// reads return the number of rows appended (the list is not cleared first), or -1. Every
// operation but Init and Close returns -1 without a log line while the store is not open.
// Texts are UTF-8. Times are milliseconds since 1970-01-01 UTC. Any thread may call any
// operation; Close must not run while other calls on the same store are in progress.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "local_store/local_store_export.h"

namespace local_store {

// One crash record.
struct CoreRecode {
    int32_t id = 0;  // filled by the store
    std::string dump_file_path;
    std::string log_file_path;
    int32_t start_recode_id = 0;
    int64_t create_time = 0;
};

// One phone instance played during a start.
struct InstanceInfo {
    int32_t id = 0;  // filled by the store
    std::string instance_no;
    std::string session_id;
    int32_t business_type = 0;
    std::string protocol_type;
    int32_t start_recode_id = 0;
    int64_t create_time = 0;
};

class LOCAL_STORE_EXPORT ILocalStore {
public:
    // The process-wide store, opened once on the file "zrdata" in the logger's folder; expired
    // session-cache rows are removed when it opens. Every call returns the same object; when the
    // file cannot be opened the store stays closed and its operations return -1.
    static std::shared_ptr<ILocalStore> GetDbInstance();
    // A new, unopened store; its owner calls Init and Close.
    static std::shared_ptr<ILocalStore> CreateLocalStore();

    // Opens (creating when missing) the store file at path and brings its schema to the current
    // version. 0 opened; -1 for a null path, a store not closed, or a failed step.
    virtual int Init(const char* path) = 0;
    // Closes an open store; it may be opened again.
    virtual void Close() = 0;

    // Statistics key pair: 1 read (both texts assigned), 0 no row.
    virtual int SelectMessageCollectKey(std::string& accessKey, std::string& secretKey) = 0;
    // Stores a key pair (a new row each call): 0. Lengths are byte counts.
    virtual int InsertMessageCollectKey(const char* accessKey, int32_t accessKeyLength,
                                        const char* secretKey, int32_t secretKeyLength) = 0;

    // Start records. Insert: 1 stored with *outId set, 0 no row came back.
    virtual int InsertStartRecode(int32_t* outId, const char* sdkVersion, int32_t sdkVersionLength,
                                  const char* sdkType, int32_t sdkTypeLength, int64_t startTime) = 0;
    // 1 read, 0 no such row.
    virtual int SelectStartRecode(int32_t id, std::string& sdkVersion, std::string& sdkType,
                                  int64_t& startTime) = 0;
    // Deletes the start with its crash and instance rows: 0 (also when nothing matched).
    virtual int DeleteStartRecode(int32_t id) = 0;
    virtual int DeleteAllStartRecode() = 0;

    // Crash records. Insert: 1 stored with record.id set, 0 no row came back.
    virtual int InsertCoreRecode(CoreRecode& record) = 0;
    // Appends every crash record to out; number appended.
    virtual int SelectAllCoreRecode(std::vector<CoreRecode>& out) = 0;
    virtual int DeleteCoreRecode(int32_t id) = 0;

    // Instance records. Insert: 1 stored with record.id set, 0 no row came back.
    virtual int InsertInstanceInfo(InstanceInfo& record) = 0;
    // Appends the instances of one start to out; number appended.
    virtual int SelectInstanceInfoWithStartRecodeId(int32_t startRecodeId,
                                                    std::vector<InstanceInfo>& out) = 0;
    virtual int UpdataInstanceSessionId(int32_t id, const char* sessionId, int32_t length) = 0;
    virtual int UpdataInstanceProtocolType(int32_t id, const char* protocolType, int32_t length) = 0;
    virtual int DeleteInstanceInfo(int32_t id) = 0;

    // Session cache (zero-terminated texts; a null text gives -1).
    // Deletes rows whose expiry time is below now: 0.
    virtual int DeleteSessionCache(int64_t now) = 0;
    virtual int DeleteSessionCacheWithKey(const char* key) = 0;
    // Stores value under key until expireTime, replacing a row with the same key: 0.
    virtual int InsertSessionCache(const char* key, const char* value, int64_t expireTime) = 0;
    // 1 with value assigned when key has a row whose expiry time is above now, else 0 (value
    // unchanged).
    virtual int SelectSessionCache(const char* key, int64_t now, std::string& value) = 0;
    virtual int DeleteAllSessionCache() = 0;

    // Removes every stored statistics key pair (one the service no longer accepts): 0.
    virtual int DeleteMessageCollectKey() = 0;

protected:
    ILocalStore() = default;
    ILocalStore(const ILocalStore&) = default;
    ILocalStore(ILocalStore&&) = default;
    ILocalStore& operator=(const ILocalStore&) = default;
    ILocalStore& operator=(ILocalStore&&) = default;
    // Destroyed only through the shared pointer this library made.
    ~ILocalStore() = default;
};

}  // namespace local_store
