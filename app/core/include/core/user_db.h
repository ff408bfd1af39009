// The desktop client's local encrypted database "app.db" in the data folder: remembered
// accounts and macro plans with their recorded macros.
//
// The file is encrypted page by page (ndb's cipher) under the key ConfigManager::getDatabaseKey.
// A file that cannot be read with it is moved to app.db.bak and a new one is made. Remembered
// passwords are stored sealed (SecretBox) and opened when read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config_manager.h"
#include "ndb/sqlite_db.h"

struct MacroPlanInfo {
  int64_t id = -1;  // -1 while not stored
  std::wstring planName;
  std::wstring stepSummary;  // display text of the steps; not stored
  int executeMode = 0;       // 0 at once, 1 at a time, 2 at a random time in a window
  uint16_t beginTime = 0;    // hour * 256 + minute
  uint16_t endTime = 0;
  int unitType = 2;          // of intervalTime: 0 hours, 1 minutes, 2 seconds
  int executeNum = 1;
  int intervalTime = 0;      // two bounds, one per byte
  bool running = false;      // the plan window's view; not stored
  std::string stepData;      // JSON array of steps, UTF-8
};

struct RecordPlanInfo {
  int64_t id = -1;
  bool checked = false;  // the row's tick in the recordings window; not stored
  std::wstring planName;
  int runTime = 0;
  std::string recordData;
};

class UserDB {
 public:
  static UserDB& GetInstance();
  // Opens (creating, repairing or upgrading) the database at path with key.
  UserDB(const std::string& path, const std::string& key);
  virtual ~UserDB();
  UserDB(const UserDB&) = delete;
  UserDB& operator=(const UserDB&) = delete;

  bool isOpen() const;

  bool saveUser(const UserInfo& user);
  // Newest sign-in first, at most ten; a password older than 30 days comes back empty.
  bool loadRecentUsers(std::vector<UserInfo>& out, time_t now = time(nullptr));
  bool getUserByPhone(const std::string& phone, UserInfo& out);
  void deleteUser(const std::string& phone);

  bool saveMacroPlan(const std::shared_ptr<MacroPlanInfo>& plan);
  bool saveRecordPlan(const std::shared_ptr<RecordPlanInfo>& record);
  bool loadMacroPlans(std::vector<std::shared_ptr<MacroPlanInfo>>& out);
  bool loadRecordPlans(std::vector<std::shared_ptr<RecordPlanInfo>>& out);
  bool getRecordPlan(int64_t id, std::shared_ptr<RecordPlanInfo>& out);
  bool deleteMacroPlan(int64_t id);
  bool deleteRecordPlan(int64_t id);
  bool removeRecordFromPlans(int64_t recordId, std::vector<int64_t>& planIds);
  // Both of the above in one transaction: the recording's steps leave every plan (planIds gets the
  // plans changed) and the recording goes; false, nothing changed, when either fails or there is
  // no such recording.
  bool deleteRecordPlanFromPlans(int64_t recordId, std::vector<int64_t>& planIds);

 private:
  bool openDatabase(const std::string& key);
  bool deleteById(const char* selectSql, const char* deleteSql, int64_t id);
  void readUser(ndb::SQLiteStatement& st, UserInfo& u);

  std::string path_;
  ndb::SQLiteDB db_;
  mutable std::recursive_mutex mutex_;
};
