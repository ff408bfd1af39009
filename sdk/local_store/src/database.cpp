// Opening, schema, versions and migrations of the store; the process-wide store.
#include "database.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/base_log_interface.h"
#include "base/path_util.h"
#include "db_version.h"
#include "store_files.h"
#include "store_log.h"

namespace local_store {

namespace {

// Opens one SQLite file as a store and brings its schema up to date before any operation may use
// it. Init claims the closed state, checks the path, restricts file access, opens the connection,
// creates tables, settles the stored version, prepares the operation statements and loads the
// sealing key, in that order, because later steps rely on earlier ones. A failed step, except
// loading the key, undoes everything through Release and leaves the store closed. The SQL arrays
// are addressed by position, both here and by the operation methods, so their order is part of the
// contract.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
constexpr const char* kForeignKeysOn = "PRAGMA foreign_keys = ON;";
constexpr const char* kStoreFileName = "zrdata";

// kMigrations refers to entry 5, the session_cache table, so new tables belong at the end.
// core_recode and instance_info may name start_recode before it exists, since SQLite looks up the
// parent table only when rows change.
const char* const kCreateSql[] = {
    "CREATE TABLE IF NOT EXISTS db_version(id INTEGER PRIMARY KEY AUTOINCREMENT, version VARCHAR(64) NOT NULL)",
    "CREATE TABLE IF NOT EXISTS message_collect_key ( message_access_key TEXT NOT NULL, message_access_secret_key TEXT NOT NULL);",
    "CREATE TABLE IF NOT EXISTS core_recode (id INTEGER PRIMARY KEY AUTOINCREMENT, dump_file_path VARCHAR(256) NOT NULL, log_file_path VARCHAR(256) NOT NULL, start_recode_id INTEGER NOT NULL, create_time BIGINT NOT NULL, FOREIGN KEY (start_recode_id) REFERENCES start_recode(id) ON DELETE CASCADE);",
    "CREATE TABLE IF NOT EXISTS instance_info (id INTEGER PRIMARY KEY AUTOINCREMENT, instance_no VARCHAR(64) NOT NULL, session_id VARCHAR(256) NOT NULL, business_type int NOT NULL, protocol_type VARCHAR(64) NOT NULL, start_recode_id INTEGER NOT NULL, create_time BIGINT NOT NULL, FOREIGN KEY (start_recode_id) REFERENCES start_recode(id) ON DELETE CASCADE);",
    "CREATE TABLE IF NOT EXISTS start_recode ( id INTEGER PRIMARY KEY AUTOINCREMENT, sdk_version VARCHAR(64) NOT NULL, sdk_type VARCHAR(64) NOT NULL, start_time BIGINT NOT NULL);",
    "CREATE TABLE IF NOT EXISTS session_cache(id INTEGER PRIMARY KEY AUTOINCREMENT, session_key VARCHAR(256) NOT NULL UNIQUE, session_value VARCHAR(1024) NOT NULL, expire_time BIGINT NOT NULL);",
};

// Tables that reference start_recode go before it, so no child row is left pointing at a dropped
// parent. db_version and message_collect_key are absent on purpose: ReCreateTable must keep them.
constexpr const char* kDropSql =
    "DROP TABLE IF EXISTS core_recode;DROP TABLE IF EXISTS instance_info;"
    "DROP TABLE IF EXISTS start_recode;DROP TABLE IF EXISTS session_cache;";

// SelectDbVersion, InsertDbVersion and UpdateDbVersion use entries 0, 1 and 2 by number.
const char* const kVersionSql[] = {
    "SELECT id, version from db_version LIMIT 1",
    "INSERT INTO db_version (version) VALUES (:version)",
    "UPDATE db_version SET version = :version WHERE id = :id",
};

// The position of each statement must equal its value in the Op enum of the operations file; entry
// 14, for example, is the delete of expired sessions. The :names are what the operations bind by,
// so renaming one here means renaming it there.
const char* const kOpSql[] = {
    "SELECT message_access_key, message_access_secret_key FROM message_collect_key LIMIT 1",
    "INSERT INTO message_collect_key(message_access_key, message_access_secret_key) VALUES(:message_access_key, :message_access_secret_key)",
    "INSERT INTO start_recode (sdk_version, sdk_type, start_time) VALUES(:sdk_version, :sdk_type, :start_time) RETURNING id",
    "DELETE FROM start_recode WHERE id = :id",
    "DELETE FROM start_recode",
    "SELECT sdk_version, sdk_type, start_time FROM start_recode WHERE id = :id LIMIT 1",
    "INSERT INTO core_recode (dump_file_path, log_file_path, start_recode_id, create_time) VALUES(:dump_file_path, :log_file_path, :start_recode_id, :create_time) RETURNING id",
    "SELECT id, dump_file_path, log_file_path, start_recode_id, create_time FROM core_recode",
    "DELETE FROM core_recode WHERE id = :id",
    "INSERT OR REPLACE INTO instance_info  (instance_no, session_id, business_type, protocol_type, start_recode_id, create_time) VALUES (:instance_no, :session_id, :business_type, :protocol_type, :start_recode_id, :create_time) RETURNING id",
    "SELECT id, instance_no, session_id, business_type, protocol_type, start_recode_id,create_time  FROM instance_info WHERE start_recode_id = :start_recode_id",
    "UPDATE instance_info SET session_id = :session_id WHERE id = :id",
    "UPDATE instance_info SET protocol_type = :protocol_type WHERE id = :id",
    "DELETE FROM instance_info WHERE id = :id",
    "DELETE FROM session_cache WHERE expire_time < :expire_time",
    "INSERT OR REPLACE INTO session_cache(session_key, session_value, expire_time) VALUES (:session_key, :session_value, :expire_time);",
    "SELECT session_value FROM session_cache WHERE session_key = :session_key AND expire_time > :expire_time;",
    "DELETE FROM session_cache WHERE session_key = :session_key;",
    "DELETE FROM session_cache;",
    "DELETE FROM message_collect_key",
};

// Migrations applied to stores whose version is older than the pair's version, in order.
const std::vector<std::pair<std::string, std::string>> kMigrations = {
    {"1.12.0", kCreateSql[5]},
};

// Wall-clock milliseconds since the Unix epoch. The purge in GetDbInstance compares this with
// expire_time, so sessions have to be stored with expiry times in the same unit.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Gives a separate, still closed store with its own connection. The caller has to run Init before
// the operations do anything but return -1.
std::shared_ptr<ILocalStore> ILocalStore::CreateLocalStore() {
    return std::make_shared<CDatabase>();
}

// Opening is tried once per process, even with several threads calling at the same time. If Init
// fails, callers still get the store, but it is closed and its operations return -1. Likewise,
// once someone closes the shared store, a later call here does not reopen it.
std::shared_ptr<ILocalStore> ILocalStore::GetDbInstance() {
    static std::shared_ptr<CDatabase> store = std::make_shared<CDatabase>();
    static std::once_flag once;
    std::call_once(once, [] {
        std::string folder;
        base::IBaseLogInterface::GetLogInstance(nullptr)->GetLogPath(folder);
        std::string path = folder;
        // Adds a separator only where one is needed: folder "/tmp/log" gives "/tmp/log/zrdata",
        // and "/tmp/log/" gives the same path.
        if (!path.empty() && path.back() != '/' && path.back() != '\\') {
            path += '/';
        }
        path += kStoreFileName;  // an empty folder means the current folder
        // Sessions that ran out while the process was down are purged right after opening; a
        // failed purge is ignored, as reads filter by expiry time anyway.
        if (store->Init(path.c_str()) == 0) {
            store->DeleteSessionCache(NowMs());
        }
    });
    return store;
}

CDatabase::CDatabase() {
    versionStmts_.reserve(std::size(kVersionSql));
    opStmts_.reserve(std::size(kOpSql));
}

CDatabase::~CDatabase() {
    Release();
}

// The key lies beside the store: "/data/zrdata" has its key in "/data/zrdata.key". Moving the
// store without that file makes its sealed secrets unreadable.
std::string CDatabase::KeyFilePath(const std::string& storePath) {
    return storePath + ".key";
}

// Returns 0 once open, otherwise -1. The exchange lets a single caller go from closed to opening,
// so a second Init on an open or opening store fails without touching it. A null path is refused
// before the state changes.
int CDatabase::Init(const char* path) {
    int32_t expected = kClosed;
    if (path == nullptr || !state_.compare_exchange_strong(expected, kOpening)) {
        return -1;
    }
    // Cleans up first and publishes kClosed last, so another Init cannot start while the old
    // connection is still being released.
    auto fail = [this] {
        Release();
        state_.store(kClosed);
        return -1;
    };

    // The store opens the file the caller named, byte for byte (a leading byte-order mark aside):
    // a path that is not UTF-8 converts to another file's name and is refused.
    std::string utf8 = base::CPathUtil::ToUtf8Path(path);
    std::string given = path;
    if (given.rfind("\xEF\xBB\xBF", 0) == 0) {
        given.erase(0, 3);
    }
    // An empty path is refused as well; SQLite would otherwise take an empty name as a request for
    // a temporary database.
    if (utf8.empty() || utf8 != given) {
        StoreLogError("[database]Convert sqlite3 file path[%s] failed", path);
        return fail();
    }
    // One separator on this platform.
    for (char& c : utf8) {
        if (c == '\\') {
            c = '/';
        }
    }
    // A bare file name has no parent folder, so there is no directory to prepare.
    std::string folder = ParentFolder(utf8);
    if (!folder.empty() && EnsureOwnerOnlyDirectory(folder) != 0) {
        StoreLogError("[database]Create sqlite3 parent directory for file[%s] failed", utf8.c_str());
        return fail();
    }
    // The file holds the key pair and session answers: owner-only before SQLite first writes it
    // (its journal files take the same rights).
    if (utf8 != ":memory:" && EnsureOwnerOnlyFile(utf8) != 0) {
        StoreLogError("[database]Open sqlite3 file[%s] failed:%s", utf8.c_str(), std::strerror(errno));
        return fail();
    }
    // A failed open can still hand back a connection handle, which fail() closes through Release.
    // FULLMUTEX lets several threads use this one connection.
    int rc = sqlite3_open_v2(utf8.c_str(), &db_, kOpenFlags, nullptr);
    if (rc != SQLITE_OK) {
        StoreLogError("[database]Open sqlite3 file[%s] failed:%s", utf8.c_str(), sqlite3_errstr(rc));
        return fail();
    }
    if (ExecSql("local_store::CDatabase::Init", kForeignKeysOn) != 0) {
        return fail();
    }
    // The tables have to exist before the next step, because preparing a statement fails when its
    // table is missing.
    if (CreateTable() != 0) {
        StoreLogError("[database]CreateTable failed");
        return fail();
    }
    if (InitStmt(versionStmts_, kVersionSql, std::size(kVersionSql)) != 0) {
        StoreLogError("[database]InitStmt failed");
        return fail();
    }
    if (CheckAndUpdateDb() != 0) {
        StoreLogError("[database]CheckAndUpdateDb failed");
        return fail();
    }
    // Prepared only after CheckAndUpdateDb: a store from a newer version may have tables without
    // the columns named here, and ReCreateTable must replace those first.
    if (InitStmt(opStmts_, kOpSql, std::size(kOpSql)) != 0) {
        StoreLogError("[database]InitStmt failed");
        return fail();
    }
    // Without its key the store still works; only the key pair operations fail.
    std::string error;
    // An in-memory store vanishes with its connection, so a random key that is not kept is enough
    // and no key file is written.
    int keyRc = utf8 == ":memory:" ? secrets_.UseRandomKey(error)
                                   : secrets_.LoadOrCreateKey(KeyFilePath(utf8), error);
    if (keyRc != 0) {
        StoreLogError("[database]Load store key failed:%s", error.c_str());
    } else {
        // Runs while the state is still kOpening, so no operation can read or insert a key pair
        // during the conversion.
        SealPlainSecrets();
    }
    // From here on IsOpen lets the operations through, so this has to stay the last step.
    state_.store(kOpen);
    return 0;
}

// Acts only on an open store, so closing twice, or closing one that never opened, has no effect.
// Init may be called again afterwards, since the state returns to kClosed.
void CDatabase::Close() {
    int32_t expected = kOpen;
    if (!state_.compare_exchange_strong(expected, kClosing)) {
        return;
    }
    Release();
    state_.store(kClosed);
}

// Copes with a half-finished Init, where the lists may be empty or db_ null. Statements go before
// their connection, because sqlite3_close_v2 puts off the real close while unfinalized statements
// remain.
void CDatabase::Release() {
    versionStmts_.clear();
    opStmts_.clear();
    if (db_ != nullptr) {
        int rc = sqlite3_close_v2(db_);
        if (rc != SQLITE_OK) {
            StoreLogError("[database]Close sqlite3 failed:%s", sqlite3_errstr(rc));
        }
        db_ = nullptr;
    }
    secrets_.Clear();
}

// Runs one or more statements separated by semicolons, as kDropSql needs, and stops at the first
// that fails. The message buffer belongs to the caller and is freed on success too, where it is
// null and the free does nothing.
int CDatabase::ExecSql(const char* func, const char* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK) {
        StoreLogError("[database]%s sqlite3_exec with sql[%s] failed:%s", func, sql, sqlite3_errstr(rc));
        return -1;
    }
    return 0;
}

// Runs at every open. IF NOT EXISTS leaves present tables as they are, so changing a column in
// kCreateSql does not reach existing stores; that takes an entry in kMigrations.
int CDatabase::CreateTable() {
    for (const char* sql : kCreateSql) {
        if (ExecSql("local_store::CDatabase::CreateTable", sql) != 0) {
            return -1;
        }
    }
    return 0;
}

// All or nothing: one statement that fails to prepare empties the list. On success, list index i
// holds sqls[i], which the lookups by number depend on.
int CDatabase::InitStmt(StmtList& list, const char* const* sqls, size_t count) {
    list.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        list.push_back(std::make_shared<SqlStmt>(db_, sqls[i]));
        if (list.back()->stmt == nullptr) {
            list.clear();
            return -1;
        }
    }
    return 0;
}

