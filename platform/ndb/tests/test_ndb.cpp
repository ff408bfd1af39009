// ndb: the wrapper and the page encryption on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ndb/cipher.h"
#include "ndb/sqlite_db.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
constexpr char kSecret[] = "13800138000-remembered-account";

class NdbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmplText = ::testing::TempDir() + "ndb_test_XXXXXX";
    char* tmpl = tmplText.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "app.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Bytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void PutBytes(const std::string& path, const std::string& bytes) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // A keyed database with one table of `rows` rows whose texts carry kSecret.
  void MakeDb(const std::string& key, int rows = 50) {
    ndb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_, key, kFlags));
    ASSERT_EQ(db.Query("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"), SQLITE_OK);
    ndb::SQLiteStatement stmt;
    ASSERT_EQ(db.Query(stmt, "INSERT INTO t (v) VALUES (?);"), SQLITE_OK);
    for (int i = 0; i < rows; ++i) {
      ASSERT_TRUE(stmt.BindText(1, std::string(kSecret) + "-" + std::to_string(i) + std::string(200, 'x')));
      ASSERT_EQ(stmt.NextRow(), SQLITE_DONE);
      stmt.Reset();
    }
  }

  int Count(ndb::SQLiteDB& db) {
    ndb::SQLiteStatement stmt;
    if (db.Query(stmt, "SELECT count(*) FROM t;") != SQLITE_OK) return -1;
    return stmt.NextRow() == SQLITE_ROW ? stmt.GetIntField(0) : -1;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(NdbTest, SealedFileReadsBackAndShowsNothingOnDisk) {
  MakeDb("k1");
  std::string raw = Bytes(path_);
  ASSERT_GE(raw.size(), 4096u * 2);
  EXPECT_EQ(raw.size() % 4096, 0u);
  EXPECT_NE(raw.compare(0, 15, "SQLite format 3"), 0) << "the file starts with the plain header";
  EXPECT_EQ(raw.find(kSecret), std::string::npos) << "a stored text is readable in the file";
  EXPECT_EQ(raw.find("CREATE TABLE"), std::string::npos) << "the schema is readable in the file";

  ndb::SQLiteDB db;
  ASSERT_TRUE(db.Open(path_, "k1", kFlags));
  EXPECT_EQ(Count(db), 50);
  ndb::SQLiteStatement stmt;
  ASSERT_EQ(db.Query(stmt, "SELECT v FROM t WHERE id=7;"), SQLITE_OK);
  ASSERT_EQ(stmt.NextRow(), SQLITE_ROW);
  EXPECT_EQ(stmt.GetTextField(0).rfind(std::string(kSecret) + "-6", 0), 0u);
}

TEST_F(NdbTest, WrongOrMissingKeyReadsAsNotADatabase) {
  struct Case {
    const char* name;
    const char* made_with;  // "" = plain file
    const char* opened_with;
  } cases[] = {
      {"wrong key", "right", "wrong"},
      {"sealed file without key", "right", ""},
      {"plain file with a key", "", "right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    MakeDb(c.made_with, 5);
    ndb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_, c.opened_with, kFlags));
    EXPECT_EQ(db.Query("SELECT count(*) FROM sqlite_master;"), SQLITE_NOTADB);
  }
}

TEST_F(NdbTest, TamperedOrMovedPagesAreRefused) {
  MakeDb("k", 200);
  const std::string good = Bytes(path_);
  ASSERT_GE(good.size(), 4096u * 4);

  std::string flipped = good;
  flipped[4096 * 2 + 100] ^= 0x01;
  std::string swapped = good;
  std::copy(good.begin() + 4096 * 2, good.begin() + 4096 * 3, swapped.begin() + 4096 * 3);
  std::copy(good.begin() + 4096 * 3, good.begin() + 4096 * 4, swapped.begin() + 4096 * 2);

  for (const auto* bytes : {&flipped, &swapped}) {
    PutBytes(path_, *bytes);
    ndb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_, "k", kFlags));
    ndb::SQLiteStatement stmt;
    ASSERT_EQ(db.Query(stmt, "SELECT sum(length(v)) FROM t;"), SQLITE_OK);
    int rc = stmt.NextRow();
    EXPECT_NE(rc, SQLITE_ROW) << "a damaged page was read as data";
  }
}

