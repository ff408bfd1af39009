// The store's operations: one prepared statement each, bound by parameter name.
#include <cstring>

#include "database.h"
#include "store_log.h"

namespace local_store {

namespace {

// Indexes into the operation statement list.
enum Op : int {
    // These values must follow the order of kOpSql in database.cpp. A statement inserted in the
    // middle of one list but not the other makes every later operation run the wrong SQL, so add
    // new ones at the end of both.
    kSelectKey = 0,
    kInsertKey = 1,
    kInsertStart = 2,
    kDeleteStart = 3,
    kDeleteAllStart = 4,
    kSelectStart = 5,
    kInsertCore = 6,
    kSelectAllCore = 7,
    kDeleteCore = 8,
    kInsertInstance = 9,
    kSelectInstances = 10,
    kUpdateSessionId = 11,
    kUpdateProtocol = 12,
    kDeleteInstance = 13,
    kDeleteExpiredSessions = 14,
    kInsertSession = 15,
    kSelectSession = 16,
    kDeleteSession = 17,
    kDeleteAllSessions = 18,
    kDeleteKeys = 19,
};

int Len(const std::string& s) {
    return static_cast<int>(s.size());
}

// Steps a statement that yields at most one row and hands the row to read: 1 with a row, 0
// without, -1 after a failed step.
template <class Read>
int StepOne(StmtCall& call, Read&& read) {
    // Also serves the inserts with RETURNING id: SQLite finishes the insert during the first step,
    // before it hands out the row, so one step is enough and a successful insert yields 1.
    int rc = call.Step();
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? 0 : -1;
    }
    read(call.get());
    return 1;
}

// Appends every row (as read makes it) to out: the number of rows, or -1 after a failed step
// (rows already appended stay in out).
template <class Row, class Read>
int StepAll(StmtCall& call, std::vector<Row>& out, Read&& read) {
    int count = 0;
    for (;;) {
        int rc = call.Step();
        if (rc == SQLITE_DONE) {
            return count;
        }
        if (rc != SQLITE_ROW) {
            return -1;
        }
        out.push_back(read(call.get()));
        ++count;
    }
}

}  // namespace

// Returns 1 with the pair, 0 when none is stored, and -1 on failure or when the secret does not
// open. Results are built in locals and moved out at the end, so the caller's strings stay
// unchanged unless the result is 1.
int CDatabase::SelectMessageCollectKey(std::string& accessKey, std::string& secretKey) {
    if (!IsOpen()) {
        return -1;
    }
    const char* func = "local_store::CDatabase::SelectMessageCollectKey";
    std::string access, stored;
    {
        StmtCall call(Op(kSelectKey), func);
        const int found = StepOne(call, [&](sqlite3_stmt* row) {
            access = ColumnText(row, 0);
            stored = ColumnText(row, 1);
        });
        // Passes on 0 for no pair and -1 for a failed step unchanged.
        if (found != 1) {
            return found;
        }
    }
    std::string secret = stored;  // an older store may still hold it in plain text
    if (SecretBox::IsSealed(stored)) {
        std::string error;
        if (secrets_.Open(stored, access, secret, error) != 0) {
            StoreLogError("[database]%s open stored secret failed:%s", func, error.c_str());
            return -1;
        }
    }
    accessKey = std::move(access);
    secretKey = std::move(secret);
    return 1;
}