// Returns 1 with id and version filled, 0 when the table has no row, and -1 on failure; id and
// version are unchanged in the last two cases.
int CDatabase::SelectDbVersion(int32_t& id, std::string& version) {
    StmtCall call(*versionStmts_[0], "local_store::CDatabase::SelectDbVersion");
    int rc = call.Step();
    if (rc == SQLITE_ROW) {
        id = sqlite3_column_int(call.get(), 0);
        version = ColumnText(call.get(), 1);
        return 1;
    }
    return rc == SQLITE_DONE ? 0 : -1;
}

int CDatabase::InsertDbVersion() {
    StmtCall call(*versionStmts_[1], "local_store::CDatabase::InsertDbVersion");
    if (!call.Text(":version", kDbVersion, -1) || call.Step() < 0) {
        return -1;
    }
    return 0;
}

int CDatabase::UpdateDbVersion(int32_t id) {
    StmtCall call(*versionStmts_[2], "local_store::CDatabase::UpdateDbVersion");
    if (!call.Text(":version", kDbVersion, -1) || !call.Int(":id", id) || call.Step() < 0) {
        return -1;
    }
    return 0;
}

// Returns 0 for equal versions, 1 when a is older, 2 when a is newer and -1 when either text
// cannot be split. Both are checked up front so that the log names the bad one.
int CDatabase::VersionCompare(const std::string& a, const std::string& b) {
    DbVersion unused;
    for (const std::string* text : {&a, &b}) {
        if (!VersionSplit(*text, unused)) {
            StoreLogError("[database]%s VersionSplit with version[%s] failed",
                          "local_store::CDatabase::VersionCompare", text->c_str());
            return -1;
        }
    }
    return VersionCompareTexts(a, b);
}