TEST_F(NdbTest, RolledBackAndInterruptedTransactionsKeepTheOldData) {
  MakeDb("k", 100);
  {
    ndb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_, "k", kFlags));
    ASSERT_EQ(db.Query("BEGIN; UPDATE t SET v='changed'; DELETE FROM t WHERE id>50;"), SQLITE_OK);
    ASSERT_EQ(db.Query("ROLLBACK;"), SQLITE_OK);
    EXPECT_EQ(Count(db), 100);
  }
  // A writer that dies in the middle of a transaction whose pages already reached the file: the next
  // opening plays the sealed journal back.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ndb::SQLiteDB db;
    if (!db.Open(path_, "k", kFlags)) _exit(2);
    db.Query("PRAGMA cache_size=2;");
    if (db.Query("BEGIN; UPDATE t SET v=printf('%0500d', id);") != SQLITE_OK) _exit(3);
    std::string journal = Bytes(path_ + "-journal");
    if (journal.empty()) _exit(4);
    if (journal.find(kSecret) != std::string::npos) _exit(5);  // journal pages in the clear
    _exit(0);  // no commit, no close
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(fs::exists(path_ + "-journal"));

  ndb::SQLiteDB db;
  ASSERT_TRUE(db.Open(path_, "k", kFlags));
  ndb::SQLiteStatement stmt;
  ASSERT_EQ(db.Query(stmt, "SELECT count(*) FROM t WHERE v LIKE ?;"), SQLITE_OK);
  stmt.BindText(1, std::string(kSecret) + "%");
  ASSERT_EQ(stmt.NextRow(), SQLITE_ROW);
  EXPECT_EQ(stmt.GetIntField(0), 100);
  EXPECT_EQ(db.Query("PRAGMA integrity_check;"), SQLITE_OK);
}

TEST_F(NdbTest, RekeyChangesTheKeyAndCanMakeTheFilePlain) {
  MakeDb("old", 30);
  {
    ndb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_, "old", kFlags));
    EXPECT_EQ(sqlite3_rekey(db.handle(), "old", 3), SQLITE_OK);  // same key: nothing to do
    EXPECT_EQ(sqlite3_rekey(db.handle(), "new", 3), SQLITE_OK);
    EXPECT_EQ(Count(db), 30);
  }
  {
    ndb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_, "old", kFlags));
    EXPECT_EQ(db.Query("SELECT count(*) FROM sqlite_master;"), SQLITE_NOTADB);
  }
  {
    ndb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_, "new", kFlags));
    EXPECT_EQ(Count(db), 30);
    EXPECT_EQ(sqlite3_rekey(db.handle(), nullptr, 0), SQLITE_OK);
  }
  // Plain again: SQLite's own VFS reads it.
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &plain, SQLITE_OPEN_READONLY, "unix"), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(plain, "SELECT count(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(plain);
  EXPECT_EQ(Bytes(path_).compare(0, 15, "SQLite format 3"), 0);
}

TEST_F(NdbTest, PageLayoutTheSealCannotHoldIsRefusedNotCorrupted) {
  ndb::SQLiteDB db;
  ASSERT_TRUE(db.Open(path_, "k", kFlags));
  ASSERT_EQ(db.Query("PRAGMA page_size=8192;"), SQLITE_OK);
  EXPECT_NE(db.Query("CREATE TABLE t (v TEXT);"), SQLITE_OK);
}

