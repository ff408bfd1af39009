// Configuration of the desktop client: folders, the two ini files, the per-user settings kept in
// each account's XML file, the tool-bar lists of the phone window, the identity texts sent with
// every service call, the per-account lock and the signed-in user.
//
// Folders (XDG base directories, product folder "Ombrel"):
//   program configuration   <folder of the executable>/config.ini (read only; the environment
//                           variable PHONEDESK_CONFIG_INI may name another file)
//   configuration folder    $XDG_CONFIG_HOME/Ombrel        basicCfg.ini, user_<phone>.xml
//   data folder             $XDG_DATA_HOME/Ombrel          app.db, log/, Screenshot/
//   cache, head             $XDG_CACHE_HOME/Ombrel/{cache,head}
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nbase/weak_callback.h"

class SecretBox;

struct UserInfo {
  int64_t id = 0;
  std::string token;
  std::string uuid;
  std::string nickName;
  std::string phoneNumber;
  std::string avatar;
  std::string loginIp;
  std::string loginTime;
  int32_t status = 0;
  int32_t sex = 1;
  int32_t isVoice = 1;
  int32_t isMic = 1;
  int32_t isCamera = 1;
  int32_t isFull = 1;
  std::string channelCode;
  std::string password;
  std::string md5Password;
  bool signedIn = false;
};

// An ini file read and written key by key (section, key=value lines; unknown lines kept).
class CProfile {
 public:
  CProfile() = default;
  virtual ~CProfile() = default;
  void SetPath(const std::string& path);
  std::string Path() const;
  int GetInt(const std::string& section, const std::string& key, int def) const;
  // A value longer than 259 bytes is cut to 259.
  std::string GetString(const std::string& section, const std::string& key, const std::string& def) const;
  bool WriteInt(const std::string& section, const std::string& key, int value);
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  // Several values with one rewrite of the file, as WriteString would place each in turn.
  struct Value {
    std::string section, key, value;
  };
  bool WriteValues(const std::vector<Value>& values);

 private:
  bool Lookup(const std::string& section, const std::string& key, std::string& out) const;
  mutable std::mutex mutex_;
  std::string path_;  // guarded by mutex_
};

// One entry of the phone window's tool table.
struct ToolBarTool {
  int32_t type;
  const char* control;
  const char* normalImage;
  const char* hoverImage;
};

// The per-user settings (defaults as built in).
struct UserSettings {
  int sync_delay_time = 0;
  bool sync_page_device = false, enable_sync_close = false, enable_sync_delay = false, enable_sync_task_hint = false;
  bool setting_exit = true, setting_camera = false, setting_misc = false;
  int screenDirection = 2;
  bool setting_screen = true, setting_rotation = true, setting_position = true, setting_center = false;
  bool setting_sound = true, setting_scale = true, mouse_rbtn_back = false, key_esc_back = false;
  bool hide_keyboard = false, last_window_size = true, arrange_by_window_size = true, cover_toolbar = false;
  bool expire_flashing = false, show_version_model = true, show_device_id = true, pull_stream_mode = false;
  bool local_ime = true, only_open_one = false, auto_align = false;
  int pad_x = 0, pad_y = 0, window_width = 405, window_height = 720, align_columns = 2, quality_level = 2;
  float pad_percent_size = 56.25f;
  int preview_quality = 0;
  bool fold_search = false;
  int sort_deivce_tree = 0, sort_active_tree = 3, view_direction = 1, view_scale = 0, paste_lines = 1;
  bool key_conflict_hint = true;
  int key_close_window = 593, key_align_window = 595, key_sync_switch = 0, key_boss = 0, key_prev = 0, key_next = 0;
};

