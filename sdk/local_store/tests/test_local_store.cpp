// The store through its public interface, on real SQLite files in a private temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "base/base_log_interface.h"
#include "local_store/local_store_interface.h"

using local_store::CoreRecode;
using local_store::ILocalStore;
using local_store::InstanceInfo;
namespace fs = std::filesystem;

namespace {

// Raw access to a store file, for building fixtures of older versions and checking what lies in
// the file.
class RawDb {
public:
    // sqlite3_open creates a missing file, and MakeVersionFile relies on that to start its
    // fixture.
    explicit RawDb(const std::string& path) {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db_)) << path;
    }
    ~RawDb() { sqlite3_close(db_); }

    void Exec(const std::string& sql) {
        char* err = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err))
            << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }
    // First column of every row, as text ("NULL" for null).
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr)) << sql;
        // A failed prepare leaves stmt null. The loop is then skipped and the result stays empty,
        // next to the failure already recorded.
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(stmt, 0);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        sqlite3_finalize(stmt);
        return out;
    }
    int Count(const std::string& table) {
        auto v = Column("SELECT COUNT(*) FROM " + table);
        // The count query yields one row even for an empty table, so -1 means that the query
        // itself could not run, for instance because the table is missing.
        return v.empty() ? -1 : std::stoi(v[0]);
    }
    bool HasTable(const std::string& table) {
        return !Column("SELECT name FROM sqlite_master WHERE type='table' AND name='" + table + "'").empty();
    }

private:
    sqlite3* db_ = nullptr;
};

// Tables as every store version since 1.0.0 wrote them; session_cache came with 1.12.0.
const char* kOldTables =
    "CREATE TABLE db_version(id INTEGER PRIMARY KEY AUTOINCREMENT, version VARCHAR(64) NOT NULL);"
    "CREATE TABLE message_collect_key ( message_access_key TEXT NOT NULL, message_access_secret_key TEXT NOT NULL);"
    "CREATE TABLE core_recode (id INTEGER PRIMARY KEY AUTOINCREMENT, dump_file_path VARCHAR(256) NOT NULL, log_file_path VARCHAR(256) NOT NULL, start_recode_id INTEGER NOT NULL, create_time BIGINT NOT NULL, FOREIGN KEY (start_recode_id) REFERENCES start_recode(id) ON DELETE CASCADE);"
    "CREATE TABLE instance_info (id INTEGER PRIMARY KEY AUTOINCREMENT, instance_no VARCHAR(64) NOT NULL, session_id VARCHAR(256) NOT NULL, business_type int NOT NULL, protocol_type VARCHAR(64) NOT NULL, start_recode_id INTEGER NOT NULL, create_time BIGINT NOT NULL, FOREIGN KEY (start_recode_id) REFERENCES start_recode(id) ON DELETE CASCADE);"
    "CREATE TABLE start_recode ( id INTEGER PRIMARY KEY AUTOINCREMENT, sdk_version VARCHAR(64) NOT NULL, sdk_type VARCHAR(64) NOT NULL, start_time BIGINT NOT NULL);";
// Kept apart from kOldTables so that MakeVersionFile can build files from before and from after
// this table was introduced.
const char* kSessionTable =
    "CREATE TABLE session_cache(id INTEGER PRIMARY KEY AUTOINCREMENT, session_key VARCHAR(256) NOT NULL UNIQUE, session_value VARCHAR(1024) NOT NULL, expire_time BIGINT NOT NULL);";

// One start with a crash and an instance record, and a plain-text key pair as older stores kept it.
const char* kOldRows =
    "INSERT INTO start_recode(sdk_version, sdk_type, start_time) VALUES('1.0.0', 'windows', 1000);"
    "INSERT INTO core_recode(dump_file_path, log_file_path, start_recode_id, create_time) VALUES('d.dmp', 'l.log', 1, 1001);"
    "INSERT INTO instance_info(instance_no, session_id, business_type, protocol_type, start_recode_id, create_time) VALUES('AC1', 's1', 1, 'webrtc', 1, 1002);"
    "INSERT INTO message_collect_key VALUES('ak-old', 'plain-secret-of-old-store');";

// Reads the whole file as raw bytes, so tests can search it for text that lies outside any live
// row. A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Drops the file type and keeps the nine permission bits, so results compare directly with
// literals such as 0600.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return st.st_mode & 0777;
}