// A write-ahead log would hold pages in the clear: the change is refused in either locking mode
// (in exclusive mode SQLite itself would accept it and the file would never open again), and the
// file goes on with its rollback journal.
TEST_F(NdbTest, WriteAheadLogIsRefusedForSealedFiles) {
  struct Case {
    const char* name;
    const char* before;
  };
  const Case cases[] = {{"normal locking", "PRAGMA locking_mode=NORMAL;"},
                        {"exclusive locking", "PRAGMA locking_mode=EXCLUSIVE;"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    MakeDb("k", 10);
    {
      ndb::SQLiteDB db;
      ASSERT_TRUE(db.Open(path_, "k", kFlags));
      ASSERT_EQ(db.Query(c.before), SQLITE_OK);
      for (const char* sql : {"PRAGMA journal_mode=WAL;", "PRAGMA main.journal_mode='wal';"}) {
        ndb::SQLiteStatement stmt;
        EXPECT_NE(db.Query(stmt, sql), SQLITE_OK) << sql;
      }
      ndb::SQLiteStatement mode;
      ASSERT_EQ(db.Query(mode, "PRAGMA journal_mode;"), SQLITE_OK);
      ASSERT_EQ(mode.NextRow(), SQLITE_ROW);
      EXPECT_EQ(mode.GetTextField(0), "delete");
      mode.Finalize();
      EXPECT_EQ(db.Query("INSERT INTO t (v) VALUES ('after');"), SQLITE_OK);
      EXPECT_EQ(Count(db), 11);
    }
    EXPECT_FALSE(fs::exists(path_ + "-wal"));
    ndb::SQLiteDB again;
    ASSERT_TRUE(again.Open(path_, "k", kFlags));
    EXPECT_EQ(Count(again), 11);
    EXPECT_EQ(again.Query("PRAGMA journal_mode=DELETE;"), SQLITE_OK);  // other modes stay allowed
  }
}

// A hot journal whose page images the key does not open is never played back: one sealed under
// another key (whatever sector size its header names), or a plain one of 8192-byte pages, makes the file read as not this database (the
// owner sets it aside as for a wrong key) and leaves its pages as they were.
TEST_F(NdbTest, HotJournalTheKeyDoesNotOpenIsRefused) {
  // Leaves a hot journal of `db` in a child that dies inside a transaction.
  auto leaveHotJournal = [&](const std::string& db, const char* key) {
    pid_t child = fork();
    if (child == 0) {
      sqlite3* h = nullptr;
      if (key) {
        ndb::SQLiteDB d;
        if (!d.Open(db, key, kFlags)) _exit(2);
        d.Query("PRAGMA cache_size=2;");
        if (d.Query("BEGIN; UPDATE t SET v=printf('%0900d', id);") != SQLITE_OK) _exit(3);
        _exit(0);
      }
      if (sqlite3_open_v2(db.c_str(), &h, kFlags, "unix") != SQLITE_OK) _exit(4);
      sqlite3_exec(h, "PRAGMA cache_size=2;", nullptr, nullptr, nullptr);
      if (sqlite3_exec(h, "BEGIN; UPDATE t SET v=printf('%0900d', id);", nullptr, nullptr, nullptr) != SQLITE_OK)
        _exit(5);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fs::exists(db + "-journal"));
  };
  std::string foreign = (dir_ / "foreign.db").string();
  {
    ndb::SQLiteDB d;
    ASSERT_TRUE(d.Open(foreign, "other-key", kFlags));
    ASSERT_EQ(d.Query("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"), SQLITE_OK);
    ASSERT_EQ(d.Query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100) "
                      "INSERT INTO t (v) SELECT printf('%0300d', i) FROM n;"),
              SQLITE_OK);
  }
  leaveHotJournal(foreign, "other-key");
  std::string plain = (dir_ / "plain.db").string();
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open_v2(plain.c_str(), &h, kFlags, "unix"), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "PRAGMA page_size=8192; CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100) "
                           "INSERT INTO t (v) SELECT printf('planted-%0300d', i) FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
  }
  leaveHotJournal(plain, nullptr);
  std::string plainJournal = Bytes(plain + "-journal");
  ASSERT_GE(plainJournal.size(), 28u + 8192u);
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(plainJournal[i])); };
  ASSERT_EQ(byte(24) << 24 | byte(25) << 16 | byte(26) << 8 | byte(27), 8192u);  // the header's page size

  struct Case {
    const char* name;
    std::string journal;
  };
  // The header's sector size says where the page images start; SQLite takes 32 to 65536 and cuts
  // the file to the header's page count (here 1) before the first image is read.
  auto withSector = [](std::string journal, uint32_t sector) {
    for (int i = 0; i < 4; ++i) {
      journal[16 + i] = static_cast<char>(i == 3 ? 1 : 0);
      journal[20 + i] = static_cast<char>(sector >> (24 - 8 * i));
    }
    return journal;
  };
  const std::string foreignJournal = Bytes(foreign + "-journal");
  // A header and no page image at all: nothing the key could open, yet the cut to one page.
  std::string headerOnly(foreignJournal.substr(0, 28));
  headerOnly[8] = headerOnly[9] = headerOnly[10] = headerOnly[11] = 0;  // no record count
  headerOnly = withSector(headerOnly, 512) + std::string(512 - 28 + 8, '\0');
  const Case cases[] = {{"sealed under another key", foreignJournal},
                        {"plain, 8192-byte pages", Bytes(plain + "-journal")},
                        {"sealed under another key, sector 32", withSector(foreignJournal, 32)},
                        {"sealed under another key, sector 256", withSector(foreignJournal, 256)},
                        {"sealed under another key, sector 65536", withSector(foreignJournal, 65536)},
                        {"a header and no page image", headerOnly}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    fs::remove(path_ + "-journal");
    MakeDb("k", 100);
    std::string before = Bytes(path_);
    PutBytes(path_ + "-journal", c.journal);
    for (int attempt = 0; attempt < 2; ++attempt) {  // the same answer every time, never an I/O error
      ndb::SQLiteDB db;
      ASSERT_TRUE(db.Open(path_, "k", kFlags));
      EXPECT_EQ(db.Query("SELECT count(*) FROM sqlite_master;"), SQLITE_NOTADB);
    }
    EXPECT_EQ(Bytes(path_), before);  // nothing was played back into the file
    EXPECT_EQ(Bytes(path_).find("planted-"), std::string::npos);
    // Without the journal the file is whole.
    fs::remove(path_ + "-journal");
    ndb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_, "k", kFlags));
    EXPECT_EQ(Count(db), 100);
  }
}

