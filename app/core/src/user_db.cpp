/*
 * Stores users, macro plans and recorded macros in one keyed SQLite file and hands them back as
 * plain structs. A single instance opens the file on first use, sets aside one its key does not
 * open, creates or upgrades the tables, and then runs every query over the same connection. The
 * query methods hold a recursive mutex, so one of them can call another that locks again.
 * Passwords are sealed on the way in and opened on the way out. Plans refer to recordings by
 * record_id inside their JSON step_data, so deleting a recording can also mean rewriting plans.
 */
#include "core/user_db.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>

#include "core/secret_box.h"
#include "core/utils.h"

namespace {

// Column order matters: the plan loaders use SELECT * and read fields by position, so a new column
// belongs at the end of its table. In the two plan tables id is an INTEGER primary key, which
// SQLite treats as the row id, so inserting NULL makes SQLite choose the number.
const char* const kCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS app_user ( id bigint PRIMARY KEY, phone_number varchar(11), nick_name varchar(50), "
    "sex tinyint, avatar varchar(500), uuid varchar(100), login_date datetime, password varchar(30) DEFAULT '', "
    "md5pwd varchar(33) DEFAULT '', CONSTRAINT user_column_idx UNIQUE (phone_number ASC) ON CONFLICT REPLACE );",
    "CREATE TABLE IF NOT EXISTS t_macro_plan ( id INTEGER, plan_name varchar(50), execute_mode tinyint, begin_time "
    "int, end_time int, execute_num int, interval_time int, unit_type tinyint, step_data TEXT DEFAULT '', PRIMARY KEY "
    "(id) );",
    "CREATE TABLE IF NOT EXISTS t_macro_plan_record ( id INTEGER, plan_name varchar(50), run_time int, record_data "
    "TEXT DEFAULT '', PRIMARY KEY (id) );",
};

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
// Thirty days in seconds: 30 * 86400 = 2592000.
constexpr int64_t kPasswordMaxAge = 2592000;

// A finished statement answers SQLITE_DONE and one with output SQLITE_ROW, so neither may be taken
// for an error.
bool StepOk(int rc) { return rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE; }

}  // namespace

UserDB& UserDB::GetInstance() {
  auto& cfg = ConfigManager::GetInstance();
  // The data folder and key are read only when the first call builds the instance; a later change
  // of either does not reopen the database.
  static UserDB instance(cfg.getDataDir() + "/app.db", cfg.getDatabaseKey());
  return instance;
}

UserDB::UserDB(const std::string& path, const std::string& key) : path_(path) {
  auto slash = path_.rfind('/');
  // SQLite creates a missing file but not a missing folder, so the parent has to exist before the
  // open. A bare file name has no slash and needs none.
  if (slash != std::string::npos) create_directories(path_.substr(0, slash));
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  openDatabase(key);
}

UserDB::~UserDB() { db_.Close(); }

bool UserDB::isOpen() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return const_cast<ndb::SQLiteDB&>(db_).IsValid();
}

bool UserDB::openDatabase(const std::string& key) {
  if (!db_.Open(path_, key, kOpenFlags)) return false;
  // A file the key does not open, or whose hot journal the key does not open (left under another
  // key, or not sealed at all), is set aside with its journal and a new file is made.
  if (db_.Query("SELECT count(*) FROM sqlite_master;") == SQLITE_NOTADB) {
    // The connection is closed before the files are renamed, so nothing still works on the old
    // file under its new name.
    db_.Close();
    std::string bak = path_ + ".bak";
    // Only one set-aside copy is kept. Its journal goes too, or the next file moved here could be
    // paired with a journal that belongs to an older one.
    unlink(bak.c_str());
    unlink((bak + "-journal").c_str());
    rename(path_.c_str(), bak.c_str());
    // The journal has to leave with its file: left behind, it would be taken for the journal of
    // the new database made at the same path.
    rename((path_ + "-journal").c_str(), (bak + "-journal").c_str());
    if (!db_.Open(path_, key, kOpenFlags)) return false;
  }
  // Results are OR-ed together: SQLITE_OK is 0, so a single failure leaves rc nonzero. The mixed
  // value only answers whether all steps passed and is not an SQLite code.
  int rc = 0;
  for (const char* sql : kCreateTables) rc |= db_.Query(sql);
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a table made without these
  // columns gains them here.
  if (!db_.DoesTableHasColumn("app_user", "password"))
    rc |= db_.Query("ALTER TABLE app_user ADD COLUMN password varchar(30) default '';");
  if (!db_.DoesTableHasColumn("app_user", "md5pwd"))
    rc |= db_.Query("ALTER TABLE app_user ADD COLUMN md5pwd varchar(33) default '';");
  // A table with an access_key column is dropped together with its users, not converted. The
  // create statements then run again; for the tables still present they do nothing.
  if (db_.DoesTableHasColumn("app_user", "access_key")) {
    rc |= db_.Query("DROP TABLE IF EXISTS app_user;");
    for (const char* sql : kCreateTables) rc |= db_.Query(sql);
  }
  return rc == 0;
}

