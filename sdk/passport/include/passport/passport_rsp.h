// Answer records: each is made fresh for one answer and handed to the notice as a shared
// pointer; passport never touches it afterwards, so a receiver may keep it and read it anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace passport {

enum IspCode : int32_t { DEFAULT = 0, CHINA_MOBILE = 1, CHINA_TELECOM = 2, CHINA_UNICOM = 3 };

struct BaseRsp {
  virtual ~BaseRsp() = default;
  std::string requestPath;  // the request's path, or the whole URL for caller-given addresses
  int32_t code = -1;        // -1 until an answer envelope was read
  std::string msg;
};

struct StreamInfo {
  std::string tcpDomain;
  int32_t tcpPort = 0;
  std::string udpDomain;
  int32_t udpPort = 0;
  std::string webSocketDomain;
  int32_t webSocketPort = 0;
};

struct SubStreamInfo {
  int32_t ispCode = CHINA_MOBILE;
  std::string label;
  std::string tcpDomain;
  int32_t tcpPort = 0;
  std::string udpDomain;
  int32_t udpPort = 0;
  std::string webSocketDomain;
  int32_t webSocketPort = 0;
};

struct PhoneConnectRsp : BaseRsp {
  std::string sessionId;
  std::string instanceNo;
  std::string userId;
  std::string appPackage;
  int64_t sessionSignExpireTime = 0;
  int64_t sessionExpireTime = 0;
  StreamInfo streamInfo;
  std::vector<SubStreamInfo> subStreamInfoList;
  std::vector<int32_t> streamStrategyList;
  std::string gCtrlNodeNo;
  bool preemption = true;
};

struct RefreshSessionRsp : BaseRsp {
  std::string sessionId;
  int64_t sessionSignExpireTime = 0;
};

struct SecurityTokenRsp : BaseRsp {
  std::string accessKey;
  std::string accessSecretKey;
};

struct MessageCollectRsp : BaseRsp {};
struct PlayQosReportRsp : BaseRsp {};

struct FailInfo {
  std::string instanceNo;
  int32_t errorCode = -1;
  std::string errorMsg;
};

struct SubServerNode {
  int32_t ispCode = CHINA_MOBILE;
  std::string label;
  std::string nodeIp;
  int32_t nodePort = 0;
};

struct IdcServerNode {
  std::string idcServerNodeNo;
  std::string nodeIp;
  int32_t nodePort = 0;
  std::vector<SubServerNode> subServerNodeList;
};

struct PhoneGroupControlConnectRsp : BaseRsp {
  std::vector<PhoneConnectRsp> successList;  // only the data members are filled
  std::vector<FailInfo> failList;
  std::vector<IdcServerNode> idcServerNodeList;
};

// Fixed 512-byte block; the list is handed on to hosts as a contiguous array of these.
struct ScreenshotInfo {
  char instanceNo[256] = {};
  char picUrl[256] = {};
};

struct ScreenshotRsp : BaseRsp {
  std::vector<ScreenshotInfo> data;
};

struct LogReportConfigRsp : BaseRsp {
  std::string logReportConfigId;
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value; answer order
};

struct PlayQosReportConfig {
  std::string instanceNo;
  bool openReport = false;
  int64_t reportCycle = 0;
  std::string reportUrl;
};

struct PlayQosReportConfigRsp : BaseRsp {
  std::vector<PlayQosReportConfig> data;
};

struct LinkCheckInstanceInfo {
  std::string instanceNo;
  std::string sessionId;
  std::string idcServerNodeNo;
};

struct LinkCheckIspInfo {
  std::string ispCode;  // the service's text, not converted
  std::string label;
  std::string udpDomain;
  int32_t udpPort = 0;
  std::string webSocketDomain;
  int32_t webSocketPort = 0;
};

struct LinkCheckInfo {
  std::string idcServerNodeNo;
  std::vector<LinkCheckIspInfo> ispInfoList;
};

struct GetLinkCheckInfoRsp : BaseRsp {
  std::vector<LinkCheckInstanceInfo> instanceInfoList;
  std::vector<LinkCheckInfo> checkInfoList;
};

// The caller's public address as the service sees it.
struct GetLocationRsp : BaseRsp {
  std::string clientIp;
  std::string country;
  std::string province;
  std::string city;
  std::string district;
  std::string operator_;  // "operator" in the answer
};

}  // namespace passport