// A negative length means the text ends at its terminator; otherwise exactly that many bytes are
// taken, so "abcdef" with length 3 stores "abc". This adds a row and does not replace one, and the
// select reads a single row in no set order, so call DeleteMessageCollectKey before storing a
// different pair.
int CDatabase::InsertMessageCollectKey(const char* accessKey, int32_t accessKeyLength,
                                       const char* secretKey, int32_t secretKeyLength) {
    if (!IsOpen() || accessKey == nullptr || secretKey == nullptr) {
        return -1;
    }
    const char* func = "local_store::CDatabase::InsertMessageCollectKey";
    std::string access = accessKeyLength < 0 ? std::string(accessKey)
                                             : std::string(accessKey, static_cast<size_t>(accessKeyLength));
    std::string secret = secretKeyLength < 0 ? std::string(secretKey)
                                             : std::string(secretKey, static_cast<size_t>(secretKeyLength));
    // The secret never reaches the file in the clear.
    std::string sealed, error;
    // Seal gets the access key too, and SelectMessageCollectKey passes the stored access key to
    // Open, so both columns have to be written together.
    if (secrets_.Seal(secret, access, sealed, error) != 0) {
        StoreLogError("[database]%s seal secret failed:%s", func, error.c_str());
        return -1;
    }
    StmtCall call(Op(kInsertKey), func);
    if (!call.Text(":message_access_key", access.c_str(), Len(access)) ||
        !call.Text(":message_access_secret_key", sealed.c_str(), Len(sealed)) || call.Step() < 0) {
        return -1;
    }
    return 0;
}

// Removes every stored pair; an already empty table also gives 0.
int CDatabase::DeleteMessageCollectKey() {
    if (!IsOpen()) {
        return -1;
    }
    StmtCall call(Op(kDeleteKeys), "local_store::CDatabase::DeleteMessageCollectKey");
    return call.Step() >= 0 ? 0 : -1;
}

// Returns 1 on success, not 0. outId may be null when the caller does not need the id; the row is
// inserted either way.
int CDatabase::InsertStartRecode(int32_t* outId, const char* sdkVersion, int32_t sdkVersionLength,
                                 const char* sdkType, int32_t sdkTypeLength, int64_t startTime) {
    if (!IsOpen() || sdkVersion == nullptr || sdkType == nullptr) {
        return -1;
    }
    StmtCall call(Op(kInsertStart), "local_store::CDatabase::InsertStartRecode");
    if (!call.Text(":sdk_version", sdkVersion, sdkVersionLength) ||
        !call.Text(":sdk_type", sdkType, sdkTypeLength) || !call.Int64(":start_time", startTime)) {
        return -1;
    }
    return StepOne(call, [&](sqlite3_stmt* row) {
        if (outId != nullptr) {
            *outId = sqlite3_column_int(row, 0);
        }
    });
}

// Returns 1 when found and 0 for an unknown id, in which case the output arguments keep their old
// values.
int CDatabase::SelectStartRecode(int32_t id, std::string& sdkVersion, std::string& sdkType,
                                 int64_t& startTime) {
    if (!IsOpen()) {
        return -1;
    }
    StmtCall call(Op(kSelectStart), "local_store::CDatabase::SelectStartRecode");
    if (!call.Int(":id", id)) {
        return -1;
    }
    return StepOne(call, [&](sqlite3_stmt* row) {
        sdkVersion = ColumnText(row, 0);
        sdkType = ColumnText(row, 1);
        startTime = sqlite3_column_int64(row, 2);
    });
}

// The foreign keys cascade, so the core_recode and instance_info rows that belong to this start go
// as well.
int CDatabase::DeleteStartRecode(int32_t id) {
    if (!IsOpen()) {
        return -1;
    }
    StmtCall call(Op(kDeleteStart), "local_store::CDatabase::DeleteStartRecode");
    // The && chain is evaluated before the ?:, so a failed bind skips the step and gives -1. A
    // delete that matches no row still completes, so an unknown id gives 0.
    return call.Int(":id", id) && call.Step() >= 0 ? 0 : -1;
}

// Through the same cascade this also empties core_recode and instance_info, whose rows all need a
// parent start.
int CDatabase::DeleteAllStartRecode() {
    if (!IsOpen()) {
        return -1;
    }
    StmtCall call(Op(kDeleteAllStart), "local_store::CDatabase::DeleteAllStartRecode");
    return call.Step() >= 0 ? 0 : -1;
}