// An earlier hot journal of the same database opens under its key, yet its header is not sealed:
// one whose record count or page count was changed would have SQLite cut the file, which has grown
// since, back to the header's page count. A journal whose images name pages past its page count, or
// one without counted images whose page count is not the file's, is refused and the file stays whole.
TEST_F(NdbTest, EarlierHotJournalThatWouldCutTheFileIsRefused) {
  auto get32 = [](const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  auto put32 = [](std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // A writer dies inside a transaction that outgrew its cache: its journal was synced (record count
  // set) segment by segment and pages reached the file. The next opening plays it back; a copy is
  // kept, and one of its first segment alone, as a writer that died after the first sync leaves it.
  MakeDb("k", 100);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ndb::SQLiteDB db;
    if (!db.Open(path_, "k", kFlags)) _exit(2);
    db.Query("PRAGMA cache_size=2;");
    if (db.Query("BEGIN; UPDATE t SET v=printf('%0900d', id);") != SQLITE_OK) _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Journal header: magic (8), record count (4), checksum seed (4), page count (4), sector (4), page size (4).
  const std::string segments = Bytes(path_ + "-journal");
  ASSERT_GE(segments.size(), 512u);
  const uint32_t counted = get32(segments, 8), pagesThen = get32(segments, 16);
  ASSERT_GT(counted, 1u);
  ASSERT_GT(pagesThen, 1u);
  ASSERT_GT(segments.size(), 512u + counted * (8u + 4096u)) << "a single segment";
  const std::string first = segments.substr(0, 512u + counted * (8u + 4096u));
  {
    ndb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_, "k", kFlags));
    ASSERT_EQ(Count(db), 100);
    ASSERT_FALSE(fs::exists(path_ + "-journal"));
    // The file grows well past the journal's page count.
    ASSERT_EQ(db.Query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
                       "INSERT INTO t (v) SELECT printf('%0250d', i) FROM n;"),
              SQLITE_OK);
  }
  const std::string before = Bytes(path_);
  const uint32_t pagesNow = static_cast<uint32_t>(before.size() / 4096);
  ASSERT_GT(pagesNow, pagesThen + 10);

  constexpr uint32_t kKeep = 0xfffffffe, kFilePages = 0xfffffffc;
  struct Case {
    const char* name;
    const std::string& journal;
    uint32_t records;    // kKeep: as written
    uint32_t pageCount;  // kKeep: as written; kFilePages: the file's now
    bool refused;
  };
  const Case cases[] = {
      {"first segment, record count 0", first, 0, kKeep, true},
      {"first segment, page count 1", first, kKeep, 1, true},
      {"first segment, images to the end, page count 1", first, 0xffffffffu, 1, true},
      {"first segment, record count 0, page count 1", first, 0, 1, true},
      {"all segments, page count 1", segments, kKeep, 1, true},
      {"all segments, record count 0", segments, 0, kKeep, true},
      // No counted image and the file at its page count: nothing is played back or cut.
      {"first segment, record count 0, the file's page count", first, 0, kFilePages, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutBytes(path_, before);
    std::string planted = c.journal;
    if (c.records != kKeep) put32(planted, 8, c.records);
    if (c.pageCount != kKeep) put32(planted, 16, c.pageCount == kFilePages ? pagesNow : c.pageCount);
    PutBytes(path_ + "-journal", planted);
    if (c.refused) {
      for (int attempt = 0; attempt < 2; ++attempt) {  // the same answer every time
        ndb::SQLiteDB db;
        ASSERT_TRUE(db.Open(path_, "k", kFlags));
        EXPECT_EQ(db.Query("SELECT count(*) FROM sqlite_master;"), SQLITE_NOTADB);
      }
      EXPECT_EQ(Bytes(path_).size(), before.size()) << "the file was cut";
      EXPECT_TRUE(Bytes(path_) == before) << "pages were played back";
      fs::remove(path_ + "-journal");
    }
    ndb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_, "k", kFlags));
    EXPECT_EQ(Count(db), 400);
    EXPECT_FALSE(fs::exists(path_ + "-journal"));
  }
}

