#include "core/config_manager.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/fleet_control_manager.h"
#include "core/http_request.h"
#include "core/process_utils.h"
#include "core/secret_box.h"
#include "core/static_tables.h"
#include "core/storage_manager.h"
#include "core/user_db.h"
#include "core/utils.h"
#include "core/json_fields.h"
#include "shared_file.h"

namespace {

std::string EnvFolder(const char* var, const char* fallback) {
  const char* v = getenv(var);
  if (v && v[0] == '/') return v;
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + fallback;
}

std::string ExeFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A phone number becomes part of a file name: anything but letters, digits, '+', '-' and '_'
// is written as %XX, so no text can reach another folder.
std::string SafeName(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '+' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string JsonText(const Json::Value& v) { return json_fields::ToText(v); }
int JsonInt(const Json::Value& v) { return json_fields::ToStrtol(v); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CProfile

void CProfile::SetPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
}

std::string CProfile::Path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

bool CProfile::Lookup(const std::string& section, const std::string& key, std::string& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ifstream in(path_);
  std::string line, current;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      current = Trim(t.substr(1, t.size() - 2));
    } else if (strcasecmp(current.c_str(), section.c_str()) == 0) {
      auto eq = t.find('=');
      if (eq != std::string::npos && strcasecmp(Trim(t.substr(0, eq)).c_str(), key.c_str()) == 0) {
        out = Trim(t.substr(eq + 1));
        if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
        return true;
      }
    }
  }
  return false;
}

int CProfile::GetInt(const std::string& section, const std::string& key, int def) const {
  std::string v;
  if (!Lookup(section, key, v)) return def;
  char* end = nullptr;
  long n = strtol(v.c_str(), &end, 10);
  return end == v.c_str() ? 0 : static_cast<int>(n);
}

std::string CProfile::GetString(const std::string& section, const std::string& key, const std::string& def) const {
  std::string v;
  if (!Lookup(section, key, v)) v = def;
  if (v.size() > 259) v.resize(259);
  return v;
}

bool CProfile::WriteInt(const std::string& section, const std::string& key, int value) {
  return WriteString(section, key, std::to_string(value));
}

bool CProfile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  return WriteValues({{section, key, value}});
}

namespace {

// Sets key=value in section: in place where the key stands, else after the section's last line
// that is not blank, else in a new section at the end.
void SetIniLine(std::vector<std::string>& lines, const std::string& section, const std::string& key,
                const std::string& value) {
  std::string current;
  ptrdiff_t sectionEnd = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string t = Trim(lines[i]);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      current = Trim(t.substr(1, t.size() - 2));
      if (strcasecmp(current.c_str(), section.c_str()) == 0) sectionEnd = static_cast<ptrdiff_t>(i) + 1;
      continue;
    }
    if (strcasecmp(current.c_str(), section.c_str()) != 0) continue;
    if (!t.empty()) sectionEnd = static_cast<ptrdiff_t>(i) + 1;
    auto eq = t.find('=');
    if (eq != std::string::npos && strcasecmp(Trim(t.substr(0, eq)).c_str(), key.c_str()) == 0) {
      lines[i] = key + "=" + value;
      return;
    }
  }
  if (sectionEnd < 0) {
    lines.push_back("[" + section + "]");
    lines.push_back(key + "=" + value);
  } else {
    lines.insert(lines.begin() + sectionEnd, key + "=" + value);
  }
}

}  // namespace

bool CProfile::WriteValues(const std::vector<Value>& values) {
  std::string path = Path();
  if (path.empty()) return false;
  // Other clients rewrite the same file: read, change and replace it under their common lock.
  shared_file::WriteLock fileLock(path);
  if (!fileLock.locked()) return false;
  std::string text;
  if (!shared_file::Read(path, text)) return false;
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  for (const auto& v : values) SetIniLine(lines, v.section, v.key, v.value);
  std::string out;
  for (const auto& l : lines) out += l + '\n';
  return shared_file::Replace(path, out);
}

// ---------------------------------------------------------------------------------------------
// Per-user settings and tool lists