// The row replaces one with the same id and also one with the same phone number, as both are
// unique. Saving id 9 with the phone number of id 7 leaves only id 9.
bool UserDB::saveUser(const UserInfo& user) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ndb::SQLiteStatement st;
  db_.Query(st,
            "INSERT OR REPLACE INTO app_user (id,phone_number,nick_name,sex,avatar,uuid,login_date,password,md5pwd) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
  if (!st.IsValid()) return false;
  // The remembered password and the service's password value are stored sealed, never as they are.
  auto& secrets = ConfigManager::GetInstance().secrets();
  std::string sealed = secrets.Seal(user.password);
  // An empty result for a non-empty password means that sealing failed. Giving up before the
  // statement runs keeps the stored row instead of overwriting it with a blank password.
  if (!user.password.empty() && sealed.empty()) return false;
  std::string sealedHash = secrets.Seal(user.md5Password);
  if (!user.md5Password.empty() && sealedHash.empty()) return false;
  st.BindInt64(1, user.id);
  st.BindText(2, user.phoneNumber);
  st.BindText(3, user.nickName);
  st.BindInt(4, user.sex);
  st.BindText(5, user.avatar);
  st.BindText(6, user.uuid);
  st.BindText(7, user.loginTime);
  st.BindText(8, sealed);
  st.BindText(9, sealedHash);
  return StepOk(st.NextRow());
}

// Expects the column order of the SELECT lists in loadRecentUsers and getUserByPhone; change all
// three together. Fields count from 0 here, while bound parameters count from 1.
void UserDB::readUser(ndb::SQLiteStatement& st, UserInfo& u) {
  u.id = st.GetInt64Field(0);
  u.phoneNumber = st.GetTextField(1);
  u.nickName = st.GetTextField(2);
  u.sex = st.GetIntField(3);
  u.avatar = st.GetTextField(4);
  u.uuid = st.GetTextField(5);
  u.loginTime = st.GetTextField(6);
  u.password = ConfigManager::GetInstance().secrets().Open(st.GetTextField(7));
  u.md5Password = ConfigManager::GetInstance().secrets().Open(st.GetTextField(8));
}

// Gives at most ten users, latest login first. The dates are compared as text, which follows time
// order as long as they are written year first with padded fields.
bool UserDB::loadRecentUsers(std::vector<UserInfo>& out, time_t now) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  out.clear();
  ndb::SQLiteStatement st;
  db_.Query(st, "SELECT id,phone_number,nick_name,sex,avatar,uuid,login_date,password,md5pwd FROM app_user "
                "ORDER BY login_date DESC LIMIT 10");
  if (!st.IsValid()) return false;
  int rc;
  while ((rc = st.NextRow()) == SQLITE_ROW) {
    UserInfo u;
    readUser(st, u);
    // An old password is blanked only in the returned copy; the row and md5Password stay. A login
    // time that cannot be parsed counts as age 0 and keeps the password, while an impossible date
    // counts as INT64_MAX and loses it.
    if (seconds_since(u.loginTime, now) > kPasswordMaxAge) u.password.clear();
    out.push_back(std::move(u));
  }
  // The loop also ends on an error. The result is then false, though out still holds the rows read
  // before it.
  return rc == SQLITE_DONE || rc == SQLITE_OK;
}

bool UserDB::getUserByPhone(const std::string& phone, UserInfo& out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ndb::SQLiteStatement st;
  db_.Query(st, "SELECT id,phone_number,nick_name,sex,avatar,uuid,login_date,password,md5pwd FROM app_user "
                "WHERE phone_number=?");
  if (!st.IsValid()) return false;
  st.BindText(1, phone);
  if (st.NextRow() != SQLITE_ROW) return false;
  readUser(st, out);
  return true;
}

void UserDB::deleteUser(const std::string& phone) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ndb::SQLiteStatement st;
  db_.Query(st, "DELETE FROM app_user WHERE phone_number=?");
  if (!st.IsValid()) return;
  st.BindText(1, phone);
  st.NextRow();
}

