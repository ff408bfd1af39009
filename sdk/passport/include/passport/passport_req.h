// Request records handed to passport::IPassport, and the statistics message family.
// Makers create them with make_shared, fill them, and do not change them after handing them
// to a request; passport only reads them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace passport {

// These enums are unscoped, so their names share namespace passport with those of
// passport_interface.h and must not clash. They convert implicitly to the int32_t fields of the
// records below.
enum MetricType : int32_t { ERROR_INFO = 0, STAT_INFO = 1 };

enum CollectType : int32_t {
  SDK_ERROR = 0,
  START_PLAY = 1,
  FIRST_FRAME = 2,
  RECONNECT = 3,
  END_PLAY = 4,
  API_ERROR = 5,
  CONNECT_ERROR = 6,
  PLAY_ERROR = 7,
  IMG_DOWNLOAD_ERROR = 8,
  NET_STATE = 9,
  FINGERPRINT = 10,
  MTR_STATE = 11,
};

enum BusinessType : int32_t { CLOUD_GAME = 0, CLOUD_PHONE = 1 };

enum SdkType : int32_t { ANDROID_SDK = 0, H5_SDK = 1, WINDOWS_SDK = 2, IOS_SDK = 3 };

// Empty base of the request records.
struct BaseReq {
  // The virtual destructor allows deletion through a BaseReq pointer. It also keeps the derived
  // records from being aggregates, so they are filled field by field and not with a brace list.
  virtual ~BaseReq() = default;
};

struct PhoneConnectReq : BaseReq {
  std::string instanceNo;
  std::string sdkStreamLevel;  // left out of the body when empty
};

struct RefreshSessionReq : BaseReq {
  std::string sessionId;
};

struct GetLogUploadConfigReq : BaseReq {
  std::string instanceNo;
};

struct GetLinkCheckInfoReq : BaseReq {
  std::string instanceNo;
};

// ---- statistics payloads (the message's collectType selects which kind is written) ----

struct MessageCollectBaseData {
  // Makes the payloads polymorphic, so the concrete kind behind a base pointer can be found with
  // dynamic_cast.
  virtual ~MessageCollectBaseData() = default;
  // MessageCollectReq has its own fields with these three names. Filling one set does not fill the
  // other.
  std::string sessionId;
  std::string instanceNo;
  std::string clientTicket;
};

// One record serves several collect types, so a given message may use only part of it. Times and
// counts start at 0, which cannot be told apart from a value that was never set.
struct MessageCollectStatusData : MessageCollectBaseData {
  std::string protocolType;
  std::string controlIp;
  std::string port;
  std::string errorCode;
  // Text here, while the play QoS records hold sdkType as an SdkType number.
  std::string sdkType;
  std::string sdkVersion1;
  std::string sdkVersion2;
  int64_t startPlayTime = 0;
  int64_t firstFrameTime = 0;
  int64_t endPlayTime = 0;
  int32_t reconnectCount = 0;
  int64_t reconnectStartTime = 0;
  int64_t reconnectFailTime = 0;
  int64_t reconnectSuccessTime = 0;
  int32_t reconnectResult = 0;
  std::string requestUrl;
  std::string responseBody;
  std::string appName;
  // std::map iterates in key order, not in the order of insertion, and holds one value per key.
  std::map<std::string, int64_t> timePoints;       // FIRST_FRAME: "timeCost"
  std::map<std::string, std::string> initParams;   // START_PLAY: "initParam"
};

// Counts and lists are independent members: nothing here ties gpu_count to the length of
// gpu_models, for example. Code that fills the record must keep them in step.
struct MessageCollectSysInfo : MessageCollectBaseData {
  // device_flag
  std::string bios_serial, motherboard_serial, disk_serial, mac_address, system_uuid;
  // cpu_info
  std::string cpu_manufacturer, cpu_name;
  int32_t cpu_cores = 0;
  std::string cpu_max_frequency, cpu_architecture;
  // memory_info
  uint64_t total_memory = 0;
  std::vector<std::string> memory_type;
  std::vector<uint64_t> memory_speed;
  // disk_info
  int32_t disk_count = 0;
  int64_t total_storage = 0;
  std::vector<std::string> disk_types, disk_vendors, disk_models;
  // gpu_info
  int32_t gpu_count = 0;
  std::vector<std::string> gpu_manufacturers, gpu_models;
  std::vector<uint64_t> gpu_memory;
  std::vector<std::string> gpu_driver_versions;
  std::vector<int32_t> gpu_device_id, gpu_index;
  std::vector<std::string> gpu_3D_version, gpu_3D_version_level;
  // board_info
  std::string motherboard_manufacturer, motherboard_model, motherboard_version, bios_version;
  // display_info
  std::vector<std::pair<int32_t, int32_t>> display_resolutions;  // width, height
  std::vector<std::string> display_manufacturers, display_models;
  // os_info
  std::string os_name, os_version, os_build, os_architecture;
  // app_info
  std::string app_name, product_name, version, install_path, install_date;
  // network_info
  int32_t network_adapter_count = 0;
  std::vector<std::string> adapter_types, adapter_names, adapter_mac_addresses, ip_address,
      connection_type;
};