// Gives each test a private folder and a store path two levels below it, in folders that do not
// exist yet, so that Init has to make them. A store made through Open is remembered in store_,
// which lets TearDown close it before the files are removed, even when a test stops early.
class LocalStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmplText = ::testing::TempDir() + "local_store_testXXXXXX";
        char* tmpl = tmplText.data();
        // mkdtemp replaces the six X characters in place, which is why it gets the string's own
        // writable buffer; dir_ takes its copy only afterwards.
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        path_ = dir_ + "/data/zr/zrdata";
    }
    void TearDown() override {
        if (store_) {
            store_->Close();
        }
        fs::remove_all(dir_);
    }

    // Writes a file of an older (or newer) store: old tables, optionally the session table,
    // the given version row and the fixture rows.
    void MakeVersionFile(const std::string& version, bool withSessionTable) {
        fs::create_directories(fs::path(path_).parent_path());
        RawDb raw(path_);
        raw.Exec(kOldTables);
        if (withSessionTable) {
            raw.Exec(kSessionTable);
            // The expiry lies far ahead, so a purge of expired rows cannot take this row away and
            // its count depends on the version handling alone.
            raw.Exec("INSERT INTO session_cache(session_key, session_value, expire_time) VALUES('k', 'v', 9999999999999);");
        }
        raw.Exec("INSERT INTO db_version(version) VALUES('" + version + "');");
        // The crash and instance rows refer to start 1, the id that AUTOINCREMENT gives the first
        // row of a new table, so they fit only a freshly made file.
        raw.Exec(kOldRows);
    }

    // Uses EXPECT because the ASSERT macros need a function that returns void. The store is handed
    // back even when Init failed.
    std::shared_ptr<ILocalStore> Open() {
        store_ = ILocalStore::CreateLocalStore();
        EXPECT_EQ(0, store_->Init(path_.c_str()));
        return store_;
    }

    std::string dir_;
    std::string path_;
    std::shared_ptr<ILocalStore> store_;
};

}  // namespace

// Under a umask of 022 a file created with 0666 would end up as 0644 and a folder created with
// 0777 as 0755. The 0600 and 0700 checks therefore hold only if the store asks for the tighter
// rights itself.
TEST_F(LocalStoreTest, NewFileGetsSchemaVersionAndOwnerOnlyRights) {
    ::umask(022);
    auto store = Open();
    store->Close();
    {
        RawDb raw(path_);
        for (const char* table : {"db_version", "message_collect_key", "core_recode", "instance_info",
                                  "start_recode", "session_cache"}) {
            EXPECT_TRUE(raw.HasTable(table)) << table;
        }
        EXPECT_EQ(std::vector<std::string>{"1.26.0"}, raw.Column("SELECT version FROM db_version"));
    }
    EXPECT_EQ(0600u, ModeOf(path_));
    // The key file is already there after a plain open, before any key pair has been stored.
    EXPECT_EQ(0600u, ModeOf(path_ + ".key"));
    EXPECT_EQ(0700u, ModeOf(dir_ + "/data/zr"));
    EXPECT_EQ(0700u, ModeOf(dir_ + "/data"));

    // Opening again changes nothing.
    ASSERT_EQ(0, store->Init(path_.c_str()));
    store->Close();
    RawDb raw(path_);
    EXPECT_EQ(std::vector<std::string>{"1.26.0"}, raw.Column("SELECT version FROM db_version"));
}

// The file made here is empty, which SQLite accepts as a new database, so Init succeeds and the
// change from 0644 to 0600 is the store's doing.
TEST_F(LocalStoreTest, ExistingLooseFileIsMadeOwnerOnly) {
    fs::create_directories(fs::path(path_).parent_path());
    { std::ofstream(path_).flush(); }
    ASSERT_EQ(0, chmod(path_.c_str(), 0644));
    Open();
    EXPECT_EQ(0600u, ModeOf(path_));
}