// record.start_recode_id must name an existing start_recode row, or the foreign key makes the
// insert fail with -1. On success the result is 1 and record.id holds the new id; on failure
// record.id is unchanged.
int CDatabase::InsertCoreRecode(CoreRecode& record) {
    if (!IsOpen()) {
        return -1;
    }
    StmtCall call(Op(kInsertCore), "local_store::CDatabase::InsertCoreRecode");
    if (!call.Text(":dump_file_path", record.dump_file_path.c_str(), Len(record.dump_file_path)) ||
        !call.Text(":log_file_path", record.log_file_path.c_str(), Len(record.log_file_path)) ||
        !call.Int(":start_recode_id", record.start_recode_id) ||
        !call.Int64(":create_time", record.create_time)) {
        return -1;
    }
    return StepOne(call, [&](sqlite3_stmt* row) { record.id = sqlite3_column_int(row, 0); });
}

// Returns the number of rows added, 0 for an empty table. out is not cleared first, and the rows
// come in no promised order, as the query has no ORDER BY.
int CDatabase::SelectAllCoreRecode(std::vector<CoreRecode>& out) {
    if (!IsOpen()) {
        return -1;
    }
    StmtCall call(Op(kSelectAllCore), "local_store::CDatabase::SelectAllCoreRecode");
    return StepAll(call, out, [](sqlite3_stmt* row) {
        // Column numbers follow the select list of this statement in kOpSql, so reordering that
        // list means changing them here.
        CoreRecode r;
        r.id = sqlite3_column_int(row, 0);
        r.dump_file_path = ColumnText(row, 1);
        r.log_file_path = ColumnText(row, 2);
        r.start_recode_id = sqlite3_column_int(row, 3);
        r.create_time = sqlite3_column_int64(row, 4);
        return r;
    });
}

int CDatabase::DeleteCoreRecode(int32_t id) {
    if (!IsOpen()) {
        return -1;
    }
    StmtCall call(Op(kDeleteCore), "local_store::CDatabase::DeleteCoreRecode");
    return call.Int(":id", id) && call.Step() >= 0 ? 0 : -1;
}

// The SQL says INSERT OR REPLACE, but no id is bound and no other column is unique, so nothing is
// ever replaced: storing the same instance_no twice gives two rows. The start_recode row must
// exist, as for InsertCoreRecode.
int CDatabase::InsertInstanceInfo(InstanceInfo& record) {
    if (!IsOpen()) {
        return -1;
    }
    StmtCall call(Op(kInsertInstance), "local_store::CDatabase::InsertInstanceInfo");
    if (!call.Text(":instance_no", record.instance_no.c_str(), Len(record.instance_no)) ||
        !call.Text(":session_id", record.session_id.c_str(), Len(record.session_id)) ||
        !call.Int(":business_type", record.business_type) ||
        !call.Text(":protocol_type", record.protocol_type.c_str(), Len(record.protocol_type)) ||
        !call.Int(":start_recode_id", record.start_recode_id) ||
        !call.Int64(":create_time", record.create_time)) {
        return -1;
    }
    return StepOne(call, [&](sqlite3_stmt* row) { record.id = sqlite3_column_int(row, 0); });
}

// Adds the instances of one start to out and returns how many; a start without instances, or an
// unknown one, gives 0.
int CDatabase::SelectInstanceInfoWithStartRecodeId(int32_t startRecodeId,
                                                   std::vector<InstanceInfo>& out) {
    if (!IsOpen()) {
        return -1;
    }
    StmtCall call(Op(kSelectInstances), "local_store::CDatabase::SelectInstanceInfoWithStartRecodeId");
    if (!call.Int(":start_recode_id", startRecodeId)) {
        return -1;
    }
    return StepAll(call, out, [](sqlite3_stmt* row) {
        InstanceInfo r;
        r.id = sqlite3_column_int(row, 0);
        r.instance_no = ColumnText(row, 1);
        r.session_id = ColumnText(row, 2);
        r.business_type = sqlite3_column_int(row, 3);
        r.protocol_type = ColumnText(row, 4);
        r.start_recode_id = sqlite3_column_int(row, 5);
        r.create_time = sqlite3_column_int64(row, 6);
        return r;
    });
}

