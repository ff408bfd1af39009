/*
 * Turns a connection answer into JSON text and back, encrypts and decrypts such text, and lists
 * play parameters as strings. The steps are separate: a caller encrypts what WriteCacheText
 * returns, and decrypts a stored value before handing it to ReadCacheText. Cache keys and values
 * share one cipher, built on first use and constant afterwards. Writer and reader must agree on
 * each field's name and JSON type, because the reader ignores an optional value of another type
 * and rejects the whole text for a required one.
 */
#include "session_cache.h"

#include "pd_log.h"

#include <passport/encryption.h>

#include <base/json_util.h>
#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace phone_data {

namespace {

// Default cipher: the key from a constant text with two alternating one-byte masks, the vector
// from sixteen byte constants.
CacheCipher DefaultCipher() {
  static const char kSeed[] = "zr-phone-data-session-cache-seed-v1";
  const uint8_t masks[2] = {0x5a, 0xa5};
  CacheCipher c{};
  // Reads the first 32 bytes of kSeed, so that text must not become shorter than 32 characters.
  for (int i = 0; i < 32; ++i) c.key[i] = static_cast<uint8_t>(kSeed[i]) ^ masks[i % 2];
  const uint8_t iv[16] = {0x31, 0x7c, 0x02, 0xe9, 0x44, 0x1b, 0xa8, 0x5d,
                          0x90, 0x26, 0xcf, 0x73, 0x08, 0xb4, 0x6e, 0xd1};
  std::memcpy(c.iv, iv, 16);
  return c;
}

// Key and vector are replaced independently, so one may come from the environment while the other
// stays built in. An unset or empty variable keeps the default without a log line. A malformed one
// can keep it too because ParseHexBytes leaves its target untouched on failure.
CacheCipher LoadCipher() {
  CacheCipher c = DefaultCipher();
  if (const char* key = std::getenv("PHONE_DATA_CACHE_KEY"); key && *key) {
    if (!ParseHexBytes(key, c.key, 32)) PD_LOG(kLogError, "[PHONE_DATA]PHONE_DATA_CACHE_KEY is not 64 hex digits; default kept");
  }
  if (const char* iv = std::getenv("PHONE_DATA_CACHE_IV"); iv && *iv) {
    if (!ParseHexBytes(iv, c.iv, 16)) PD_LOG(kLogError, "[PHONE_DATA]PHONE_DATA_CACHE_IV is not 32 hex digits; default kept");
  }
  return c;
}

// Takes either letter case; -1 marks a character that is no hex digit, which ParseHexBytes tests
// before it combines two digits.
int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Leaves out unchanged when the key is absent or holds another type. ReadCacheJson relies on this
// for optional fields: it ignores the result and the default in rsp stands. The same holds for
// GetInt and GetInt64. obj must be a JSON object, since jsoncpp raises an error when isMember is
// asked of, say, an array.
bool GetString(const Json::Value& obj, const char* key, std::string& out) {
  if (!obj.isMember(key) || !obj[key].isString()) return false;
  out = obj[key].asString();
  return true;
}
bool GetInt(const Json::Value& obj, const char* key, int32_t& out) {
  // isInt also checks the range: 8080 passes, while 3000000000 or the string "8080" is refused.
  if (!obj.isMember(key) || !obj[key].isInt()) return false;
  out = obj[key].asInt();
  return true;
}
bool GetInt64(const Json::Value& obj, const char* key, int64_t& out) {
  if (!obj.isMember(key) || !obj[key].isInt64()) return false;
  out = obj[key].asInt64();
  return true;
}

// Takes v by value and returns it with the six address fields added, so a sub-stream can bring an
// object that already holds its ispCode and label, while the main stream brings an empty one.
Json::Value WriteAddresses(const std::string& tcpDomain, int32_t tcpPort, const std::string& udpDomain,
                           int32_t udpPort, const std::string& wsDomain, int32_t wsPort, Json::Value v) {
  v["tcpDomain"] = tcpDomain;
  v["tcpPort"] = tcpPort;
  v["udpDomain"] = udpDomain;
  v["udpPort"] = udpPort;
  v["webSocketDomain"] = wsDomain;
  v["webSocketPort"] = wsPort;
  return v;
}

// Prints the value as unsigned: 4000 gives "4000", but -1 gives "4294967295".
std::string U32(int32_t v) { return std::to_string(static_cast<uint32_t>(v)); }
const char* Bool(uint8_t v) { return v ? "true" : "false"; }

}  // namespace