int CDatabase::VersionChangeDb(const std::string& stored) {
    for (const auto& [version, sql] : kMigrations) {
        int cmp = VersionCompare(stored, version);
        if (cmp == -1) {
            StoreLogError("[database]%s VersionCompare with oldDbVersion[%s] newDbVersion[%s] failed",
                          "local_store::CDatabase::VersionChangeDb", stored.c_str(), version.c_str());
            return -1;
        }
        if (cmp == 1 && ExecSql("local_store::CDatabase::VersionChangeDb", sql.c_str()) != 0) {
            return -1;
        }
    }
    return 0;
}

// Loses all start, core, instance and session rows. If creation fails after the drop, the
// CreateTable step of the next Init makes the missing tables.
int CDatabase::ReCreateTable() {
    if (ExecSql("local_store::CDatabase::ReCreateTable", kDropSql) != 0 || CreateTable() != 0) {
        StoreLogError("[database]ReCreateTable failed");
        return -1;
    }
    return 0;
}

int CDatabase::CheckAndUpdateDb() {
    int32_t id = 0;
    std::string stored;
    int found = SelectDbVersion(id, stored);
    if (found < 0) {
        StoreLogError("[database]SelectDbVersion failed");
        return -1;
    }
    // No version row is taken as a new store: CreateTable has just built the current tables, so
    // recording the version is enough.
    if (found == 0) {
        if (InsertDbVersion() != 0) {
            StoreLogError("[database]InsertDbVersion failed");
            return -1;
        }
        return 0;
    }
    switch (VersionCompare(stored, kDbVersion)) {
        case 0:
            return 0;
        case 1:
            if (VersionChangeDb(stored) != 0) {
                StoreLogError("[database]VersionChangeDb failed");
                return -1;
            }
            break;
        case 2:
            // Written by a newer SDK whose rows we cannot trust to read: start afresh, keeping
            // the version row and the key pair.
            if (ReCreateTable() != 0) {
                return -1;
            }
            break;
        // A version that cannot be compared stops Init, so the data is neither migrated nor
        // dropped on a guess.
        default:
            StoreLogError("[database]VersionCompare with[%s][%s] failed", stored.c_str(), kDbVersion);
            return -1;
    }
    // Written last, for upgrades and rebuilds alike, so the row names the current version only
    // once the tables match it.
    if (UpdateDbVersion(id) != 0) {
        StoreLogError("[database]UpdateDbVersion failed");
        return -1;
    }
    return 0;
}