// An update that matches no row completes normally, so 0 does not prove that the id exists.
int CDatabase::UpdataInstanceSessionId(int32_t id, const char* sessionId, int32_t length) {
    if (!IsOpen() || sessionId == nullptr) {
        return -1;
    }
    StmtCall call(Op(kUpdateSessionId), "local_store::CDatabase::UpdataInstanceSessionId");
    return call.Text(":session_id", sessionId, length) && call.Int(":id", id) && call.Step() >= 0 ? 0 : -1;
}

int CDatabase::UpdataInstanceProtocolType(int32_t id, const char* protocolType, int32_t length) {
    if (!IsOpen() || protocolType == nullptr) {
        return -1;
    }
    StmtCall call(Op(kUpdateProtocol), "local_store::CDatabase::UpdataInstanceProtocolType");
    return call.Text(":protocol_type", protocolType, length) && call.Int(":id", id) && call.Step() >= 0
               ? 0
               : -1;
}

int CDatabase::DeleteInstanceInfo(int32_t id) {
    if (!IsOpen()) {
        return -1;
    }
    StmtCall call(Op(kDeleteInstance), "local_store::CDatabase::DeleteInstanceInfo");
    return call.Int(":id", id) && call.Step() >= 0 ? 0 : -1;
}

// Deletes rows whose expiry lies strictly before now: with now at 1000, a row expiring at 999 goes
// and one expiring at 1000 stays. now must be in the unit used for expireTime in
// InsertSessionCache.
int CDatabase::DeleteSessionCache(int64_t now) {
    if (!IsOpen()) {
        return -1;
    }
    StmtCall call(Op(kDeleteExpiredSessions), "local_store::CDatabase::DeleteSessionCache");
    return call.Int64(":expire_time", now) && call.Step() >= 0 ? 0 : -1;
}

// Gives 0 whether or not the key was present.
int CDatabase::DeleteSessionCacheWithKey(const char* key) {
    if (!IsOpen() || key == nullptr) {
        return -1;
    }
    StmtCall call(Op(kDeleteSession), "local_store::CDatabase::DeleteSessionCacheWithKey");
    return call.Text(":session_key", key, static_cast<int>(std::strlen(key))) && call.Step() >= 0 ? 0 : -1;
}

// session_key is unique, so storing a key again removes its old row and inserts a new one with the
// new value and expiry. key and value must be null-terminated, as their lengths come from strlen.
int CDatabase::InsertSessionCache(const char* key, const char* value, int64_t expireTime) {
    if (!IsOpen() || key == nullptr || value == nullptr) {
        return -1;
    }
    StmtCall call(Op(kInsertSession), "local_store::CDatabase::InsertSessionCache");
    return call.Text(":session_key", key, static_cast<int>(std::strlen(key))) &&
                   call.Text(":session_value", value, static_cast<int>(std::strlen(value))) &&
                   call.Int64(":expire_time", expireTime) && call.Step() >= 0
               ? 0
               : -1;
}

// Returns 1 with the value, or 0 when the key is unknown or has expired. Expiry must be strictly
// after now: at 1000, a row expiring at 1000 is no longer returned, although
// DeleteSessionCache(1000) leaves it in the table.
int CDatabase::SelectSessionCache(const char* key, int64_t now, std::string& value) {
    if (!IsOpen() || key == nullptr) {
        return -1;
    }
    StmtCall call(Op(kSelectSession), "local_store::CDatabase::SelectSessionCache");
    if (!call.Text(":session_key", key, static_cast<int>(std::strlen(key))) ||
        !call.Int64(":expire_time", now)) {
        return -1;
    }
    return StepOne(call, [&](sqlite3_stmt* row) { value = ColumnText(row, 0); });
}

// Drops all sessions, including those that have not yet expired.
int CDatabase::DeleteAllSessionCache() {
    if (!IsOpen()) {
        return -1;
    }
    StmtCall call(Op(kDeleteAllSessions), "local_store::CDatabase::DeleteAllSessionCache");
    return call.Step() >= 0 ? 0 : -1;
}

}  // namespace local_store