const ToolBarTool kToolBarTools[16] = {
    {32, "btn_reboot", "pad/pad_reboot_normal.png", "pad/pad_reboot_hover.png"},
    {64, "btn_upload", "pad/pad_upload_normal.png", "pad/pad_upload_hover.png"},
    {96, "btn_screen", "pad/pad_screen_normal.png", "pad/pad_screen_hover.png"},
    {128, "btn_more", "pad/pad_more_normal.png", "pad/pad_more_hover.png"},
    {160, "btn_audio_add", "pad/pad_volume_add_normal.png", "pad/pad_volume_add_hover.png"},
    {192, "btn_audio_sub", "pad/pad_volume_sub_normal.png", "pad/pad_volume_sub_hover.png"},
    {224, "btn_screenshot", "pad/pad_screenshot_normal.png", "pad/pad_screenshot_hover.png"},
    {256, "btn_board", "pad/pad_clipboard_normal.png", "pad/pad_clipboard_hover.png"},
    {288, "btn_reset", "pad/pad_reset_normal.png", "pad/pad_reset_hover.png"},
    {320, "btn_shake", "pad/pad_shake_normal.png", "pad/pad_shake_hover.png"},
    {352, "opt_fold_keypos", "pad/pad_keypos_normal.png", "pad/pad_keypos_hover.png"},
    {384, "btn_apps", "pad/app_normal.png", "pad/app_hover.png"},
    {416, "btn_new_pad", "pad/pad_model_normal.png", "pad/pad_model_hover.png"},
    {448, "btn_change", "pad/pad_change_normal.png", "pad/pad_change_hover.png"},
    {480, "btn_prev", "pad/pad_prev_normal.png", "pad/pad_prev_hover.png"},
    {512, "btn_next", "pad/pad_next_normal.png", "pad/pad_next_hover.png"},
};

namespace {

std::mutex g_settingsMutex;
UserSettings g_userSettings;  // guarded by g_settingsMutex
ToolLists g_toolLists;        // guarded by g_settingsMutex
// The user's "quality_level" while a phone's own choice has cleared it in memory only: what
// save_user_settings writes for it (empty: the in-memory value). Guarded by g_settingsMutex.
std::optional<int> g_chosenQualityLevel;

enum class Kind { Bool, Int, Float, HotKey };
// What a loaded value outside [min, max] becomes: the nearest bound, or the key's default (for
// values that mean nothing once cut: a window size below 1 px, a hot-key word with unknown bits).
enum class OutOfRange { Clamp, Default, DefaultBelow };
struct SettingKey {
  const char* key;
  Kind kind;
  size_t offset;  // of the field in UserSettings
  double min, max;
  OutOfRange rule;
};

constexpr double kNoMin = INT_MIN, kNoMax = INT_MAX;
// A hot-key word: the key in the low byte, the modifier bits 1, 2, 4, 8 in the high byte.
constexpr double kHotKeyMax = 0x0FFF;

#define B(name) {#name, Kind::Bool, offsetof(UserSettings, name), 0, 1, OutOfRange::Clamp}
#define I(name, lo, hi) {#name, Kind::Int, offsetof(UserSettings, name), lo, hi, OutOfRange::Clamp}
#define SIZE(name) {#name, Kind::Int, offsetof(UserSettings, name), 1, 9999, OutOfRange::DefaultBelow}
#define HK(name) {#name, Kind::HotKey, offsetof(UserSettings, name), 0, kHotKeyMax, OutOfRange::Default}
// The per-user keys in the order they are saved, with the range each is loaded into. Only values
// that would do harm are bounded: the column count divides the screen when phone windows are
// aligned, the quality numbers index the preset table, a window size outside 1-9999 px makes no
// window, and a number that does not fit its field is cut to it; the rest load as stored.
const SettingKey kSettingKeys[] = {
    I(sync_delay_time, kNoMin, kNoMax), B(sync_page_device), B(enable_sync_close), B(enable_sync_delay),
    B(enable_sync_task_hint), B(setting_exit), B(setting_camera), B(setting_misc),
    I(screenDirection, kNoMin, kNoMax), B(setting_screen), B(setting_rotation), B(setting_position),
    B(setting_center), B(setting_sound), B(setting_scale), B(mouse_rbtn_back), B(key_esc_back), B(hide_keyboard),
    B(last_window_size), B(arrange_by_window_size), B(cover_toolbar), B(expire_flashing), B(show_version_model),
    B(show_device_id), B(pull_stream_mode), B(local_ime), B(only_open_one), B(auto_align),
    I(pad_x, kNoMin, kNoMax), I(pad_y, kNoMin, kNoMax), SIZE(window_width), SIZE(window_height),
    I(align_columns, 1, 99), I(quality_level, 0, 4), I(preview_quality, 0, 2),
    {"pad_percent_size", Kind::Float, offsetof(UserSettings, pad_percent_size), -FLT_MAX, FLT_MAX,
     OutOfRange::Default},
    B(fold_search), I(sort_deivce_tree, kNoMin, kNoMax), I(sort_active_tree, kNoMin, kNoMax),
    I(view_direction, kNoMin, kNoMax), I(view_scale, kNoMin, kNoMax), I(paste_lines, 1, kNoMax),
    B(key_conflict_hint), HK(key_close_window), HK(key_align_window), HK(key_sync_switch), HK(key_boss),
    HK(key_prev), HK(key_next),
};
#undef B
#undef I
#undef SIZE
#undef HK
static_assert(sizeof(kSettingKeys) / sizeof(kSettingKeys[0]) == 49);

template <class T>
T& FieldOf(UserSettings& s, const SettingKey& k) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(&s) + k.offset);
}