// An id of -1 marks a plan not stored yet: SQLite picks the id, and RETURNING brings it back into
// the caller's object, so a second save replaces the same row.
bool UserDB::saveMacroPlan(const std::shared_ptr<MacroPlanInfo>& plan) {
  if (!plan) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ndb::SQLiteStatement st;
  bool fresh = plan->id == -1;
  db_.Query(st, fresh ? "INSERT OR REPLACE INTO t_macro_plan (id, plan_name, execute_mode, begin_time, end_time, "
                        "execute_num, interval_time, unit_type, step_data) VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?) "
                        "RETURNING id;"
                      : "INSERT OR REPLACE INTO t_macro_plan (id, plan_name, execute_mode, begin_time, end_time, "
                        "execute_num, interval_time, unit_type, step_data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
                        "RETURNING id;");
  if (!st.IsValid()) return false;
  // A running index serves both statements: plan_name is parameter 1 for a new plan and parameter
  // 2 when the id is bound first.
  int i = 1;
  if (!fresh) st.BindInt64(i++, plan->id);
  st.BindText(i++, wide_to_utf8(plan->planName));
  st.BindInt(i++, plan->executeMode);
  st.BindInt(i++, plan->beginTime);
  st.BindInt(i++, plan->endTime);
  st.BindInt(i++, plan->executeNum);
  st.BindInt(i++, plan->intervalTime);
  st.BindInt(i++, plan->unitType);
  st.BindText(i++, plan->stepData);
  if (st.NextRow() != SQLITE_ROW) return false;
  plan->id = st.GetInt64Field(0);
  return true;
}

bool UserDB::saveRecordPlan(const std::shared_ptr<RecordPlanInfo>& record) {
  if (!record) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ndb::SQLiteStatement st;
  bool fresh = record->id == -1;
  db_.Query(st, fresh ? "INSERT OR REPLACE INTO t_macro_plan_record (id, plan_name, run_time, record_data) VALUES "
                        "(NULL, ?, ?, ?) RETURNING id;"
                      : "INSERT OR REPLACE INTO t_macro_plan_record (id, plan_name, run_time, record_data) VALUES "
                        "(?, ?, ?, ?) RETURNING id;");
  if (!st.IsValid()) return false;
  int i = 1;
  if (!fresh) st.BindInt64(i++, record->id);
  st.BindText(i++, wide_to_utf8(record->planName));
  st.BindInt(i++, record->runTime);
  st.BindText(i++, record->recordData);
  if (st.NextRow() != SQLITE_ROW) return false;
  record->id = st.GetInt64Field(0);
  return true;
}

bool UserDB::loadMacroPlans(std::vector<std::shared_ptr<MacroPlanInfo>>& out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  out.clear();
  ndb::SQLiteStatement st;
  db_.Query(st, "SELECT * FROM t_macro_plan ORDER BY id");
  if (!st.IsValid()) return false;
  int rc;
  while ((rc = st.NextRow()) == SQLITE_ROW) {
    auto p = std::make_shared<MacroPlanInfo>();
    p->id = st.GetInt64Field(0);
    p->planName = utf8_to_wide(st.GetTextField(1));
    p->executeMode = st.GetIntField(2);
    // Stored ints are narrowed to 16 bits, so only 0 to 65535 come back unchanged; 65541 would
    // read as 5.
    p->beginTime = static_cast<uint16_t>(st.GetIntField(3));
    p->endTime = static_cast<uint16_t>(st.GetIntField(4));
    p->executeNum = st.GetIntField(5);
    p->intervalTime = st.GetIntField(6);
    p->unitType = st.GetIntField(7);
    p->stepData = st.GetTextField(8);
    out.push_back(std::move(p));
  }
  return rc == SQLITE_DONE || rc == SQLITE_OK;
}

bool UserDB::loadRecordPlans(std::vector<std::shared_ptr<RecordPlanInfo>>& out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  out.clear();
  ndb::SQLiteStatement st;
  db_.Query(st, "SELECT * FROM t_macro_plan_record ORDER BY id");
  if (!st.IsValid()) return false;
  int rc;
  while ((rc = st.NextRow()) == SQLITE_ROW) {
    auto r = std::make_shared<RecordPlanInfo>();
    r->id = st.GetInt64Field(0);
    r->planName = utf8_to_wide(st.GetTextField(1));
    r->runTime = st.GetIntField(2);
    r->recordData = st.GetTextField(3);
    out.push_back(std::move(r));
  }
  return rc == SQLITE_DONE || rc == SQLITE_OK;
}