// The phone window's three tool lists (tool types of kToolBarTools).
struct ToolLists {
  std::vector<int32_t> top{480, 512};
  std::vector<int32_t> right{32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
  std::vector<int32_t> retain;
};

extern const ToolBarTool kToolBarTools[16];
// A stored tool count reads as at most this many entries per list.
constexpr int kMaxToolPositions = 16;

// The signed-in account's settings and tool lists are kept under one lock: any thread may load,
// save or read them; readers get copies.
UserSettings user_settings();
void set_user_settings(const UserSettings& settings);
// Changes the record in place under the lock (change must not call back into these functions).
void update_user_settings(const std::function<void(UserSettings&)>& change);
// A phone's own quality choice: "quality_level" becomes 0 in memory for the rest of the session,
// while save_user_settings goes on writing the value the user set, until a new value is set or the
// settings are loaded again.
void clear_quality_override();
// The quality the user chooses in the settings window: in memory and for save_user_settings, also
// when it equals the value in memory (0 left there by a phone's own choice).
void choose_quality_level(int level);
ToolLists tool_lists();
void set_tool_lists(const ToolLists& lists);
void update_tool_lists(const std::function<void(ToolLists&)>& change);

// Reads the settings from the per-user XML store (one read; every key brought into its range, a
// value that is not a number reads as the default) and the tool lists from basicCfg.ini.
void load_user_settings();
// Writes the 49 settings (negative positions and empty sizes corrected first) with one rewrite of
// the per-user file, then the tool lists; false when either could not be written.
bool save_user_settings();
// The settings as save_user_settings writes them: key and text ("true"/"false", "%d", "%f"), in
// the order of the file.
std::vector<std::pair<std::string, std::string>> user_settings_texts(const UserSettings& settings);
void load_tool_lists();
// Both write basicCfg.ini with one rewrite; false when it could not be written.
bool save_tool_lists();
bool reset_tool_lists();
const ToolBarTool* find_tool_by_type(int32_t type);

class ConfigManager : public nbase::SupportWeakCallback {
 public:
  static constexpr int kVersionCode = 46;
  static constexpr char kAppVersion[] = "1.0.46";
  // Fixed in every copy of the program: the per-account lock files are named from it.
  static constexpr char kAccountLockGuid[] = "6F1C2A7E-3B4D-4E8F-9A0B-1C2D3E4F5A6B";

  static ConfigManager& GetInstance();
  ~ConfigManager() override;

  std::string getProgramDir() const { return programDir_; }
  std::string getConfigDir() const { return configDir_; }
  std::string getDataDir() const { return dataDir_; }
  std::string getHeadDir() const { return cacheRoot_ + "/head"; }
  std::string getCacheDir() const { return cacheRoot_ + "/cache"; }
  std::string getLogDir() const { return dataDir_ + "/log"; }
  std::string getScreenshotDir() const { return dataDir_ + "/Screenshot"; }
  // The program's fixed executable name; the local database's default key derives from it.
  std::string getExeName() const { return "phonedesk.exe"; }
  std::string getChannelCode() const { return channelCode_; }
  std::string getBaseUrl() const { return baseUrl_; }
  // The phone-session SDK's service address: config.ini [CONFIG] SDK_BASE_URL.
  std::string getSdkBaseUrl() const { return sdkBaseUrl_; }
  // Stream nodes are reached over wss:// unless config.ini [CONFIG] STREAM_PLAIN_WS=1.
  bool isPlainStreamAllowed() const { return plainStream_; }
  std::string getAppVersion() const { return kAppVersion; }
  int getVersionCode() const { return kVersionCode; }
  std::string getDeviceId() const;
  std::string getMachineId() const;
  bool isTransparentDisabled() const { return disableTransparent_; }
  // The local database's key: config.ini [CONFIG] DB_KEY, by default the MD5 of getExeName().
  std::string getDatabaseKey() const { return dbKey_; }
  // Seals remembered passwords and the session token kept on disk.
  SecretBox& secrets() { return *secrets_; }

  CProfile& programProfile() { return programProfile_; }
  CProfile& settingsProfile() { return settingsProfile_; }
  std::string userFilePath(const std::string& phone) const;

  void getUserInfo(UserInfo& out) const;
  void setUserInfo(const UserInfo& info);
  // Changes the current user in place, under the same lock, while it is still the account `id`:
  // false, with nothing changed, once another account (or none) is current, as after a switch or
  // the session's end. `change` must not call back into this object.
  bool updateUserInfoOf(int64_t id, const std::function<void(UserInfo&)>& change);
  void parseUserInfo(UserInfo& out, const Json::Value& data) const;
  // Takes the account's lock, then stores the signed-in account (settings file, sealed token,
  // local database) and makes it current. False, with nothing stored, when another running client
  // holds the account.
  bool saveLoginUser(UserInfo info);
  void loadUserSettings(const std::string& phone);

  // True when no descriptor, of this process or another, holds the account's lock; takes nothing.
  bool isAccountFree(const std::string& phone) const;
  bool lockAccount(const std::string& phone);
  void unlockAccount();
  bool isAccountLocked() const;

 private:
  ConfigManager();
  std::string lockFilePath(const std::string& phone) const;

  mutable std::mutex mutex_;
  UserInfo user_;  // guarded by mutex_
  std::string programDir_, configDir_, dataDir_, cacheRoot_;
  std::string channelCode_, baseUrl_, sdkBaseUrl_, dbKey_;
  bool plainStream_ = false;
  bool disableTransparent_ = false;
  CProfile programProfile_, settingsProfile_;
  std::unique_ptr<SecretBox> secrets_;
  mutable std::mutex lockMutex_;
  int lockFd_ = -1;          // guarded by lockMutex_
  bool accountLock_ = false;  // guarded by lockMutex_
  std::string lockedPhone_;   // the account lockFd_ holds; guarded by lockMutex_
};