TEST_F(NdbTest, JsonFunctionsAndReturningWork) {
  ndb::SQLiteDB db;
  ASSERT_TRUE(db.Open(path_, "k", kFlags));
  ASSERT_EQ(db.Query("CREATE TABLE p (id INTEGER PRIMARY KEY, steps TEXT);"), SQLITE_OK);
  ndb::SQLiteStatement ins;
  ASSERT_EQ(db.Query(ins, "INSERT INTO p (id, steps) VALUES (NULL, ?) RETURNING id;"), SQLITE_OK);
  ins.BindText(1, R"([{"record_id":5},{"record_id":6},7])");
  ASSERT_EQ(ins.NextRow(), SQLITE_ROW);
  EXPECT_EQ(ins.GetInt64Field(0), 1);
  ins.Finalize();

  ndb::SQLiteStatement upd;
  ASSERT_EQ(db.Query(upd,
                     "UPDATE p SET steps = (SELECT COALESCE(json_group_array(json(value)), '[]') "
                     "FROM json_each(p.steps) WHERE json_type(value)!='object' OR "
                     "json_extract(value,'$.record_id') IS NULL OR json_extract(value,'$.record_id')!=?) "
                     "WHERE EXISTS (SELECT 1 FROM json_each(p.steps) WHERE json_type(value)='object' AND "
                     "json_extract(value,'$.record_id')=?) RETURNING id;"),
            SQLITE_OK);
  upd.BindInt64(1, 5);
  upd.BindInt64(2, 5);
  ASSERT_EQ(upd.NextRow(), SQLITE_ROW);
  EXPECT_EQ(upd.GetInt64Field(0), 1);
  EXPECT_EQ(upd.NextRow(), SQLITE_DONE);
  upd.Finalize();

  ndb::SQLiteStatement sel;
  ASSERT_EQ(db.Query(sel, "SELECT steps FROM p;"), SQLITE_OK);
  ASSERT_EQ(sel.NextRow(), SQLITE_ROW);
  EXPECT_EQ(sel.GetTextField(0), R"([{"record_id":6},7])");
}