// out is assigned only after the whole record has been read, so a missing id or an error leaves
// the caller's pointer as it was.
bool UserDB::getRecordPlan(int64_t id, std::shared_ptr<RecordPlanInfo>& out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ndb::SQLiteStatement st;
  db_.Query(st, "SELECT * FROM t_macro_plan_record WHERE id=?");
  if (!st.IsValid()) return false;
  st.BindInt64(1, id);
  if (st.NextRow() != SQLITE_ROW) return false;
  auto r = std::make_shared<RecordPlanInfo>();
  r->id = st.GetInt64Field(0);
  r->planName = utf8_to_wide(st.GetTextField(1));
  r->runTime = st.GetIntField(2);
  // Scripts read UTF-8, as stored.
  r->recordData = st.GetTextField(3);
  out = std::move(r);
  return true;
}

// Both statements take the id as their single parameter. The row is looked up first because a
// DELETE that matches nothing also ends with SQLITE_DONE; this way false also tells the caller
// that there was no such row.
bool UserDB::deleteById(const char* selectSql, const char* deleteSql, int64_t id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  {
    ndb::SQLiteStatement st;
    db_.Query(st, selectSql);
    if (!st.IsValid()) return false;
    st.BindInt64(1, id);
    if (st.NextRow() != SQLITE_ROW) return false;
  }
  ndb::SQLiteStatement del;
  db_.Query(del, deleteSql);
  if (!del.IsValid()) return false;
  del.BindInt64(1, id);
  return StepOk(del.NextRow());
}

bool UserDB::deleteMacroPlan(int64_t id) {
  return deleteById("SELECT id FROM t_macro_plan WHERE id=?", "DELETE FROM t_macro_plan WHERE id=?", id);
}

bool UserDB::deleteRecordPlan(int64_t id) {
  return deleteById("SELECT id FROM t_macro_plan_record WHERE id=?", "DELETE FROM t_macro_plan_record WHERE id=?",
                    id);
}

// Takes one recording out of every plan that uses it and lists the ids of the changed plans. The
// recording's own row is left to the caller.
bool UserDB::removeRecordFromPlans(int64_t recordId, std::vector<int64_t>& planIds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  planIds.clear();
  ndb::SQLiteStatement st;
  // Each step array is rebuilt without the matching objects: for record 5,
  // [{"record_id":5},{"record_id":7},true] becomes [{"record_id":7},true]. json_each gives objects
  // as text and true as 1, so json() is needed to put them back as JSON and not as strings or
  // numbers. The WHERE clause keeps untouched plans out of the update and out of the returned ids.
  db_.Query(st,
            "UPDATE t_macro_plan\n"
            "\tSET step_data = COALESCE((\n"
            "\t\tSELECT json_group_array(CASE WHEN e.type IN ('object', 'array') THEN json(e.value)\n"
            "\t\t\tWHEN e.type IN ('true', 'false', 'null') THEN json(e.type) ELSE e.value END)\n"
            "\t\tFROM json_each(t_macro_plan.step_data) AS e\n"
            "\t\tWHERE e.type != 'object' OR json_extract(e.value, '$.record_id') IS NULL\n"
            "\t\t\tOR json_extract(e.value, '$.record_id') != ?1\n"
            "\t\t), '[]')\n"
            "\tWHERE EXISTS (SELECT 1 FROM json_each(t_macro_plan.step_data) AS f\n"
            "\t\tWHERE f.type = 'object' AND json_extract(f.value, '$.record_id') = ?2)\n"
            "\tRETURNING id;");
  if (!st.IsValid()) return false;
  st.BindInt64(1, recordId);
  st.BindInt64(2, recordId);
  int rc;
  while ((rc = st.NextRow()) == SQLITE_ROW) planIds.push_back(st.GetInt64Field(0));
  return rc == SQLITE_DONE || rc == SQLITE_OK;
}

// Rewriting the plans and deleting the recording succeed or fail together. If the recording does
// not exist, deleteById returns false and the plan changes are rolled back.
bool UserDB::deleteRecordPlanFromPlans(int64_t recordId, std::vector<int64_t>& planIds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  planIds.clear();
  // IMMEDIATE takes the write lock at the start, so a competing writer is met here and not halfway
  // through the changes.
  if (db_.Query("BEGIN IMMEDIATE;") != SQLITE_OK) return false;
  std::vector<int64_t> changed;
  if (removeRecordFromPlans(recordId, changed) &&
      deleteById("SELECT id FROM t_macro_plan_record WHERE id=?", "DELETE FROM t_macro_plan_record WHERE id=?",
                 recordId) &&
      db_.Query("COMMIT;") == SQLITE_OK) {
    // The ids are handed over only after the commit; on failure the caller gets an empty list, not
    // plans whose change was undone.
    planIds = std::move(changed);
    return true;
  }
  db_.Query("ROLLBACK;");
  return false;
}