TEST_F(LocalStoreTest, OlderAndNewerVersionFiles) {
    struct Case {
        const char* stored;
        bool sessionTable;  // the fixture file already has session_cache
        bool rowsKept;      // start, crash, instance and session rows survive
    } cases[] = {
        {"1.11.0", false, true},  // migration of 1.12.0 creates session_cache
        {"1.20.3", true, true},   // no migration, version raised
        {"1.26.0", true, true},   // current: nothing written
        {"2.0.0", true, false},   // newer: cleared, key pair kept
        {"1.27.0", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Takes the key file away along with the store, so each version starts without anything
        // from the round before.
        fs::remove_all(dir_ + "/data");
        MakeVersionFile(c.stored, c.sessionTable);
        auto store = Open();
        store->Close();

        RawDb raw(path_);
        EXPECT_EQ(std::vector<std::string>{"1.26.0"}, raw.Column("SELECT version FROM db_version"));
        EXPECT_TRUE(raw.HasTable("session_cache"));
        int rows = c.rowsKept ? 1 : 0;
        EXPECT_EQ(rows, raw.Count("start_recode"));
        EXPECT_EQ(rows, raw.Count("core_recode"));
        EXPECT_EQ(rows, raw.Count("instance_info"));
        // The 1.11.0 file has no session row to keep, so its new table must be empty although
        // rowsKept is true. 1.20.3 keeps its one row, and 2.0.0 had one and loses it.
        EXPECT_EQ(c.sessionTable ? rows : 0, raw.Count("session_cache"));
        EXPECT_EQ(1, raw.Count("message_collect_key"));

        // This second opening finds a file already raised or lowered to 1.26.0. The old pair must
        // read back as the original plain text, however the file holds it by now.
        ASSERT_EQ(0, store->Init(path_.c_str()));
        std::string ak, sk;
        EXPECT_EQ(1, store->SelectMessageCollectKey(ak, sk));
        EXPECT_EQ("ak-old", ak);
        EXPECT_EQ("plain-secret-of-old-store", sk);
        store->Close();
    }
}

TEST_F(LocalStoreTest, UnreadableVersionFailsInitAndLeavesStoreClosed) {
    for (const char* stored : {"1.26", "1.26.0.1", "1.x.0", "", "99999999999.0.0"}) {
        SCOPED_TRACE(stored);
        fs::remove_all(dir_ + "/data");
        MakeVersionFile(stored, true);
        store_ = ILocalStore::CreateLocalStore();
        EXPECT_EQ(-1, store_->Init(path_.c_str()));
        std::string value;
        // The fixture does hold a session row for "k", so -1 here comes from the closed store and
        // not from a missing row.
        EXPECT_EQ(-1, store_->SelectSessionCache("k", 0, value));
        EXPECT_EQ(-1, store_->DeleteAllStartRecode());
        RawDb raw(path_);
        EXPECT_EQ(std::vector<std::string>{stored}, raw.Column("SELECT version FROM db_version"));
        EXPECT_EQ(1, raw.Count("start_recode"));
    }
}

TEST_F(LocalStoreTest, ClosedStoreRefusesEveryOperation) {
    auto store = ILocalStore::CreateLocalStore();
    std::string a, b;
    int64_t t = 0;
    int32_t id = 0;
    CoreRecode core;
    InstanceInfo inst;
    std::vector<CoreRecode> cores;
    std::vector<InstanceInfo> insts;
    // Runs each operation once and gathers the return codes in call order, so one comparison shows
    // which of them did not refuse. The captures are by reference, so every run meets the store in
    // its current state.
    auto all = [&] {
        std::vector<int> r = {
            store->SelectMessageCollectKey(a, b),
            store->InsertMessageCollectKey("a", 1, "b", 1),
            store->InsertStartRecode(&id, "v", 1, "t", 1, 1),
            store->SelectStartRecode(1, a, b, t),
            store->DeleteStartRecode(1),
            store->DeleteAllStartRecode(),
            store->InsertCoreRecode(core),
            store->SelectAllCoreRecode(cores),
            store->DeleteCoreRecode(1),
            store->InsertInstanceInfo(inst),
            store->SelectInstanceInfoWithStartRecodeId(1, insts),
            store->UpdataInstanceSessionId(1, "s", 1),
            store->UpdataInstanceProtocolType(1, "p", 1),
            store->DeleteInstanceInfo(1),
            store->DeleteSessionCache(1),
            store->DeleteSessionCacheWithKey("k"),
            store->InsertSessionCache("k", "v", 1),
            store->SelectSessionCache("k", 1, a),
            store->DeleteAllSessionCache(),
            store->DeleteMessageCollectKey(),
        };
        return r;
    };
    // Twenty matches the number of calls in the lambda above. An operation added there needs this
    // number raised too, or the vectors differ in length.
    const std::vector<int> refused(20, -1);
    EXPECT_EQ(refused, all()) << "before Init";
    EXPECT_EQ(-1, store->Init(nullptr));

    ASSERT_EQ(0, store->Init(path_.c_str()));
    EXPECT_EQ(-1, store->Init(path_.c_str())) << "already open";
    store->Close();
    store->Close();  // safe twice
    EXPECT_EQ(refused, all()) << "after Close";

    // A file that is not a database fails Init; the store can be opened again afterwards.
    { std::ofstream(path_, std::ios::trunc) << std::string(4096, 'x'); }
    EXPECT_EQ(-1, store->Init(path_.c_str()));
    EXPECT_EQ(refused, all()) << "after a failed Init";
    // The junk file has to go first, or the next Init would meet the same content and fail again.
    fs::remove(path_);
    ASSERT_EQ(0, store->Init(path_.c_str()));
    EXPECT_EQ(0, store->DeleteAllSessionCache());
    store->Close();
}

// Only a regular file is a store: Init fails at once on anything else at the path, makes nothing
// there, and leaves alone whatever a link names.
TEST_F(LocalStoreTest, InitRefusesAPathThatIsNoRegularFile) {
    fs::create_directories(fs::path(path_).parent_path());
    const std::string target = dir_ + "/elsewhere";
    { std::ofstream(target) << "not a store"; }
    // 0644 is a mode the store would tighten on a file of its own, so finding it unchanged later
    // shows that the link was not followed.
    ASSERT_EQ(0, chmod(target.c_str(), 0644));
    struct Case {
        const char* what;
        // Puts one kind of object at the path. mkfifo, symlink and mkdir all return 0 on success,
        // so the loop can check them alike.
        std::function<int(const std::string&)> make;
    };
    const Case cases[] = {
        {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }},
        {"link to a file", [&](const std::string& p) { return symlink(target.c_str(), p.c_str()); }},
        {"link to nothing", [&](const std::string& p) { return symlink((dir_ + "/none").c_str(), p.c_str()); }},
        {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, c.make(path_));
        auto store = ILocalStore::CreateLocalStore();
        // Init runs in a task of its own so that an open blocking on the FIFO becomes a reported
        // failure after ten seconds instead of a test that hangs.
        auto init = std::async(std::launch::async, [&] { return store->Init(path_.c_str()); });
        if (init.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let a blocked open go (a writer for the FIFO) before failing.
            int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << "Init did not return";
            // The task uses locals of this round by reference, so it has to finish before they go
            // out of scope.
            init.wait();
            if (fd >= 0) close(fd);
        }
        EXPECT_EQ(-1, init.get());
        int32_t id = 0;
        EXPECT_EQ(-1, store->InsertStartRecode(&id, "v", 1, "t", 1, 1)) << "the store stays closed";
        EXPECT_EQ(0644u, ModeOf(target));
        EXPECT_EQ("not a store", ReadFile(target));
        // Opening a dangling link with O_CREAT would normally create the file it names, so "none"
        // must still be missing.
        EXPECT_FALSE(fs::exists(dir_ + "/none"));
        // remove_all deletes a link itself and not what it names, so target is still there for the
        // rounds that follow.
        fs::remove_all(path_);
    }
}