// A stored number as a double: its leading number, as the store reads one ("12abc" is 12, a text
// with no number at all is 0); saturating. False for a value that is no number a field can hold
// (NaN, an infinity): the key's default then stands.
bool ParseNumber(const std::string& text, Kind kind, double& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  if (kind == Kind::Float) {
    out = strtod(begin, &end);
    if (end == begin) out = 0;
    return std::isfinite(out);
  }
  long long n = strtoll(begin, &end, 10);  // saturates at LLONG_MIN / LLONG_MAX
  out = end == begin ? 0 : static_cast<double>(n);
  return true;
}

// The value a stored text gives a key of kind Int, HotKey or Float, within the key's range.
double LoadedNumber(const SettingKey& k, const std::string* text, double def) {
  double v;
  if (!text || !ParseNumber(*text, k.kind, v)) return def;
  if (v >= k.min && v <= k.max) return v;
  switch (k.rule) {
    case OutOfRange::Clamp: return v < k.min ? k.min : k.max;
    case OutOfRange::Default: return def;
    case OutOfRange::DefaultBelow: return v < k.min ? def : k.max;
  }
  return def;
}

struct ToolList {
  const char* countKey;
  const char* section;
  std::vector<int32_t> ToolLists::*list;
};
const ToolList kToolLists[] = {{"TOTAL_T_TOOL", "TOPTOOL", &ToolLists::top},
                               {"TOTAL_R_TOOL", "RIGHTTOOL", &ToolLists::right},
                               {"TOTAL_RETAIN_TOOL", "RETAIN_TOOL", &ToolLists::retain}};

ToolLists DefaultToolLists() {
  ToolLists lists;
  lists.top = {480, 512};
  lists.right.clear();
  for (int i = 0; i < 14; ++i) lists.right.push_back(kToolBarTools[i].type);
  lists.retain.clear();
  return lists;
}

bool WriteToolLists(const ToolLists& lists) {
  std::vector<CProfile::Value> values;
  for (const auto& l : kToolLists) {
    const auto& list = lists.*l.list;
    values.push_back({"CONFIG", l.countKey, std::to_string(list.size())});
    for (size_t i = 0; i < list.size(); ++i)
      values.push_back({l.section, "ID" + std::to_string(i + 1), std::to_string(list[i])});
  }
  return ConfigManager::GetInstance().settingsProfile().WriteValues(values);
}

}  // namespace

UserSettings user_settings() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return g_userSettings;
}

void set_user_settings(const UserSettings& settings) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  // A quality set anew (the settings window) is the user's choice again.
  if (settings.quality_level != g_userSettings.quality_level) g_chosenQualityLevel.reset();
  g_userSettings = settings;
}

void update_user_settings(const std::function<void(UserSettings&)>& change) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  const int quality = g_userSettings.quality_level;
  change(g_userSettings);
  if (g_userSettings.quality_level != quality) g_chosenQualityLevel.reset();
}

