/*
 * Turns JSON answer bodies into typed records. A ParseRsp overload first runs ReadEnvelope for the
 * code and message; those with a payload then stop with 0 on a non-zero code and otherwise read
 * "data". Failure of a Req reader ends the parse with -1, while an Opt reader leaves the member as
 * it was. Single and group phone-connect answers share ReadPhoneConnectData. Records are filled in
 * place and some lists are appended to, so pass a fresh record for each parse.
 */
#include "rsp_parser.h"

#include <json/json.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <base/json_util.h>

#include "pass_log.h"

namespace passport {

namespace {

// Answer bodies are never logged: they may carry session ids and the statistics secret.
bool ReadJson(const std::string& body, Json::Value& root) {
  if (!base::ParseJsonObject(body, root)) {
    PASS_LOG(kLogError, "[PASSPORT]parse json failed, body length[%zu]", body.size());
    return false;
  }
  return true;
}

// Member of an object; null for absent keys and for values that are not objects, so an
// element of the wrong JSON type reads as "absent" instead of throwing.
const Json::Value& Member(const Json::Value& obj, const char* key) {
  // Static because a reference to it is returned and must outlive the call.
  static const Json::Value kNull;
  if (!obj.isObject()) return kNull;
  // find takes the key as a begin and end pointer, returns null when it is absent and adds nothing
  // to the object. The reference handed back points into obj, so it is valid only while the parsed
  // root is alive.
  const Json::Value* v = obj.find(key, key + std::strlen(key));
  return v ? *v : kNull;
}

void LogGetFailed(const char* where, const char* key) {
  PASS_LOG(kLogError, "[PASSPORT]Json Get [%s][%s] failed", where, key);
}

// Required readers: log and report false when the key is absent or of another type.
bool ReqText(const Json::Value& obj, const char* where, const char* key, std::string& out) {
  const Json::Value& v = Member(obj, key);
  if (!v.isString()) {
    LogGetFailed(where, key);
    return false;
  }
  out = v.asString();
  return true;
}

bool ReqInt(const Json::Value& obj, const char* where, const char* key, int32_t& out) {
  const Json::Value& v = Member(obj, key);
  // A number in quotes is refused, and so is one outside the int range, which means asInt below
  // cannot throw.
  if (!v.isInt()) {
    LogGetFailed(where, key);
    return false;
  }
  out = v.asInt();
  return true;
}

// Optional readers: leave the member unchanged unless the key is present and of its type.
void OptText(const Json::Value& obj, const char* key, std::string& out) {
  const Json::Value& v = Member(obj, key);
  if (v.isString()) out = v.asString();
}

void OptInt(const Json::Value& obj, const char* key, int32_t& out) {
  const Json::Value& v = Member(obj, key);
  if (v.isInt()) out = v.asInt();
}

void OptBool(const Json::Value& obj, const char* key, bool& out) {
  const Json::Value& v = Member(obj, key);
  if (v.isBool()) out = v.asBool();
}

// Decimal text to int64: leading blanks and a sign allowed, stops at the first non-digit;
// no digits gives 0 and out-of-range values are clamped (strtoll's behaviour).
int64_t TextToInt64(const std::string& text) {
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int64_t>(v);
}

// Session times: converted when present as a text; otherwise left at 0.
void OptTime(const Json::Value& obj, const char* key, int64_t& out) {
  const Json::Value& v = Member(obj, key);
  // "1700000000000" in quotes is converted; the same value sent as a JSON number is ignored
  // without a log line.
  if (v.isString()) out = TextToInt64(v.asString());
}

// Envelope: "code" (required int), "msg" (required for some kinds). Returns false on failure.
bool ReadEnvelope(const std::string& body, Json::Value& root, BaseRsp& rsp, bool msgRequired) {
  if (!ReadJson(body, root)) return false;
  if (!ReqInt(root, "root", "code", rsp.code)) return false;
  // The code is already stored at this point, so a parse that fails on a missing msg still leaves
  // the service's code in the record.
  const Json::Value& msg = Member(root, "msg");
  if (msg.isString()) {
    rsp.msg = msg.asString();
  } else if (msgRequired) {
    LogGetFailed("root", "msg");
    return false;
  }
  return true;
}

bool ReadSubStreams(const Json::Value& arr, std::vector<SubStreamInfo>& list) {
  // Sized up front so that entries can be filled by index. If element 1 of 3 is bad, the list
  // still has three entries: the first complete, the second partly filled and the third untouched.
  list.resize(arr.size());
  for (Json::ArrayIndex i = 0; i < arr.size(); ++i) {
    const Json::Value& e = arr[i];
    SubStreamInfo& s = list[i];
    std::string isp;
    if (!ReqText(e, "subStreamInfoList", "ispCode", isp)) return false;
    int code = IspCodeFromText(isp);
    if (code <= 0) {  // "DEFAULT" is not a carrier link here
      PASS_LOG(kLogError, "[PASSPORT]Unknown isp code [%s]", isp.c_str());
      return false;
    }
    s.ispCode = code;
    if (!ReqText(e, "subStreamInfoList", "label", s.label)) return false;
    OptText(e, "tcpDomain", s.tcpDomain);
    OptInt(e, "tcpPort", s.tcpPort);
    OptText(e, "udpDomain", s.udpDomain);
    OptInt(e, "udpPort", s.udpPort);
    if (!ReqText(e, "subStreamInfoList", "webSocketDomain", s.webSocketDomain)) return false;
    if (!ReqInt(e, "subStreamInfoList", "webSocketPort", s.webSocketPort)) return false;
  }
  return true;
}

void ReadStrategies(const Json::Value& data, std::vector<int32_t>& list) {
  const Json::Value& arr = Member(data, "streamStrategyList");
  if (!arr.isArray()) return;
  // One entry is added per element, so positions match the JSON array. By jsoncpp's conversion
  // rules 2.7 becomes 2 and true becomes 1, while the text "2" is not convertible and gives 0.
  for (const auto& e : arr) {
    // Elements that are not convertible to a number count as 0.
    list.push_back(e.isConvertibleTo(Json::intValue) ? e.asInt() : 0);
  }
}

// Phone-connect data, shared by the answer itself (strict) and successList elements (lenient).
bool ReadPhoneConnectData(const Json::Value& data, PhoneConnectRsp& rsp, bool element) {
  // Only labels the log lines, so a failure shows whether the single answer or a list element was
  // at fault.
  const char* where = element ? "successList" : "data";
  if (!ReqText(data, where, "sessionId", rsp.sessionId)) return false;
  OptText(data, "instanceNo", rsp.instanceNo);
  OptText(data, "userId", rsp.userId);
  OptText(data, "appPackage", rsp.appPackage);
  OptTime(data, "sessionSignExpireTime", rsp.sessionSignExpireTime);
  OptTime(data, "sessionExpireTime", rsp.sessionExpireTime);
  // Neither mode is looser throughout: an element must name its gCtrlNodeNo, which the single
  // answer may omit, while streamInfo and its webSocket fields below are required only of the
  // single answer.
  if (element) {
    if (!ReqText(data, where, "gCtrlNodeNo", rsp.gCtrlNodeNo)) return false;
  } else {
    OptText(data, "gCtrlNodeNo", rsp.gCtrlNodeNo);
  }
  OptBool(data, "preemption", rsp.preemption);

  const Json::Value& si = Member(data, "streamInfo");
  if (si.isObject()) {
    StreamInfo& s = rsp.streamInfo;
    OptText(si, "tcpDomain", s.tcpDomain);
    OptInt(si, "tcpPort", s.tcpPort);
    OptText(si, "udpDomain", s.udpDomain);
    OptInt(si, "udpPort", s.udpPort);
    if (element) {
      OptText(si, "webSocketDomain", s.webSocketDomain);
      OptInt(si, "webSocketPort", s.webSocketPort);
    } else {
      if (!ReqText(si, "streamInfo", "webSocketDomain", s.webSocketDomain)) return false;
      if (!ReqInt(si, "streamInfo", "webSocketPort", s.webSocketPort)) return false;
    }
  } else if (!element) {
    PASS_LOG(kLogError, "[PASSPORT]Json Get streamInfo failed");
    return false;
  }

  ReadStrategies(data, rsp.streamStrategyList);
  const Json::Value& subs = Member(data, "subStreamInfoList");
  // A missing list is accepted in both modes, but one malformed entry in a list that is present
  // fails the whole record, even for a group element.
  if (subs.isArray() && !ReadSubStreams(subs, rsp.subStreamInfoList)) return false;
  return true;
}

// Taking the array by reference keeps its length in the type, so sizeof(dst) is 256; with a plain
// pointer it would be the size of the pointer.
void CopyFixed(char (&dst)[256], const std::string& src) {
  // Leaves room for the terminator: a 300-byte text is cut to 255 bytes and the zero goes into
  // dst[255], while a 10-byte text puts it into dst[10].
  size_t n = src.size() < sizeof(dst) - 1 ? src.size() : sizeof(dst) - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

}  // namespace

// Matching is exact, including case. Unknown text gives a value different from DEFAULT because the
// callers treat the two differently: ReadSubStreams refuses both, the group answer's sub-nodes
// refuse only the unknown one.
int IspCodeFromText(const std::string& text) {
  if (text == "DEFAULT") return DEFAULT;
  if (text == "CHINA_MOBILE") return CHINA_MOBILE;
  if (text == "CHINA_TELECOM") return CHINA_TELECOM;
  if (text == "CHINA_UNICOM") return CHINA_UNICOM;
  return -1;
}

int ParseRsp(PhoneConnectRsp& rsp, const std::string& body) {
  Json::Value root;
  if (!ReadEnvelope(body, root, rsp, true)) return -1;
  // A refusal by the service counts as a parsed answer, and "data" is not looked at. Callers
  // therefore have to check rsp.code as well as the return value before they use the other fields.
  if (rsp.code != 0) return 0;
  const Json::Value& data = Member(root, "data");
  // Member gives null for an absent key, so this one test covers both a missing "data" and one of
  // the wrong type.
  if (!data.isObject()) return -1;
  return ReadPhoneConnectData(data, rsp, false) ? 0 : -1;
}

int ParseRsp(RefreshSessionRsp& rsp, const std::string& body) {
  Json::Value root;
  if (!ReadEnvelope(body, root, rsp, true)) return -1;
  if (rsp.code != 0) return 0;
  const Json::Value& data = Member(root, "data");
  if (!data.isObject()) return -1;
  if (!ReqText(data, "data", "sessionId", rsp.sessionId)) return -1;
  // The expiry is optional: an answer with just a sessionId still returns 0 and leaves the time
  // unchanged.
  OptTime(data, "sessionSignExpireTime", rsp.sessionSignExpireTime);
  return 0;
}

int ParseRsp(SecurityTokenRsp& rsp, const std::string& body) {
  Json::Value root;
  if (!ReadEnvelope(body, root, rsp, true)) return -1;
  if (rsp.code != 0) return 0;
  const Json::Value& data = Member(root, "data");
  if (!data.isObject()) return -1;
  if (!ReqText(data, "data", "accessKey", rsp.accessKey)) return -1;
  // A missing secret neither fails the parse nor logs anything, so a result of 0 does not prove
  // that accessSecretKey was filled.
  OptText(data, "accessSecretKey", rsp.accessSecretKey);
  return 0;
}

int ParseRsp(MessageCollectRsp& rsp, const std::string& body) {
  Json::Value root;
  // This answer has no payload to read, so a non-zero code needs no separate branch: the envelope
  // alone decides the result.
  return ReadEnvelope(body, root, rsp, true) ? 0 : -1;
}

int ParseRsp(PlayQosReportRsp& rsp, const std::string& body) {
  Json::Value root;
  // Here msg may be missing; only unreadable JSON or a missing or non-integer code gives -1.
  return ReadEnvelope(body, root, rsp, false) ? 0 : -1;
}

int ParseRsp(PhoneGroupControlConnectRsp& rsp, const std::string& body) {
  Json::Value root;
  if (!ReadEnvelope(body, root, rsp, false)) return -1;
  if (rsp.code != 0) return 0;
  const Json::Value& data = Member(root, "data");
  if (!data.isObject()) return -1;

  const Json::Value& ok = Member(data, "successList");
  if (ok.isArray()) {
    // Sized before the loop, so the references handed to ReadPhoneConnectData stay valid. An
    // element gets only its data part; its own code and msg are not set here.
    rsp.successList.resize(ok.size());
    for (Json::ArrayIndex i = 0; i < ok.size(); ++i) {
      if (!ReadPhoneConnectData(ok[i], rsp.successList[i], true)) return -1;
    }
  }
  const Json::Value& fail = Member(data, "failList");
  // The three lists are read in turn, and a missing one is simply skipped. A bad entry here
  // returns -1 with successList already filled, so a caller must not take a filled list as a sign
  // of success.
  if (fail.isArray()) {
    rsp.failList.resize(fail.size());
    for (Json::ArrayIndex i = 0; i < fail.size(); ++i) {
      FailInfo& f = rsp.failList[i];
      if (!ReqText(fail[i], "failList", "instanceNo", f.instanceNo)) return -1;
      if (!ReqInt(fail[i], "failList", "errorCode", f.errorCode)) return -1;
      OptText(fail[i], "errorMsg", f.errorMsg);
    }
  }
  const Json::Value& idc = Member(data, "idcServerNodeList");
  if (idc.isArray()) {
    rsp.idcServerNodeList.resize(idc.size());
    for (Json::ArrayIndex i = 0; i < idc.size(); ++i) {
      const Json::Value& e = idc[i];
      IdcServerNode& n = rsp.idcServerNodeList[i];
      if (!ReqText(e, "idcServerNodeList", "idcServerNodeNo", n.idcServerNodeNo)) return -1;
      if (!ReqText(e, "idcServerNodeList", "nodeIp", n.nodeIp)) return -1;
      if (!ReqInt(e, "idcServerNodeList", "nodePort", n.nodePort)) return -1;
      const Json::Value& subs = Member(e, "subServerNodeList");
      // Skips just the sub-nodes; the node itself has been stored above and stays in the list.
      if (!subs.isArray()) continue;
      n.subServerNodeList.resize(subs.size());
      for (Json::ArrayIndex j = 0; j < subs.size(); ++j) {
        SubServerNode& s = n.subServerNodeList[j];
        std::string isp;
        if (!ReqText(subs[j], "subServerNodeList", "ispCode", isp)) return -1;
        int code = IspCodeFromText(isp);
        // Unlike in ReadSubStreams, "DEFAULT" with its value 0 is accepted here; only unknown
        // text, which gives -1, stops the parse.
        if (code < 0) {
          PASS_LOG(kLogError, "[PASSPORT]Unknown isp code [%s]", isp.c_str());
          return -1;
        }
        s.ispCode = code;
        if (!ReqText(subs[j], "subServerNodeList", "label", s.label)) return -1;
        if (!ReqText(subs[j], "subServerNodeList", "nodeIp", s.nodeIp)) return -1;
        if (!ReqInt(subs[j], "subServerNodeList", "nodePort", s.nodePort)) return -1;
      }
    }
  }
  return 0;
}

int ParseRsp(ScreenshotRsp& rsp, const std::string& body) {
  Json::Value root;
  if (!ReadEnvelope(body, root, rsp, false)) return -1;
  if (rsp.code != 0) return 0;
  const Json::Value& data = Member(root, "data");
  // No array means no pictures and still succeeds, whereas the play-QoS configuration parser
  // returns -1 in the same case.
  if (!data.isArray()) return 0;
  rsp.data.resize(data.size());
  for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
    std::string no, url;
    if (!ReqText(data[i], "data", "instanceNo", no)) return -1;
    // Stored before picUrl is read, so an entry that fails for want of a URL still shows which
    // instance it belonged to.
    CopyFixed(rsp.data[i].instanceNo, no);
    if (!ReqText(data[i], "data", "picUrl", url)) return -1;
    CopyFixed(rsp.data[i].picUrl, url);
  }
  return 0;
}

int ParseRsp(LogReportConfigRsp& rsp, const std::string& body) {
  Json::Value root;
  if (!ReadEnvelope(body, root, rsp, false)) return -1;
  if (rsp.code != 0) return 0;
  const Json::Value& data = Member(root, "data");
  if (!data.isObject()) return -1;
  OptText(data, "logReportConfigId", rsp.logReportConfigId);
  const Json::Value& up = Member(data, "uploadConfig");
  // An answer without upload settings is still a success; url, method and headers then stay as
  // they were, which the caller has to check.
  if (!up.isObject()) return 0;
  OptText(up, "url", rsp.url);
  OptText(up, "method", rsp.method);
  const Json::Value& headers = Member(up, "headers");
  if (headers.isArray()) {
    for (const auto& h : headers) {
      // An entry without a text key is of no use as a header line and is passed over.
      if (!h.isObject() || !Member(h, "key").isString()) continue;
      // Pairs are appended in the order received, and repeated keys are kept. A value that is not
      // text, such as the number 5, becomes an empty value and not "5".
      rsp.headers.emplace_back(Member(h, "key").asString(), Member(h, "value").isString() ? Member(h, "value").asString() : std::string());
    }
  }
  return 0;
}

int ParseRsp(PlayQosReportConfigRsp& rsp, const std::string& body) {
  Json::Value root;
  if (!ReadEnvelope(body, root, rsp, false)) return -1;
  if (rsp.code != 0) return 0;
  const Json::Value& data = Member(root, "data");
  if (!data.isArray()) return -1;
  rsp.data.resize(data.size());
  for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
    const Json::Value& e = data[i];
    PlayQosReportConfig& c = rsp.data[i];
    OptText(e, "instanceNo", c.instanceNo);
    OptBool(e, "openReport", c.openReport);
    std::string cycle;
    OptText(e, "reportCycle", cycle);
    // Without the test for empty, a missing cycle would go through TextToInt64 as "" and overwrite
    // the preset value with 0. Text without digits, such as "abc", does still set 0.
    if (!cycle.empty()) c.reportCycle = TextToInt64(cycle);
    OptText(e, "reportUrl", c.reportUrl);
  }
  return 0;
}