// A regular file stands where the parent folder should be, so no folder can be made or entered on
// the way to the store.
TEST_F(LocalStoreTest, InitFailsWhereTheFolderCannotBeMade) {
    { std::ofstream(dir_ + "/file").flush(); }
    auto store = ILocalStore::CreateLocalStore();
    std::string bad = dir_ + "/file/zrdata";
    EXPECT_EQ(-1, store->Init(bad.c_str()));
}

// A path that is not UTF-8 would convert to another file's name: Init refuses it and makes no
// file or folder under either name.
TEST_F(LocalStoreTest, InitRefusesPathsThatAreNotUtf8) {
    // The first literal is split because a hex escape takes in every hex digit that follows, and
    // the "da" of "data" would become part of it. The byte FF never occurs in UTF-8, and CA opens
    // a two-byte sequence that FD cannot continue.
    const std::string bad[] = {dir_ + "/z\xFF" "data", dir_ + "/f\xCA\xFD/zrdata"};
    for (const auto& path : bad) {
        auto store = ILocalStore::CreateLocalStore();
        EXPECT_EQ(-1, store->Init(path.c_str())) << path;
        EXPECT_TRUE(fs::is_empty(dir_)) << path;
    }
}

TEST_F(LocalStoreTest, PathWithoutFolderOpensInCurrentFolder) {
    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof(old)));
    ASSERT_EQ(0, chdir(dir_.c_str()));
    auto store = ILocalStore::CreateLocalStore();
    // The result is only kept here and checked after the old folder is restored, because the
    // current folder belongs to the whole process and later tests run in it too.
    int rc = store->Init("zrdata");
    store->Close();
    ASSERT_EQ(0, chdir(old));
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/zrdata"));
}