void clear_quality_override() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  if (g_userSettings.quality_level == 0) return;
  if (!g_chosenQualityLevel) g_chosenQualityLevel = g_userSettings.quality_level;
  g_userSettings.quality_level = 0;
}

void choose_quality_level(int level) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_userSettings.quality_level = level;
  g_chosenQualityLevel.reset();
}

void update_tool_lists(const std::function<void(ToolLists&)>& change) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  change(g_toolLists);
}

ToolLists tool_lists() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return g_toolLists;
}

void set_tool_lists(const ToolLists& lists) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_toolLists = lists;
}

void load_user_settings() {
  // One read of the file; a key missing, empty or not a number reads as its default.
  std::map<std::string, std::string> stored;
  StorageManager::GetInstance().getValues(stored);
  UserSettings defaults, s;
  for (const auto& k : kSettingKeys) {
    auto it = stored.find(k.key);
    const std::string* text = it == stored.end() || it->second.empty() ? nullptr : &it->second;
    switch (k.kind) {
      case Kind::Bool:
        FieldOf<bool>(s, k) = text ? *text == "true" : FieldOf<bool>(defaults, k);
        break;
      case Kind::Int:
      case Kind::HotKey:
        FieldOf<int>(s, k) = static_cast<int>(LoadedNumber(k, text, FieldOf<int>(defaults, k)));
        break;
      case Kind::Float:
        FieldOf<float>(s, k) = static_cast<float>(LoadedNumber(k, text, FieldOf<float>(defaults, k)));
        break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_userSettings = s;
    g_chosenQualityLevel.reset();
  }
  set_preview_quality(s.preview_quality);
  load_tool_lists();
  // Batch control shows the phones' soft keyboard unless the user hid it.
  if (!s.pull_stream_mode) FleetControlManager::GetInstance().setShowKeyboard(!s.hide_keyboard);
}

std::vector<std::pair<std::string, std::string>> user_settings_texts(const UserSettings& settings) {
  UserSettings s = settings;
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(std::size(kSettingKeys));
  char buf[64];
  for (const auto& k : kSettingKeys) {
    switch (k.kind) {
      case Kind::Bool: out.emplace_back(k.key, FieldOf<bool>(s, k) ? "true" : "false"); break;
      case Kind::Int:
      case Kind::HotKey:
        snprintf(buf, sizeof buf, "%d", FieldOf<int>(s, k));
        out.emplace_back(k.key, buf);
        break;
      case Kind::Float:
        snprintf(buf, sizeof buf, "%f", static_cast<double>(FieldOf<float>(s, k)));
        out.emplace_back(k.key, buf);
        break;
    }
  }
  return out;
}

bool save_user_settings() {
  UserSettings s;
  {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    auto& g = g_userSettings;
    if (g.pad_x < 0) g.pad_x = 0;
    if (g.pad_y < 0) g.pad_y = 0;
    if (g.window_width < 1) g.window_width = 405;
    if (g.window_height < 1) g.window_height = 720;
    s = g;
    if (g_chosenQualityLevel) s.quality_level = *g_chosenQualityLevel;
  }
  // One rewrite of the settings file, and one of basicCfg.ini for the tool lists.
  bool saved = StorageManager::GetInstance().setValues(user_settings_texts(s));
  return save_tool_lists() && saved;
}

const ToolBarTool* find_tool_by_type(int32_t type) {
  for (const auto& t : kToolBarTools)
    if (t.type == type) return &t;
  return nullptr;
}

void load_tool_lists() {
  auto& ini = ConfigManager::GetInstance().settingsProfile();
  ToolLists lists;
  bool has448 = false;
  for (const auto& l : kToolLists) {
    auto& list = lists.*l.list;
    list.clear();
    // A damaged count reads as the most a list can show, never as hours of reading.
    int n = std::min(ini.GetInt("CONFIG", l.countKey, 0), kMaxToolPositions);
    for (int i = 1; i <= n; ++i) {
      int type = ini.GetInt(l.section, "ID" + std::to_string(i), 0);
      if (!find_tool_by_type(type)) continue;
      list.push_back(type);
      if (type == 448) has448 = true;
    }
  }
  if (lists.top.empty() && lists.right.empty() && lists.retain.empty()) {
    reset_tool_lists();
    return;
  }
  if (!has448) lists.right.push_back(448);
  set_tool_lists(lists);
}

bool save_tool_lists() { return WriteToolLists(tool_lists()); }

bool reset_tool_lists() {
  ToolLists lists = DefaultToolLists();
  set_tool_lists(lists);
  return WriteToolLists(lists);
}

// ---------------------------------------------------------------------------------------------
// ConfigManager

ConfigManager& ConfigManager::GetInstance() {
  static ConfigManager instance;
  return instance;
}

ConfigManager::ConfigManager() {
  programDir_ = ExeFolder();
  configDir_ = EnvFolder("XDG_CONFIG_HOME", "/.config") + "/Ombrel";
  dataDir_ = EnvFolder("XDG_DATA_HOME", "/.local/share") + "/Ombrel";
  cacheRoot_ = EnvFolder("XDG_CACHE_HOME", "/.cache") + "/Ombrel";
  create_directories(configDir_);
  chmod(configDir_.c_str(), 0700);
  const char* ini = getenv("PHONEDESK_CONFIG_INI");
  programProfile_.SetPath(ini && *ini ? ini : programDir_ + "/config.ini");
  settingsProfile_.SetPath(configDir_ + "/basicCfg.ini");
  channelCode_ = programProfile_.GetString("CONFIG", "CHANNEL", "ombrel");
  disableTransparent_ = programProfile_.GetInt("CONFIG", "DisableTransparent", 0) != 0;
  baseUrl_ = programProfile_.GetString("CONFIG", "BASE_URL", "https://api.ombrel.com/api");
  while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
  sdkBaseUrl_ = programProfile_.GetString("CONFIG", "SDK_BASE_URL", "https://sdk-api.ombrel.com");
  while (!sdkBaseUrl_.empty() && sdkBaseUrl_.back() == '/') sdkBaseUrl_.pop_back();
  plainStream_ = programProfile_.GetInt("CONFIG", "STREAM_PLAIN_WS", 0) != 0;
  dbKey_ = programProfile_.GetString("CONFIG", "DB_KEY", md5_hex(getExeName()));
  // Certificates are always checked (system store, plus the CA file named here); only an
  // explicit VERIFY_TLS=0 turns that off.
  HTTPRequest::setTls(programProfile_.GetString("CONFIG", "CA_FILE", ""),
                      programProfile_.GetInt("CONFIG", "VERIFY_TLS", 1) != 0);
  secrets_ = std::make_unique<SecretBox>(configDir_ + "/secret.key");
  // The service's tier names, when this installation names them.
  std::vector<std::string> names;
  if (split_string(programProfile_.GetString("CONFIG", "VIP_TIERS", ""), ",", names)) {
    std::vector<std::wstring> wide;
    for (const auto& n : names) wide.push_back(utf8_to_wide(n));
    set_vip_tier_names(wide);
  }
  if (split_string(programProfile_.GetString("CONFIG", "PREMIUM_TIERS", ""), ",", names))
    set_premium_tier_names(names);
  if (split_string(programProfile_.GetString("CONFIG", "DEVICE_TIER_CODES", ""), ",", names))
    set_device_tier_codes(names);
}

ConfigManager::~ConfigManager() { unlockAccount(); }

std::string ConfigManager::userFilePath(const std::string& phone) const {
  return configDir_ + "/user_" + SafeName(phone) + ".xml";
}

std::string ConfigManager::getDeviceId() const {
  unsigned char mac[6] = {0};
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (auto* a = list; a; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
      auto* ll = reinterpret_cast<struct sockaddr_ll*>(a->ifa_addr);
      if (ll->sll_halen != 6) continue;
      memcpy(mac, ll->sll_addr, 6);
      break;
    }
    freeifaddrs(list);
  }
  char buf[24];
  snprintf(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return buf;
}

std::string ConfigManager::getMachineId() const {
  std::ifstream in("/etc/machine-id");
  std::string id;
  std::getline(in, id);
  id = Trim(id);
  if (!id.empty() && id.front() == '{') id.erase(0, 1);
  if (!id.empty() && id.back() == '}') id.pop_back();
  return id;
}

void ConfigManager::getUserInfo(UserInfo& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  out = user_;
}

void ConfigManager::setUserInfo(const UserInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  user_ = info;
}

bool ConfigManager::updateUserInfoOf(int64_t id, const std::function<void(UserInfo&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (user_.id != id || user_.phoneNumber.empty()) return false;
  change(user_);
  return true;
}

void ConfigManager::parseUserInfo(UserInfo& out, const Json::Value& data) const {
  if (!data.isObject()) return;
  out.md5Password = JsonText(data["password"]);
  out.token = JsonText(data["token"]);
  out.id = strtoll(JsonText(data["id"]).c_str(), nullptr, 10);
  out.uuid = JsonText(data["uuid"]);
  out.phoneNumber = JsonText(data["phoneNumber"]);
  out.nickName = JsonText(data["nickName"]);
  out.avatar = JsonText(data["avatar"]);
  out.loginIp = JsonText(data["loginIp"]);
  out.status = JsonInt(data["status"]);
  out.sex = JsonInt(data["sex"]);
  out.isVoice = JsonInt(data["isVoice"]);
  out.isMic = JsonInt(data["isMic"]);
  out.isCamera = JsonInt(data["isCamera"]);
  out.isFull = JsonInt(data["isFull"]);
  out.channelCode = JsonText(data["channelCode"]);
  out.loginTime = format_local_time(time(nullptr));
}

void ConfigManager::loadUserSettings(const std::string& phone) {
  StorageManager::GetInstance().open(userFilePath(phone));
  load_user_settings();
}

bool ConfigManager::saveLoginUser(UserInfo info) {
  // The account this client holds now, if any (an automatic sign-in holds one without a
  // sign-in reply; after a sign-out none is held, though the last user is still the current one).
  std::string held;
  {
    std::lock_guard<std::mutex> lock(lockMutex_);
    held = lockedPhone_;
  }
  // Another running client that holds the account keeps it: nothing is stored or made current.
  if (!lockAccount(info.phoneNumber)) {
    // Taking the lock let go of the held account's: that account is held again, and an account
    // signed out of stays free.
    if (!held.empty() && held != info.phoneNumber)
      lockAccount(held);
    else
      unlockAccount();
    return false;
  }
  loadUserSettings(info.phoneNumber);
  auto& store = StorageManager::GetInstance();
  store.setString("phone_number", info.phoneNumber.c_str());
  store.setInt("id", static_cast<int>(static_cast<int32_t>(info.id)));
  store.setString("uuid", info.uuid.c_str());
  // The session token is kept sealed; readers open it with secrets().Open.
  store.setString("token", secrets_->Seal(info.token).c_str());
  UserDB::GetInstance().saveUser(info);
  info.signedIn = true;
  setUserInfo(info);
  return true;
}

std::string ConfigManager::lockFilePath(const std::string& phone) const {
  return configDir_ + "/locks/" + kAccountLockGuid + "-" + SafeName(phone) + ".lock";
}

namespace {

// The account lock is a write lock of the whole lock file owned by its open file description:
// it ends when that descriptor is closed or the process ends, and another descriptor, of this
// process or another, can ask whether it is held without taking it.
struct flock WholeFile(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fl;
}

}  // namespace

bool ConfigManager::isAccountFree(const std::string& phone) const {
  int fd = open(lockFilePath(phone).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;
  struct flock fl = WholeFile(F_WRLCK);
  bool free = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
  close(fd);
  return free;
}

bool ConfigManager::lockAccount(const std::string& phone) {
  std::lock_guard<std::mutex> lock(lockMutex_);
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
  accountLock_ = true;
  lockedPhone_.clear();
  std::string dir = configDir_ + "/locks";
  create_directories(dir);
  int fd = open(lockFilePath(phone).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct flock fl = WholeFile(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    close(fd);
    return false;
  }
  lockFd_ = fd;
  lockedPhone_ = phone;
  return true;
}

void ConfigManager::unlockAccount() {
  std::lock_guard<std::mutex> lock(lockMutex_);
  accountLock_ = false;
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
  lockedPhone_.clear();
}

bool ConfigManager::isAccountLocked() const {
  std::lock_guard<std::mutex> lock(lockMutex_);
  return accountLock_;
}