TEST_F(NdbTest, WrapperEdges) {
  ndb::SQLiteDB closed;
  ndb::SQLiteStatement stmt;
  EXPECT_EQ(closed.Query("SELECT 1;"), SQLITE_MISUSE);
  EXPECT_EQ(closed.Query(stmt, "SELECT 1;"), SQLITE_MISUSE);
  EXPECT_EQ(stmt.NextRow(), SQLITE_MISUSE);
  EXPECT_FALSE(stmt.BindInt(1, 1));
  EXPECT_FALSE(closed.Open((dir_ / "missing" / "x.db").string(), "", SQLITE_OPEN_READWRITE));

  ndb::SQLiteDB db;
  ASSERT_TRUE(db.Open(path_, "", kFlags));
  ASSERT_EQ(db.Query("CREATE TABLE u (a INTEGER, b TEXT);"), SQLITE_OK);
  EXPECT_TRUE(db.DoesTableExist("u"));
  EXPECT_FALSE(db.DoesTableExist("nope"));
  EXPECT_TRUE(db.DoesTableHasColumn("u", "b"));
  EXPECT_FALSE(db.DoesTableHasColumn("u", "c"));
  // A table name is never part of the statement text.
  EXPECT_FALSE(db.DoesTableHasColumn("u); DROP TABLE u; --", "a"));
  EXPECT_TRUE(db.DoesTableExist("u"));

  ASSERT_EQ(db.Query(stmt, "INSERT INTO u VALUES (?, ?);"), SQLITE_OK);
  EXPECT_FALSE(stmt.BindInt(3, 1));
  EXPECT_TRUE(stmt.BindInt(1, 1));
  EXPECT_TRUE(stmt.BindNull(2));
  EXPECT_EQ(stmt.NextRow(), SQLITE_DONE);
  ASSERT_EQ(db.Query(stmt, "SELECT a, b FROM u;"), SQLITE_OK);
  ASSERT_EQ(stmt.NextRow(), SQLITE_ROW);
  EXPECT_EQ(stmt.GetTextField(1), "");
  EXPECT_EQ(stmt.GetIntField(9), 0);
  // A failing step resets the statement, so it can run again.
  ASSERT_EQ(db.Query("CREATE TABLE k (a INTEGER UNIQUE);"), SQLITE_OK);
  ASSERT_EQ(db.Query(stmt, "INSERT INTO k VALUES (1);"), SQLITE_OK);
  EXPECT_EQ(stmt.NextRow(), SQLITE_DONE);
  stmt.Reset();
  EXPECT_EQ(stmt.NextRow(), SQLITE_CONSTRAINT);
  EXPECT_EQ(stmt.NextRow(), SQLITE_CONSTRAINT);
  stmt.Finalize();
}

TEST_F(NdbTest, TwoConnectionsWriteOneSealedFileFromTwoThreads) {
  MakeDb("k", 0);
  auto writer = [this](int base) {
    ndb::SQLiteDB db;
    ASSERT_TRUE(db.Open(path_, "k", kFlags));
    sqlite3_busy_timeout(db.handle(), 10000);
    ndb::SQLiteStatement stmt;
    ASSERT_EQ(db.Query(stmt, "INSERT INTO t (id, v) VALUES (?, 'x');"), SQLITE_OK);
    for (int i = 0; i < 100; ++i) {
      stmt.BindInt(1, base + i);
      ASSERT_EQ(stmt.NextRow(), SQLITE_DONE);
      stmt.Reset();
    }
  };
  std::thread a(writer, 1000), b(writer, 2000);
  a.join();
  b.join();
  ndb::SQLiteDB db;
  ASSERT_TRUE(db.Open(path_, "k", kFlags));
  EXPECT_EQ(Count(db), 200);
}

}  // namespace