TEST_F(LocalStoreTest, StartRecordsAndCascadingDeletes) {
    auto store = Open();
    int32_t s1 = 0, s2 = 0;
    ASSERT_EQ(1, store->InsertStartRecode(&s1, "1.26.0", 6, "linux-x", 5, 1700000000000));
    ASSERT_EQ(1, store->InsertStartRecode(&s2, "1.26.1", 6, "linux", 5, 1700000000001));
    EXPECT_NE(s1, s2);

    // The texts are filled beforehand so that the test can tell an output that was written from
    // one left alone. A select that finds nothing must not touch them, as v2 shows for the unknown
    // id 9999.
    std::string version = "keep", type = "keep";
    int64_t start = -1;
    ASSERT_EQ(1, store->SelectStartRecode(s1, version, type, start));
    EXPECT_EQ("1.26.0", version);
    EXPECT_EQ("linux", type) << "the given length is honoured";
    EXPECT_EQ(1700000000000, start);
    std::string v2 = "keep";
    EXPECT_EQ(0, store->SelectStartRecode(9999, v2, type, start));
    EXPECT_EQ("keep", v2);

    // s1 gets two crash records and two instance records, s2 one of each. Deleting s1 must
    // therefore take two rows from each table and leave exactly the one that belongs to s2.
    for (int32_t s : {s1, s1, s2}) {
        CoreRecode core{0, "/tmp/d.dmp", "/tmp/l.log", s, 5};
        ASSERT_EQ(1, store->InsertCoreRecode(core));
        EXPECT_GT(core.id, 0);
        InstanceInfo inst{0, "AC" + std::to_string(s), "sess", 2, "webrtc", s, 6};
        ASSERT_EQ(1, store->InsertInstanceInfo(inst));
        EXPECT_GT(inst.id, 0);
    }
    // A crash record of a start that does not exist is refused (foreign keys are on).
    CoreRecode orphan{0, "a", "b", 4242, 1};
    EXPECT_EQ(-1, store->InsertCoreRecode(orphan));

    EXPECT_EQ(0, store->DeleteStartRecode(s1));
    EXPECT_EQ(0, store->DeleteStartRecode(s1)) << "nothing left to match is still success";
    std::vector<CoreRecode> cores;
    EXPECT_EQ(1, store->SelectAllCoreRecode(cores));
    ASSERT_EQ(1u, cores.size());
    EXPECT_EQ(s2, cores[0].start_recode_id);
    EXPECT_EQ("/tmp/d.dmp", cores[0].dump_file_path);
    EXPECT_EQ("/tmp/l.log", cores[0].log_file_path);
    EXPECT_EQ(5, cores[0].create_time);
    std::vector<InstanceInfo> insts;
    EXPECT_EQ(0, store->SelectInstanceInfoWithStartRecodeId(s1, insts));
    EXPECT_EQ(1, store->SelectInstanceInfoWithStartRecodeId(s2, insts));

    // Only the start table is named here; the checks that follow show that the crash and instance
    // records of s2 go with it.
    EXPECT_EQ(0, store->DeleteAllStartRecode());
    cores.clear();
    EXPECT_EQ(0, store->SelectAllCoreRecode(cores));
    EXPECT_TRUE(cores.empty());
    insts.clear();
    EXPECT_EQ(0, store->SelectInstanceInfoWithStartRecodeId(s2, insts));
}

