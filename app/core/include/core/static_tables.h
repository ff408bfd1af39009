// Tables the desktop client's windows share: form class names, the five stream-quality presets
// (1-4 picked by the user, 5 the preview grid's), the device-tier order, the process start time,
// file digests, debug output and the upload record.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace form_class {
inline constexpr wchar_t kAccountSwitchForm[] = L"AccountSwitchForm";
inline constexpr wchar_t kAddProxyForm[] = L"AddProxyForm";
inline constexpr wchar_t kBatchStartForm[] = L"BatchStartForm";
inline constexpr wchar_t kBoardForm[] = L"BoardForm";
inline constexpr wchar_t kChangeDeviceDetailForm[] = L"ChangeDeviceDetailForm";
inline constexpr wchar_t kChatForm[] = L"ChatForm";
inline constexpr wchar_t kCountDownForm[] = L"CountDownForm";
inline constexpr wchar_t kCustomerServiceForm[] = L"CustomerServiceForm";
inline constexpr wchar_t kForgotForm[] = L"ForgotForm";
inline constexpr wchar_t kGroupForm[] = L"GroupForm";
inline constexpr wchar_t kGroupRenewForm[] = L"GroupRenewForm";
inline constexpr wchar_t kInfoForm[] = L"InfoForm";
inline constexpr wchar_t kLoginForm[] = L"LoginForm";
inline constexpr wchar_t kMacroPlanCreateForm[] = L"MacroPlanCreateForm";
inline constexpr wchar_t kMacroPlanForm[] = L"MacroPlanForm";
inline constexpr wchar_t kMacroPlanRecordForm[] = L"MacroPlanRecordForm";
inline constexpr wchar_t kMainForm[] = L"MainForm";
inline constexpr wchar_t kMessageForm[] = L"MessageForm";
inline constexpr wchar_t kNoticeForm[] = L"NoticeForm";
inline constexpr wchar_t kOneKeyNewPadForm[] = L"oneKeyNewPadForm";
inline constexpr wchar_t kPadForm[] = L"PadForm";
inline constexpr wchar_t kPreorderEntryForm[] = L"PreorderEntryForm";
inline constexpr wchar_t kProxyForm[] = L"ProxyForm";
inline constexpr wchar_t kRenameForm[] = L"RenameForm";
inline constexpr wchar_t kRenameRecordPlanForm[] = L"RenameRecordPlanForm";
inline constexpr wchar_t kSelectRecordDeviceForm[] = L"SelectRecordDeviceForm";
inline constexpr wchar_t kSettingForm[] = L"SettingForm";
inline constexpr wchar_t kUpdateForm[] = L"UpdateForm";
inline constexpr wchar_t kUploadForm[] = L"UploadForm";
}  // namespace form_class

struct VideoLevelPreset {
  int32_t id;
  int32_t levelMode;
  int32_t width;
  int32_t height;
  int32_t fps;
  int32_t maxKbps;
  int32_t minKbps;
  int32_t code;
};

// A copy of row id n (1 to 5; row 5 changes with the preview-quality setting on any thread);
// nothing for any other id.
std::optional<VideoLevelPreset> video_level_preset(int id);
// The same row, all zero for any other id.
VideoLevelPreset video_level_preset_copy(int id);
extern const wchar_t* const videoLevelNames[5];
// Rewrites row 5 from the preview-quality setting: 2 -> 1024/1024 kbit/s, 1 -> 512/512, else
// 64/32; fps 1 in every case.
void set_preview_quality(int quality);

// The service's four device tiers ranked 1 to 4 (config.ini [CONFIG] VIP_TIERS may name them,
// comma-separated in rank order); a name outside the map ranks 999.
std::map<std::wstring, int> vipTierOrder();
int vip_tier_rank(const std::wstring& tierName);
void set_vip_tier_names(const std::vector<std::wstring>& namesInRankOrder);
// The service's six four-letter premium tier names of the model labels (config.ini [CONFIG]
// PREMIUM_TIERS, comma-separated).
std::vector<std::string> premium_tier_names();
void set_premium_tier_names(const std::vector<std::string>& names);
// The service's four device-tier codes (config.ini [CONFIG] DEVICE_TIER_CODES, comma-separated;
// only entries of exactly four bytes are kept). None by default.
std::vector<std::string> device_tier_codes();
void set_device_tier_codes(const std::vector<std::string>& codes);

// Seconds since 1970 when the program started; the main window moves it on its refreshes.
int64_t app_start_time();
void set_app_start_time(int64_t seconds);

std::string digest_to_hex(const unsigned char digest[16]);
// MD5 of a file's bytes as 32 lower-case hex digits; empty when it cannot be read.
std::string file_md5_hex(const std::string& path);

// printf-style text to the debugging output (standard error), a line feed added when missing.
void debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug_print_w(const wchar_t* format, ...);

// One file of the upload window and queue: an upload task or a row of the upload history.
struct UploadInfo {
  int64_t id = 0;
  int64_t userId = 0;
  std::string instanceCode;
  std::string instanceName;
  int64_t taskId = 0;
  std::string fileUrl;
  std::string hwFileUrl;
  int64_t fileSize = 0;  // bytes
  std::wstring filePath;
  std::string fileName;
  std::string iconUrl;
  std::string appLabel;
  std::string packageName;
  std::string versionName;
  std::string fileMd5;
  Json::Value instanceCodes;  // null until the targets are known
  uint16_t supplierBits = 0;  // 1: phones of supplier type other than 8; 8: phones of type 8
  bool appPackage = false;
  int32_t status = 0;
  int32_t state = 0;  // 0 not started, 1 uploading, 4 uploaded, 5 failed
  int32_t progress = 0;
  int32_t sequence = 0;
  int32_t uploadCount = 0;
  std::string msg;
  std::string createTime;
  std::string updateTime;
  std::string packageDump;
  // The file's modification time (nanoseconds since the epoch) when it was read for its size and
  // MD5; unset for a record not read from the disk. A file changed since is not uploaded under
  // that MD5.
  std::optional<int64_t> fileModifiedNs;
};