int ParseRsp(GetLinkCheckInfoRsp& rsp, const std::string& body) {
  Json::Value root;
  if (!ReadEnvelope(body, root, rsp, false)) return -1;
  if (rsp.code != 0) return 0;
  const Json::Value& data = Member(root, "data");
  if (!data.isObject()) return -1;
  const Json::Value& inst = Member(data, "instanceInfoList");
  if (inst.isArray()) {
    for (const auto& e : inst) {
      // Built apart and appended only when complete, so after a failure this list holds whole
      // entries only, unlike the lists that are resized first.
      LinkCheckInstanceInfo info;
      if (!ReqText(e, "instanceInfoList", "instanceNo", info.instanceNo)) return -1;
      if (!ReqText(e, "instanceInfoList", "sessionId", info.sessionId)) return -1;
      if (!ReqText(e, "instanceInfoList", "idcServerNodeNo", info.idcServerNodeNo)) return -1;
      rsp.instanceInfoList.push_back(std::move(info));
    }
  }
  const Json::Value& checks = Member(data, "checkInfoList");
  if (checks.isArray()) {
    for (const auto& e : checks) {
      LinkCheckInfo info;
      if (!ReqText(e, "checkInfoList", "idcServerNodeNo", info.idcServerNodeNo)) return -1;
      const Json::Value& isps = Member(e, "ispInfoList");
      if (isps.isArray()) {  // anything else counts as an empty list
        for (const auto& p : isps) {
          LinkCheckIspInfo isp;
          // The carrier code stays as text and does not pass through IspCodeFromText, so an
          // unknown carrier does not fail the parse here.
          if (!ReqText(p, "ispInfoList", "ispCode", isp.ispCode)) return -1;
          OptText(p, "label", isp.label);
          OptText(p, "udpDomain", isp.udpDomain);
          OptInt(p, "udpPort", isp.udpPort);
          if (!ReqText(p, "ispInfoList", "webSocketDomain", isp.webSocketDomain)) return -1;
          if (!ReqInt(p, "ispInfoList", "webSocketPort", isp.webSocketPort)) return -1;
          info.ispInfoList.push_back(std::move(isp));
        }
      }
      // Appended after its carriers have been read; one bad carrier therefore drops this whole
      // entry, while earlier entries remain.
      rsp.checkInfoList.push_back(std::move(info));
    }
  }
  return 0;
}

int ParseRsp(GetLocationRsp& rsp, const std::string& body) {
  Json::Value root;
  if (!ReadEnvelope(body, root, rsp, false)) return -1;
  if (rsp.code != 0) return 0;
  const Json::Value& data = Member(root, "data");
  if (!data.isObject()) return -1;
  // Every field here is optional, so an empty "data" object gives 0 with nothing filled.
  OptText(data, "clientIp", rsp.clientIp);
  OptText(data, "country", rsp.country);
  OptText(data, "province", rsp.province);
  OptText(data, "city", rsp.city);
  OptText(data, "district", rsp.district);
  OptText(data, "operator", rsp.operator_);
  return 0;
}

}  // namespace passport