TEST_F(LocalStoreTest, CrashAndInstanceRecords) {
    auto store = Open();
    int32_t s = 0;
    // A length of -1 stands for the text up to its terminating zero, unlike the counted lengths
    // used for the other starts.
    ASSERT_EQ(1, store->InsertStartRecode(&s, "v", -1, "t", -1, 1));

    std::vector<CoreRecode> cores(1);  // lists are appended to, never cleared
    EXPECT_EQ(0, store->SelectAllCoreRecode(cores));
    EXPECT_EQ(1u, cores.size());
    CoreRecode a{0, "a.dmp", "a.log", s, 10}, b{0, "b.dmp", "b.log", s, 11};
    ASSERT_EQ(1, store->InsertCoreRecode(a));
    ASSERT_EQ(1, store->InsertCoreRecode(b));
    EXPECT_EQ(0, store->DeleteCoreRecode(a.id));
    EXPECT_EQ(1, store->SelectAllCoreRecode(cores));
    ASSERT_EQ(2u, cores.size());
    // Index 0 is the placeholder the list began with. Record a was deleted before the select, so b
    // is the only row appended behind it.
    EXPECT_EQ(b.id, cores[1].id);

    InstanceInfo i1{0, "AC1", "s1", 1, "webrtc", s, 20}, i2{0, "AC2", "s2", 2, "ws", s, 21};
    ASSERT_EQ(1, store->InsertInstanceInfo(i1));
    ASSERT_EQ(1, store->InsertInstanceInfo(i2));
    // A length of 6 cuts the text to "s1-new", the value expected when the record is read back
    // below.
    EXPECT_EQ(0, store->UpdataInstanceSessionId(i1.id, "s1-new-and-more", 6));
    EXPECT_EQ(0, store->UpdataInstanceProtocolType(i1.id, "ws", 2));
    EXPECT_EQ(0, store->UpdataInstanceSessionId(9999, "x", 1)) << "no row matched is still success";
    EXPECT_EQ(-1, store->UpdataInstanceSessionId(i1.id, nullptr, 0));
    EXPECT_EQ(-1, store->UpdataInstanceProtocolType(i1.id, nullptr, 0));
    EXPECT_EQ(0, store->DeleteInstanceInfo(i2.id));

    std::vector<InstanceInfo> insts;
    EXPECT_EQ(1, store->SelectInstanceInfoWithStartRecodeId(s, insts));
    ASSERT_EQ(1u, insts.size());
    EXPECT_EQ(i1.id, insts[0].id);
    EXPECT_EQ("AC1", insts[0].instance_no);
    EXPECT_EQ("s1-new", insts[0].session_id);
    EXPECT_EQ(1, insts[0].business_type);
    EXPECT_EQ("ws", insts[0].protocol_type);
    EXPECT_EQ(s, insts[0].start_recode_id);
    EXPECT_EQ(20, insts[0].create_time);

    // Texts may hold any bytes, including zeros, when the length says so.
    const char raw[] = {'a', '\0', 'b'};
    EXPECT_EQ(0, store->UpdataInstanceSessionId(i1.id, raw, 3));
    insts.clear();
    store->SelectInstanceInfoWithStartRecodeId(s, insts);
    ASSERT_EQ(1u, insts.size());
    // Compared over three bytes: if the zero ended the text anywhere on the way in or out, only
    // "a" would come back.
    EXPECT_EQ(std::string(raw, 3), insts[0].session_id);
}

TEST_F(LocalStoreTest, SessionCacheExpiry) {
    auto store = Open();
    EXPECT_EQ(0, store->InsertSessionCache("pad-1", "first", 1000));
    EXPECT_EQ(0, store->InsertSessionCache("pad-1", "second", 2000));
    EXPECT_EQ(0, store->InsertSessionCache("pad-2", "other", 500));
    store->Close();
    {
        RawDb raw(path_);
        // Exactly one value is expected, so the second insert must have replaced the first row and
        // not added another beside it.
        EXPECT_EQ(std::vector<std::string>{"second"},
                  raw.Column("SELECT session_value FROM session_cache WHERE session_key='pad-1'"));
    }
    ASSERT_EQ(0, store->Init(path_.c_str()));

    // Each case reads one key at a chosen time. A row answers while its expiry is greater than
    // now: pad-1 expires at 2000 and still answers at 1999, but not at 2000. The cases that return
    // 0 also check that a miss leaves value as it was.
    struct Case {
        const char* key;
        int64_t now;
        int rc;
        const char* value;
    } cases[] = {
        {"pad-1", 1999, 1, "second"},
        {"pad-1", 2000, 0, "unchanged"},  // at the expiry time the row no longer answers
        {"pad-1", 2001, 0, "unchanged"},
        {"pad-2", 499, 1, "other"},
        {"missing", 0, 0, "unchanged"},
    };
    for (const Case& c : cases) {
        std::string value = "unchanged";
        EXPECT_EQ(c.rc, store->SelectSessionCache(c.key, c.now, value)) << c.key << "@" << c.now;
        EXPECT_EQ(c.value, value) << c.key << "@" << c.now;
    }

    // Purge removes rows whose expiry is below now; a row expiring exactly now stays.
    EXPECT_EQ(0, store->DeleteSessionCache(500));
    std::string value;
    // Reading at time 0 keeps the expiry check out of the way, so only the purge can make pad-2
    // disappear. Its expiry is 500: the purge at 500 keeps it and the one at 501 removes it.
    EXPECT_EQ(1, store->SelectSessionCache("pad-2", 0, value));
    EXPECT_EQ(0, store->DeleteSessionCache(501));
    EXPECT_EQ(0, store->SelectSessionCache("pad-2", 0, value));
    EXPECT_EQ(1, store->SelectSessionCache("pad-1", 0, value));

    EXPECT_EQ(0, store->DeleteSessionCacheWithKey("pad-1"));
    EXPECT_EQ(0, store->SelectSessionCache("pad-1", 0, value));
    EXPECT_EQ(0, store->InsertSessionCache("a", "1", 10));
    EXPECT_EQ(0, store->InsertSessionCache("b", "2", 10));
    EXPECT_EQ(0, store->DeleteAllSessionCache());
    EXPECT_EQ(0, store->SelectSessionCache("a", 0, value));

    // Null texts are refused.
    EXPECT_EQ(-1, store->InsertSessionCache(nullptr, "v", 1));
    EXPECT_EQ(-1, store->InsertSessionCache("k", nullptr, 1));
    EXPECT_EQ(-1, store->SelectSessionCache(nullptr, 0, value));
    EXPECT_EQ(-1, store->DeleteSessionCacheWithKey(nullptr));
}