bool ParseHexBytes(const char* hex, uint8_t* out, size_t n) {
  if (!hex || std::strlen(hex) != n * 2) return false;
  // Digits are collected here first, so a bad one near the end cannot leave out half overwritten.
  std::vector<uint8_t> tmp(n);
  for (size_t i = 0; i < n; ++i) {
    const int hi = HexValue(hex[2 * i]);
    const int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit of a pair is the high half: "a5" gives 10 << 4 | 5 = 165.
    tmp[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(out, tmp.data(), n);
  return true;
}

const CacheCipher& SessionCacheCipher() {
  // C++ makes concurrent first calls wait until this is built. Changing the environment variables
  // after that has no effect.
  static const CacheCipher cipher = LoadCipher();
  return cipher;
}

std::string CacheEncrypt(const std::string& plain) {
  const CacheCipher& c = SessionCacheCipher();
  std::vector<uint8_t> out;
  if (passport::IEncryption::Aes256Encrypt(reinterpret_cast<const uint8_t*>(plain.data()),
                                           static_cast<int>(plain.size()), c.key, c.iv, out) != 0) {
    PD_LOG(kLogError, "[PHONE_DATA]Aes256Encrypt Failed");
    return {};
  }
  return passport::IEncryption::Base64Encode(reinterpret_cast<const char*>(out.data()),
                                             static_cast<int>(out.size()), false);
}

std::string CacheDecrypt(const std::string& text) {
  const CacheCipher& c = SessionCacheCipher();
  const std::string raw = passport::IEncryption::Base64Decode(text.data(), static_cast<int>(text.size()), false);
  std::vector<uint8_t> out;
  // An empty decode result counts as a failure and skips the decryption; both cases end in the
  // same log line and an empty return.
  if (raw.empty() || passport::IEncryption::Aes256Decrypt(reinterpret_cast<const uint8_t*>(raw.data()),
                                                          static_cast<int>(raw.size()), c.key, c.iv, out) != 0) {
    PD_LOG(kLogError, "[PHONE_DATA]Aes256Decrypt Failed");
    return {};
  }
  // A value that decrypts to nothing also comes back empty, so callers cannot tell it from a
  // failure. WriteCacheText writes at least its field names, so a stored answer does not run into
  // this.
  return std::string(out.begin(), out.end());
}

int MakeCacheKey(const std::string& userId, const std::string& accessKey, const std::string& instanceNo,
                 std::string& key) {
  // User "u1", access key "ak" and instance "7" give the encrypted form of "u1_ak_7". Key and
  // vector are fixed for the process, so the same three values give the same cache key again and a
  // stored entry can be found. Another PHONE_DATA_CACHE_KEY or PHONE_DATA_CACHE_IV in a later run
  // gives different keys.
  key = CacheEncrypt(userId + "_" + accessKey + "_" + instanceNo);
  return key.empty() ? -1 : 0;
}

std::string WriteCacheText(const passport::PhoneConnectRsp& rsp) {
  Json::Value root(Json::objectValue);
  root["sessionId"] = rsp.sessionId;
  root["instanceNo"] = rsp.instanceNo;
  root["userId"] = rsp.userId;
  root["appPackage"] = rsp.appPackage;
  // The cast selects the 64-bit constructor of jsoncpp, whatever type int64_t is on the platform.
  root["sessionSignExpireTime"] = Json::Int64(rsp.sessionSignExpireTime);
  root["sessionExpireTime"] = Json::Int64(rsp.sessionExpireTime);
  const auto& s = rsp.streamInfo;
  root["streamInfo"] = WriteAddresses(s.tcpDomain, s.tcpPort, s.udpDomain, s.udpPort, s.webSocketDomain,
                                      s.webSocketPort, Json::Value(Json::objectValue));
  Json::Value subs(Json::arrayValue);
  for (const auto& sub : rsp.subStreamInfoList) {
    Json::Value v(Json::objectValue);
    v["ispCode"] = sub.ispCode;
    v["label"] = sub.label;
    subs.append(WriteAddresses(sub.tcpDomain, sub.tcpPort, sub.udpDomain, sub.udpPort, sub.webSocketDomain,
                               sub.webSocketPort, v));
  }
  root["subStreamInfoList"] = subs;
  Json::Value strategies(Json::arrayValue);
  for (int32_t v : rsp.streamStrategyList) strategies.append(v);
  root["streamStrategyList"] = strategies;
  root["gCtrlNodeNo"] = rsp.gCtrlNodeNo;
  root["preemption"] = rsp.preemption;
  // Texts are written byte for byte: the default writer re-encodes bytes that are not UTF-8
  // (and loses the byte after a bad lead byte), so such a text would come back changed.
  Json::StreamWriterBuilder writer;
  writer["emitUTF8"] = true;
  // An empty indentation makes jsoncpp put the whole text on one line.
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

// Requires sessionId and a streamInfo object with webSocketDomain and webSocketPort; most other
// fields keep their default when absent or of another type. rsp is filled along the way, so after
// -1 it may hold part of an answer and must not be used.
static int ReadCacheJson(const std::string& text, passport::PhoneConnectRsp& rsp) {
  Json::Value root;
  if (!base::ParseJsonObject(text, root)) {
    // The text is the decrypted session; it stays out of the log.
    PD_LOG(kLogError, "[PHONE_DATA]parse json[%zu bytes] failed", text.size());
    return -1;
  }
  if (!GetString(root, "sessionId", rsp.sessionId)) {
    PD_LOG(kLogError, "[PHONE_DATA]Json Get [%s][%s] failed", "root", "sessionId");
    return -1;
  }
  GetString(root, "instanceNo", rsp.instanceNo);
  GetString(root, "userId", rsp.userId);
  GetString(root, "appPackage", rsp.appPackage);
  GetInt64(root, "sessionSignExpireTime", rsp.sessionSignExpireTime);
  GetInt64(root, "sessionExpireTime", rsp.sessionExpireTime);
  GetString(root, "gCtrlNodeNo", rsp.gCtrlNodeNo);
  if (root.isMember("preemption") && root["preemption"].isBool()) rsp.preemption = root["preemption"].asBool();

  if (!root.isMember("streamInfo") || !root["streamInfo"].isObject()) {
    PD_LOG(kLogError, "[PHONE_DATA]Json Get streamInfo failed");
    return -1;
  }
  const Json::Value& si = root["streamInfo"];
  auto& s = rsp.streamInfo;
  GetString(si, "tcpDomain", s.tcpDomain);
  GetInt(si, "tcpPort", s.tcpPort);
  GetString(si, "udpDomain", s.udpDomain);
  GetInt(si, "udpPort", s.udpPort);
  if (!GetString(si, "webSocketDomain", s.webSocketDomain)) {
    PD_LOG(kLogError, "[PHONE_DATA]Json Get [%s][%s] failed", "streamInfo", "webSocketDomain");
    return -1;
  }
  if (!GetInt(si, "webSocketPort", s.webSocketPort)) {
    PD_LOG(kLogError, "[PHONE_DATA]Json Get [%s][%s] failed", "streamInfo", "webSocketPort");
    return -1;
  }
  if (root.isMember("streamStrategyList") && root["streamStrategyList"].isArray()) {
    // A missing list is accepted, but one element that is not an int rejects the whole text.
    // Values are appended, so the list in rsp must be empty at the start.
    for (const auto& v : root["streamStrategyList"]) {
      if (!v.isInt()) {
        PD_LOG(kLogError, "[PHONE_DATA]Json Get [%s][%s] failed", "root", "streamStrategyList");
        return -1;
      }
      rsp.streamStrategyList.push_back(v.asInt());
    }
  }
  if (root.isMember("subStreamInfoList") && root["subStreamInfoList"].isArray()) {
    const Json::Value& arr = root["subStreamInfoList"];
    // Replaces the list with default entries, which the loop then fills in place by index.
    rsp.subStreamInfoList.assign(arr.size(), passport::SubStreamInfo{});
    for (Json::ArrayIndex i = 0; i < arr.size(); ++i) {
      const Json::Value& e = arr[i];
      auto& sub = rsp.subStreamInfoList[i];
      // Name of the first required field that failed, for the one log line below; null means the
      // entry is complete. An entry that is no object is reported as lacking ispCode, and is
      // caught first because the getters need an object.
      const char* missing = nullptr;
      if (!e.isObject()) {
        missing = "ispCode";
      } else if (!GetInt(e, "ispCode", sub.ispCode)) {
        missing = "ispCode";
      } else if (!GetString(e, "label", sub.label)) {
        missing = "label";
      } else {
        GetString(e, "tcpDomain", sub.tcpDomain);
        GetInt(e, "tcpPort", sub.tcpPort);
        GetString(e, "udpDomain", sub.udpDomain);
        GetInt(e, "udpPort", sub.udpPort);
        if (!GetString(e, "webSocketDomain", sub.webSocketDomain)) {
          missing = "webSocketDomain";
        } else if (!GetInt(e, "webSocketPort", sub.webSocketPort)) {
          missing = "webSocketPort";
        }
      }
      // One incomplete sub-stream fails the whole read, even though the main stream's address was
      // already accepted.
      if (missing) {
        PD_LOG(kLogError, "[PHONE_DATA]Json Get [%s][%s] failed", "subStreamInfoList", missing);
        return -1;
      }
    }
  }
  return 0;
}

// Wraps ReadCacheJson so that an exception, from jsoncpp or from an allocation, becomes -1 like an
// ordinary parse failure. rsp may be partly filled then as well.
int ReadCacheText(const std::string& text, passport::PhoneConnectRsp& rsp) {
  // Stored text is outside input: whatever it holds, nothing may throw out of here.
  try {
    return ReadCacheJson(text, rsp);
  } catch (...) {
    PD_LOG(kLogError, "[PHONE_DATA]parse json[%zu bytes] failed", text.size());
    return -1;
  }
}

std::map<std::string, std::string> MakePlayParams(int32_t playMode, const ZrVideoParam& video,
                                                  const ZrDataSystemParam& system, int32_t inputMode) {
  std::map<std::string, std::string> m;
  m["playMode"] = playMode != 0 ? "game" : "phone";
  // Any format other than 264, zero included, is written as "265".
  m["videoFormat"] = video.videoFormat == 264 ? "264" : "265";
  m["width"] = std::to_string(video.width);
  m["height"] = std::to_string(video.height);
  m["fps"] = std::to_string(video.fps);
  m["bitrate"] = U32(video.bitrate);
  m["autoReconnect"] = Bool(system.autoReconnect);
  m["wsConnectTimeout"] = U32(system.wsConnectTimeout);
  m["reconnectInterval"] = U32(system.reconnectInterval);
  m["useWss"] = Bool(system.useWss);
  m["httpConnectTimeOut"] = U32(system.httpConnectTimeOut);
  m["httpReqTimeOut"] = U32(system.httpReqTimeOut);
  m["autoSwitchIsp"] = Bool(system.autoSwitchIsp);
  m["networkAntiJitter"] = Bool(system.networkAntiJitter);
  m["inputMode"] = inputMode != 0 ? "local" : "cloud";
  return m;
}

}  // namespace phone_data