// Used for both WebSocket and UDP entries; the list that holds an entry tells which it is.
struct NetStateInfo {
  std::string ispCode;
  std::string label;
  std::string externalIp;
  std::string location;
  std::string ipcName;
  std::string webSocketDomain;
  int32_t webSocketPort = 0;
  bool netState = false;
  std::vector<int32_t> delay;
  std::vector<int32_t> lossRate;  // written for UDP entries only
};

struct MessageCollectNetStateData : MessageCollectBaseData {
  // A lossRate set on an entry in this list is not written; the same entry in udpNetState has it
  // written.
  std::vector<NetStateInfo> wsNetState;
  std::vector<NetStateInfo> udpNetState;
};

struct ForwardMtrHop {
  int32_t ttl = 0;
  std::string ip;
  float loss = 0;
  // The average is fractional while the best and worst values are whole: 10 and 11 average 10.5.
  float avgRtt = 0;
  int32_t bestRtt = 0;
  int32_t wrstRtt = 0;
  float stDev = 0;
};

struct MessageCollectForwardMtrData : MessageCollectBaseData {
  std::string reqId;
  int32_t forwardMtrIspCode = 0;
  std::string tracertInfo;
  std::vector<ForwardMtrHop> forwardMtr;
};

// Short system summary carried as "osInfo" of every statistics message.
struct SimpleSysInfo {
  // Memory and disk totals are text here but numbers in MessageCollectSysInfo, so a value taken
  // from there must be formatted first.
  std::string osName, osVersion, osBuild, osArchitecture, cpuName, cpuArchitecture;
  int32_t cpuCores = 0;
  std::string cpuMaxFrequency, memoryTotal, diskTotal, productName, productVersion;
  // Parallel lists, one entry per graphics adapter ("gpu" has one object per manufacturer).
  std::vector<std::string> manufacturer, model, memory, driverVersion;
  // Index i must mean the same adapter in each of these lists. Skipping an unknown value shifts
  // the rest: with two adapters and no driver version for the first, the second one's version
  // would land at index 0.
  std::vector<int32_t> gpuIndex;
  std::vector<std::string> D3DVersion, D3DVersionLevel;
};

// Copying this record copies the pointers, not the payload or system summary. The rule against
// changes after hand-over therefore also covers objects reached through data and osInfo.
struct MessageCollectReq : BaseReq {
  int32_t metricType = STAT_INFO;
  // The defaults describe an SDK_ERROR sent as STAT_INFO, so set both types explicitly for any
  // other message.
  int32_t collectType = SDK_ERROR;
  int32_t businessType = CLOUD_PHONE;
  // Needs 64 bits: a signed 32-bit millisecond count runs out after about 24.8 days.
  int64_t collectTime = 0;  // ms since 1970 UTC
  std::string logReportConfigId;
  std::string sessionId;     // FINGERPRINT only
  std::string instanceNo;    // FINGERPRINT only
  std::string userId;
  std::string clientTicket;  // FINGERPRINT only
  // Starts empty. Its concrete type must suit collectType, and nothing in this record checks that
  // the two agree.
  std::shared_ptr<MessageCollectBaseData> data;
  std::shared_ptr<SimpleSysInfo> osInfo;
};

struct PhoneGroupControlConnectReq : BaseReq {
  std::vector<std::string> instanceNos;
};

// The picture settings have defaults, but instanceNos starts empty and must be filled by the
// maker.
struct ScreenshotReq : BaseReq {
  int32_t pictureQuality = 25;
  int32_t pictureScale = 5;
  int32_t pictureRotate = 0;
  int32_t intervalTime = 1000;
  int32_t imgType = 0;  // 0 JPG, 1 WEBP
  bool autoDirection = false;
  std::vector<std::string> instanceNos;
};

struct GetPlayQosReportConfigReq : BaseReq {
  std::vector<std::string> instanceNos;
  // Defaults to 2, WINDOWS_SDK; a client of another kind has to set its own value.
  int32_t sdkType = WINDOWS_SDK;
};

// A plain value type without a base, so samples can be stored directly in a vector. Unset numbers
// stay 0 and look the same as a measured zero.
struct PlayQosReportData {
  std::string clientIp;
  int32_t sdkType = WINDOWS_SDK;
  std::string instanceNo;
  int64_t reportTime = 0;
  int32_t width = 0, height = 0, fps = 0, bitrate = 0, netDelay = 0;
  double jitterBufferDelay = 0, jitter = 0, packetLossRate = 0;
  int64_t packetsLost = 0, lastDelayTime = 0;
  int32_t renderedFrameRate = 0;
  double frameDecodeTime = 0, frameDecodeDelay = 0;
  // Three separate values; the duration is not computed from start and end, so the maker sets it
  // too.
  int64_t sampleStartTimeMs = 0, sampleEndTimeMs = 0, sampleDurationMs = 0;
  double packetLossPercent = 0;
  int64_t droppedFrames = 0;
  double droppedFramePercent = 0, rtt = 0, decodeFps = 0, renderFps = 0;
  int32_t reconnectCount = 0;
  // The trailing underscore is needed because operator is a C++ keyword.
  std::string operator_;  // "operator" in the body
  std::string pushServerIp;
  bool dnsSuccess = false;
  std::string dnsServers;
};

struct PlayQosReportReq : BaseReq {
  // One request can carry several samples, each with its own instanceNo and reportTime.
  std::vector<PlayQosReportData> data;
};

}  // namespace passport