TEST_F(LocalStoreTest, SecretKeyIsSealedInTheFile) {
    auto store = Open();
    const std::string secret = "s3cr3t-statistics-key-0123456789";
    std::string ak = "keep", sk = "keep";
    EXPECT_EQ(0, store->SelectMessageCollectKey(ak, sk));
    EXPECT_EQ("keep", ak);
    EXPECT_EQ(-1, store->InsertMessageCollectKey(nullptr, 0, "x", 1));
    EXPECT_EQ(-1, store->InsertMessageCollectKey("x", 1, nullptr, 0));
    ASSERT_EQ(0, store->InsertMessageCollectKey("access-key", 10, secret.c_str(),
                                                static_cast<int32_t>(secret.size())));
    ASSERT_EQ(1, store->SelectMessageCollectKey(ak, sk));
    EXPECT_EQ("access-key", ak);
    EXPECT_EQ(secret, sk);
    store->Close();

    // The store is closed by now, and the search covers the raw bytes of the whole file, not just
    // the row.
    EXPECT_EQ(std::string::npos, ReadFile(path_).find(secret));
    {
        RawDb raw(path_);
        auto stored = raw.Column("SELECT message_access_secret_key FROM message_collect_key");
        ASSERT_EQ(1u, stored.size());
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(0u, stored[0].rfind("enc1:", 0));
    }

    // Survives reopening.
    ASSERT_EQ(0, store->Init(path_.c_str()));
    ASSERT_EQ(1, store->SelectMessageCollectKey(ak, sk));
    EXPECT_EQ(secret, sk);
    store->Close();

    // A pair whose key file is lost can never be read: it is dropped at the next opening, so
    // that a fresh pair can be stored and read.
    fs::remove(path_ + ".key");
    ASSERT_EQ(0, store->Init(path_.c_str()));
    sk = "keep";
    EXPECT_EQ(0, store->SelectMessageCollectKey(ak, sk));
    EXPECT_EQ("keep", sk);
    ASSERT_EQ(0, store->InsertMessageCollectKey("ak2", -1, "sk2", -1));
    ASSERT_EQ(1, store->SelectMessageCollectKey(ak, sk));
    EXPECT_EQ("ak2", ak);
    EXPECT_EQ("sk2", sk);
    // A pair the service refused is removed; the next one stored is the one read.
    ASSERT_EQ(0, store->InsertMessageCollectKey("ak2b", -1, "sk2b", -1));
    // ak2b was stored while ak2 was still present, so the empty select that follows shows that
    // neither pair is left.
    EXPECT_EQ(0, store->DeleteMessageCollectKey());
    EXPECT_EQ(0, store->SelectMessageCollectKey(ak, sk));
    EXPECT_EQ(0, store->DeleteMessageCollectKey()) << "nothing left to remove";
    ASSERT_EQ(0, store->InsertMessageCollectKey("ak4", -1, "sk4", -1));
    ASSERT_EQ(1, store->SelectMessageCollectKey(ak, sk));
    EXPECT_EQ("ak4", ak);
    store->Close();

    // A key file that cannot be read leaves the store usable but refuses the key pair.
    fs::remove(path_ + ".key");
    // A folder at the key path can be opened for reading but is no regular file, so loading the
    // key fails without a new one being made. Unlike withdrawn file rights, this also stops a test
    // that runs as root.
    fs::create_directory(path_ + ".key");
    ASSERT_EQ(0, store->Init(path_.c_str()));
    EXPECT_EQ(0, store->InsertSessionCache("k", "v", 10));
    EXPECT_EQ(-1, store->InsertMessageCollectKey("ak3", -1, "sk3", -1));
    EXPECT_EQ(-1, store->SelectMessageCollectKey(ak, sk));
}