// Problems here are logged and do not fail Init. The table has no id column, so rows are addressed
// by SQLite's rowid.
void CDatabase::SealPlainSecrets() {
    sqlite3_stmt* select = nullptr;
    const char* selectSql =
        "SELECT rowid, message_access_key, message_access_secret_key FROM message_collect_key";
    if (sqlite3_prepare_v2(db_, selectSql, -1, &select, nullptr) != SQLITE_OK) {
        StoreLogError("[database]prepare sql[%s] failed:%s", selectSql, sqlite3_errmsg(db_));
        sqlite3_finalize(select);
        return;
    }
    // Changes are collected first and applied after the select is finalized, so the table is not
    // modified while it is being scanned.
    std::vector<std::pair<sqlite3_int64, std::string>> sealed;
    std::vector<sqlite3_int64> lost;
    while (sqlite3_step(select) == SQLITE_ROW) {
        sqlite3_int64 rowid = sqlite3_column_int64(select, 0);
        std::string access = ColumnText(select, 1);
        std::string secret = ColumnText(select, 2);
        std::string text, error;
        if (SecretBox::IsSealed(secret)) {
            // A pair sealed under a key that is gone can never be read again; dropping it lets
            // the owner store a fresh pair instead of failing on this one for ever.
            if (secrets_.Open(secret, access, text, error) != 0) {
                StoreLogError("[database]Drop stored key pair that no longer opens:%s", error.c_str());
                lost.push_back(rowid);
            }
            continue;
        }
        // The access key goes into Seal here and into Open on reading, so both must get the same
        // text. A row that cannot be sealed keeps its plain secret and is tried again at the next
        // Init.
        if (secrets_.Seal(secret, access, text, error) != 0) {
            StoreLogError("[database]Seal stored secret failed:%s", error.c_str());
            continue;
        }
        sealed.emplace_back(rowid, std::move(text));
    }
    sqlite3_finalize(select);
    if (sealed.empty() && lost.empty()) {
        return;
    }
    // Overwrite the freed plain text inside the file as well.
    ExecSql("local_store::CDatabase::SealPlainSecrets", "PRAGMA secure_delete = ON;");
    const char* updateSql =
        "UPDATE message_collect_key SET message_access_secret_key = :secret WHERE rowid = :rowid";
    const char* deleteSql = "DELETE FROM message_collect_key WHERE rowid = :rowid";
    // Prepares, binds, steps and finalizes one change; text is null for the delete, which has no
    // :secret parameter. SQLITE_STATIC avoids a copy and holds because the text in sealed outlives
    // the statement.
    auto run = [this](const char* sql, const std::string* text, sqlite3_int64 rowid) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            if (text != nullptr) {
                sqlite3_bind_text(stmt, sqlite3_bind_parameter_index(stmt, ":secret"), text->c_str(),
                                  static_cast<int>(text->size()), SQLITE_STATIC);
            }
            sqlite3_bind_int64(stmt, sqlite3_bind_parameter_index(stmt, ":rowid"), rowid);
            rc = sqlite3_step(stmt);
        }
        if (rc != SQLITE_DONE) {
            StoreLogError("[database]%s sqlite3_step with sql[%s] failed:%s",
                          "local_store::CDatabase::SealPlainSecrets", sql, sqlite3_errstr(rc));
        }
        sqlite3_finalize(stmt);
    };
    for (const auto& [rowid, text] : sealed) {
        run(updateSql, &text, rowid);
    }
    for (sqlite3_int64 rowid : lost) {
        run(deleteSql, nullptr, rowid);
    }
    ExecSql("local_store::CDatabase::SealPlainSecrets", "PRAGMA secure_delete = OFF;");
}

}  // namespace local_store