TEST_F(LocalStoreTest, PlainSecretOfOlderStoreIsSealedOnOpen) {
    MakeVersionFile("1.20.0", true);
    // Makes sure the plain text is in the file to begin with, as its absence later would otherwise
    // prove nothing.
    ASSERT_NE(std::string::npos, ReadFile(path_).find("plain-secret-of-old-store"));
    auto store = Open();
    store->Close();
    // SQLite can leave old content in freed parts of its pages, so the whole file is searched and
    // not only the current row.
    EXPECT_EQ(std::string::npos, ReadFile(path_).find("plain-secret-of-old-store"));
    ASSERT_EQ(0, store->Init(path_.c_str()));
    std::string ak, sk;
    ASSERT_EQ(1, store->SelectMessageCollectKey(ak, sk));
    EXPECT_EQ("plain-secret-of-old-store", sk);
}

TEST_F(LocalStoreTest, ProcessStoreLiesInLogFolderAndPurgesExpiredSessions) {
    std::string logDir = dir_ + "/logs";
    {
        auto pre = ILocalStore::CreateLocalStore();
        ASSERT_EQ(0, pre->Init((logDir + "/zrdata").c_str()));
        ASSERT_EQ(0, pre->InsertSessionCache("expired", "x", 1));
        // The largest possible expiry keeps this row out of reach of a purge at any clock time,
        // while the expiry of 1 above has long passed on a real clock.
        ASSERT_EQ(0, pre->InsertSessionCache("valid", "y", INT64_MAX));
        pre->Close();
    }
    // The log folder has to be set before the process store is first asked for, because that is
    // where the store looks for its file. It then finds the one prepared above.
    ASSERT_EQ(0, base::IBaseLogInterface::GetLogInstance(nullptr)->SetLogPath(logDir.c_str()));
    auto store = ILocalStore::GetDbInstance();
    ASSERT_TRUE(store);
    EXPECT_EQ(store, ILocalStore::GetDbInstance());
    std::string value;
    // The row expired at 1 and is read at time 0, so it would still answer if it were in the file;
    // a result of 0 therefore means it was deleted.
    EXPECT_EQ(0, store->SelectSessionCache("expired", 0, value)) << "purged at open";
    EXPECT_EQ(1, store->SelectSessionCache("valid", 0, value));
    EXPECT_EQ("y", value);
}

TEST_F(LocalStoreTest, ConcurrentCallersShareOneStore) {
    auto store = Open();
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because all threads are joined before these locals end.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // The thread number in the key keeps threads off each other's rows, so the value
                // read back must be the one just written. The remainder gives ten keys a thread,
                // each written ten times.
                std::string key = "k" + std::to_string(t) + "-" + std::to_string(i % 10);
                std::string val = std::to_string(i);
                int32_t id = 0;
                std::string got;
                if (store->InsertSessionCache(key.c_str(), val.c_str(), 100) != 0 ||
                    store->SelectSessionCache(key.c_str(), 0, got) != 1 || got != val ||
                    store->InsertStartRecode(&id, "v", 1, "t", 1, i) != 1) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(0, failures.load());
    store->Close();
    RawDb raw(path_);
    // 8 threads with 10 keys each leave 80 session rows, since repeated inserts replace. Start
    // records are added each time, which makes 8 * 100 = 800.
    EXPECT_EQ(kThreads * 10, raw.Count("session_cache"));
    EXPECT_EQ(kThreads * kRounds, raw.Count("start_recode"));
}
