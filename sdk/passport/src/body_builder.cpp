/*
 * Turns request records into JSON body text, with a JsonCpp value tree as the step in between.
 * BuildMessageCollectBody is the longest path: it writes the common members, picks payload writers
 * by collect type, and hands each the shared base record, which the writer downcasts before adding
 * members to the value it was given by reference. The other builders fill one tree each from their
 * arguments. Enumerations become text through tables with a fallback, and lists go through small
 * helpers that keep an empty list an array.
 */
#include "body_builder.h"

#include <json/writer.h>

#include <algorithm>
#include <sstream>
#include <utility>

namespace passport {

namespace {

// The element type must convert to Json::Value without ambiguity. Order and duplicates of the list
// are kept.
template <typename T>
Json::Value ArrayOf(const std::vector<T>& list) {
  // Typed as an array from the start: a default Json::Value is null, so an empty list would
  // otherwise be written as null and not as [].
  Json::Value arr(Json::arrayValue);
  for (const auto& e : list) arr.append(Json::Value(e));
  return arr;
}

Json::Value ArrayOfU64(const std::vector<uint64_t>& list) {
  Json::Value arr(Json::arrayValue);
  // uint64_t and Json::UInt64 need not be the same type on each platform, and a mismatch makes the
  // constructor call ambiguous. The cast settles the overload; the Json::Int64 conversions further
  // down serve the same purpose.
  for (uint64_t e : list) arr.append(Json::Value(static_cast<Json::UInt64>(e)));
  return arr;
}

// One-line writer with reals limited to `precision` decimals; no trailing line feed.
std::string WriteCompact(const Json::Value& root, int precision) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["precision"] = precision;
  // "decimal" makes the precision count digits after the point. With precision 1, 12.34 is written
  // as 12.3; counted as significant digits it would shrink to 1e+01.
  b["precisionType"] = "decimal";
  std::string text = Json::writeString(b, root);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Takes the ids from the payload record itself. WriteSysInfo does not use this and gets its ids
// from the request instead. If `out` is still null, the first assignment turns it into an object.
void WriteBaseTexts(const MessageCollectBaseData& d, Json::Value& out) {
  out["sessionId"] = d.sessionId;
  out["instanceNo"] = d.instanceNo;
  out["clientTicket"] = d.clientTicket;
}

// With withLoss false the "lossRate" key is left out altogether, not written as an empty array.
// WriteNetStateData passes true for UDP entries and false for WebSocket ones.
Json::Value NetStateEntry(const NetStateInfo& n, bool withLoss) {
  Json::Value e(Json::objectValue);
  e["ispCode"] = n.ispCode;
  e["label"] = n.label;
  e["externalIp"] = n.externalIp;
  e["location"] = n.location;
  e["ipcName"] = n.ipcName;
  e["webSocketDomain"] = n.webSocketDomain;
  e["webSocketPort"] = n.webSocketPort;
  e["netState"] = n.netState;
  e["delay"] = ArrayOf(n.delay);
  if (withLoss) e["lossRate"] = ArrayOf(n.lossRate);
  return e;
}

// Lets parallel lists of unequal length be read by one index. The result is a reference into the
// list or to `fallback`, so both must outlive its use; WriteSimpleSysInfo keeps its fallback text
// static for that.
template <typename T>
const T& At(const std::vector<T>& list, size_t i, const T& fallback) {
  return i < list.size() ? list[i] : fallback;
}

}  // namespace

// The position in the table is the enumeration's number, so a new text must go in at its own index
// and the bound in the check must grow with it. Here 0 gives "ERROR_INFO", while 1, 5 and -1 all
// give "STAT_INFO".
const char* MetricTypeText(int32_t v) {
  static const char* const kTexts[] = {"ERROR_INFO", "STAT_INFO"};
  return v >= 0 && v < 2 ? kTexts[v] : "STAT_INFO";
}

// Same scheme as MetricTypeText, with twelve entries and index 0 as the fallback: 9 gives
// "NET_STATE", 12 gives "SDK_ERROR". The text and the payload are chosen separately from the same
// number, so a new type may need a case in BuildMessageCollectBody as well.
const char* CollectTypeText(int32_t v) {
  static const char* const kTexts[] = {"SDK_ERROR",   "START_PLAY",    "FIRST_FRAME", "RECONNECT",
                                       "END_PLAY",    "API_ERROR",     "CONNECT_ERROR", "PLAY_ERROR",
                                       "IMG_DOWNLOAD_ERROR", "NET_STATE", "FINGERPRINT", "MTR_STATE"};
  return v >= 0 && v < 12 ? kTexts[v] : "SDK_ERROR";
}

// The fallback is index 1, not the first entry: 0 gives "CLOUD_GAME", 1 and 2 both give
// "CLOUD_PHONE".
const char* BusinessTypeText(int32_t v) {
  static const char* const kTexts[] = {"CLOUD_GAME", "CLOUD_PHONE"};
  return v >= 0 && v < 2 ? kTexts[v] : "CLOUD_PHONE";
}

const char* SdkTypeText(int32_t v) {
  static const char* const kTexts[] = {"ANDROID_SDK", "H5_SDK", "WINDOWS_SDK", "IOS_SDK"};
  return v >= 0 && v < 4 ? kTexts[v] : "WINDOWS_SDK";
}

// The cast yields null both for an empty pointer and for a record of another kind. `out` then
// stays as it came in, which in BuildMessageCollectBody is null.
void WriteStatusData(std::shared_ptr<MessageCollectBaseData> data, Json::Value& out) {
  auto s = std::dynamic_pointer_cast<MessageCollectStatusData>(data);
  if (!s) return;
  WriteBaseTexts(*s, out);
  out["protocolType"] = s->protocolType;
  out["controlIp"] = s->controlIp;
  out["port"] = s->port;
  out["errorCode"] = s->errorCode;
  out["sdkType"] = s->sdkType;
  out["sdkVersion1"] = s->sdkVersion1;
  out["sdkVersion2"] = s->sdkVersion2;
  out["requestUrl"] = s->requestUrl;
  out["responseBody"] = s->responseBody;
  out["appName"] = s->appName;
  // Times are copied as the record holds them, with no change of unit and no special treatment of
  // zero.
  out["startPlayTime"] = Json::Int64(s->startPlayTime);
  out["firstFrameTime"] = Json::Int64(s->firstFrameTime);
  out["endPlayTime"] = Json::Int64(s->endPlayTime);
  out["reconnectStartTime"] = Json::Int64(s->reconnectStartTime);
  out["reconnectFailTime"] = Json::Int64(s->reconnectFailTime);
  out["reconnectSuccessTime"] = Json::Int64(s->reconnectSuccessTime);
  out["reconnectCount"] = s->reconnectCount;
  out["reconnectResult"] = s->reconnectResult;
}

// Joins the named time points into one text ordered by value. The points c=2, a=5, b=5 give
// "c:2,a:5,b:5".
void WriteTimeCost(std::shared_ptr<MessageCollectBaseData> data, Json::Value& out) {
  auto s = std::dynamic_pointer_cast<MessageCollectStatusData>(data);
  if (!s) return;
  // The map is in name order; a stable sort by value keeps that order for equal values.
  std::vector<std::pair<std::string, int64_t>> points(s->timePoints.begin(), s->timePoints.end());
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::string text;
  for (const auto& [name, value] : points) {
    if (!text.empty()) text += ',';
    text += name;
    text += ':';
    text += std::to_string(value);
  }
  // Without time points the key is absent, not an empty text.
  if (!text.empty()) out["timeCost"] = text;
}

// Parameter names become member names unchanged. With no parameters nothing is assigned, so a null
// `out` stays null.
void WriteInitParam(std::shared_ptr<MessageCollectBaseData> data, Json::Value& out) {
  auto s = std::dynamic_pointer_cast<MessageCollectStatusData>(data);
  if (!s) return;
  for (const auto& [name, value] : s->initParams) out[name] = value;
}

// The three ids come from the arguments because this payload is not asked for them; the hardware
// and system facts come from the record and are grouped into one sub-object per topic.
void WriteSysInfo(std::shared_ptr<MessageCollectBaseData> data, Json::Value& out, const std::string& instanceNo,
                  const std::string& sessionId, const std::string& clientTicket) {
  auto s = std::dynamic_pointer_cast<MessageCollectSysInfo>(data);
  if (!s) return;
  out["sessionId"] = sessionId;
  out["instanceNo"] = instanceNo;
  out["clientTicket"] = clientTicket;

  // operator[] creates the member and returns a reference to it, and the first assignment below
  // makes it an object. JsonCpp keeps members in a map, so adding sibling groups later does not
  // move it.
  Json::Value& dev = out["device_flag"];
  dev["bios_serial"] = s->bios_serial;
  dev["motherboard_serial"] = s->motherboard_serial;
  dev["disk_serial"] = s->disk_serial;
  dev["mac_address"] = s->mac_address;
  dev["system_uuid"] = s->system_uuid;

  Json::Value& cpu = out["cpu_info"];
  cpu["cpu_manufacturer"] = s->cpu_manufacturer;
  cpu["cpu_name"] = s->cpu_name;
  cpu["cpu_cores"] = s->cpu_cores;
  cpu["cpu_max_frequency"] = s->cpu_max_frequency;
  cpu["cpu_architecture"] = s->cpu_architecture;

  Json::Value& mem = out["memory_info"];
  mem["total_memory"] = Json::UInt64(s->total_memory);
  mem["memory_type"] = ArrayOf(s->memory_type);
  mem["memory_speed"] = ArrayOfU64(s->memory_speed);

  Json::Value& disk = out["disk_info"];
  disk["disk_count"] = s->disk_count;
  disk["total_storage"] = Json::Int64(s->total_storage);
  disk["disk_types"] = ArrayOf(s->disk_types);
  disk["disk_vendors"] = ArrayOf(s->disk_vendors);
  disk["disk_models"] = ArrayOf(s->disk_models);

  Json::Value& gpu = out["gpu_info"];
  gpu["gpu_count"] = s->gpu_count;
  gpu["gpu_manufacturers"] = ArrayOf(s->gpu_manufacturers);
  gpu["gpu_models"] = ArrayOf(s->gpu_models);
  gpu["gpu_memory"] = ArrayOfU64(s->gpu_memory);
  gpu["gpu_driver_versions"] = ArrayOf(s->gpu_driver_versions);
  gpu["gpu_device_id"] = ArrayOf(s->gpu_device_id);
  gpu["gpu_index"] = ArrayOf(s->gpu_index);
  gpu["gpu_3D_version"] = ArrayOf(s->gpu_3D_version);
  gpu["gpu_3D_version_level"] = ArrayOf(s->gpu_3D_version_level);

  Json::Value& board = out["board_info"];
  board["motherboard_manufacturer"] = s->motherboard_manufacturer;
  board["motherboard_model"] = s->motherboard_model;
  board["motherboard_version"] = s->motherboard_version;
  board["bios_version"] = s->bios_version;

  Json::Value& disp = out["display_info"];
  Json::Value res(Json::arrayValue);
  // Each pair becomes an object: (1920, 1080) is written as {"width":1920,"height":1080}.
  for (const auto& [w, h] : s->display_resolutions) {
    Json::Value r(Json::objectValue);
    r["width"] = w;
    r["height"] = h;
    res.append(r);
  }
  disp["display_resolutions"] = res;
  disp["display_manufacturers"] = ArrayOf(s->display_manufacturers);
  disp["display_models"] = ArrayOf(s->display_models);

  Json::Value& os = out["os_info"];
  os["os_name"] = s->os_name;
  os["os_version"] = s->os_version;
  os["os_build"] = s->os_build;
  os["os_architecture"] = s->os_architecture;

  Json::Value& app = out["app_info"];
  app["app_name"] = s->app_name;
  app["product_name"] = s->product_name;
  app["version"] = s->version;
  app["install_path"] = s->install_path;
  app["install_date"] = s->install_date;

  Json::Value& net = out["network_info"];
  net["network_adapter_count"] = s->network_adapter_count;
  net["adapter_types"] = ArrayOf(s->adapter_types);
  net["adapter_names"] = ArrayOf(s->adapter_names);
  net["adapter_mac_addresses"] = ArrayOf(s->adapter_mac_addresses);
  net["ip_address"] = ArrayOf(s->ip_address);
  net["connection_type"] = ArrayOf(s->connection_type);
}

void WriteNetStateData(std::shared_ptr<MessageCollectBaseData> data, Json::Value& out) {
  auto s = std::dynamic_pointer_cast<MessageCollectNetStateData>(data);
  if (!s) return;
  WriteBaseTexts(*s, out);
  // Both arrays are written even when one has no entries, so the two keys are present whenever the
  // payload kind matches.
  Json::Value ws(Json::arrayValue), udp(Json::arrayValue);
  for (const auto& n : s->wsNetState) ws.append(NetStateEntry(n, false));
  for (const auto& n : s->udpNetState) udp.append(NetStateEntry(n, true));
  out["wsNetState"] = ws;
  out["udpNetState"] = udp;
}

// Entries keep the record's order, and "forwardMtr" is [] when there are none.
void WriteForwardMtrData(std::shared_ptr<MessageCollectBaseData> data, Json::Value& out) {
  auto s = std::dynamic_pointer_cast<MessageCollectForwardMtrData>(data);
  if (!s) return;
  WriteBaseTexts(*s, out);
  out["reqId"] = s->reqId;
  out["forwardMtrIspCode"] = s->forwardMtrIspCode;
  out["tracertInfo"] = s->tracertInfo;
  Json::Value hops(Json::arrayValue);
  for (const auto& h : s->forwardMtr) {
    Json::Value e(Json::objectValue);
    e["ttl"] = h.ttl;
    e["ip"] = h.ip;
    // Widening a float to double keeps its rounding error: 12.3f becomes about 12.30000019. The
    // one-decimal writer that BuildMessageCollectBody uses for MTR_STATE cuts this back to 12.3.
    e["loss"] = static_cast<double>(h.loss);
    e["avgRtt"] = static_cast<double>(h.avgRtt);
    e["bestRtt"] = h.bestRtt;
    e["wrstRtt"] = h.wrstRtt;
    e["stDev"] = static_cast<double>(h.stDev);
    hops.append(e);
  }
  out["forwardMtr"] = hops;
}

// A null record adds nothing, so the members the caller already set in `out` remain the whole
// object.
void WriteSimpleSysInfo(std::shared_ptr<SimpleSysInfo> info, Json::Value& out) {
  if (!info) return;
  out["osName"] = info->osName;
  out["osVersion"] = info->osVersion;
  out["osBuild"] = info->osBuild;
  out["osArchitecture"] = info->osArchitecture;
  out["cpuName"] = info->cpuName;
  out["cpuArchitecture"] = info->cpuArchitecture;
  out["cpuCores"] = info->cpuCores;
  out["cpuMaxFrequency"] = info->cpuMaxFrequency;
  out["memoryTotal"] = info->memoryTotal;
  out["diskTotal"] = info->diskTotal;
  out["productName"] = info->productName;
  out["productVersion"] = info->productVersion;
  static const std::string kNone;
  Json::Value gpus(Json::arrayValue);
  // The manufacturer list sets the number of entries. Shorter lists are padded, longer ones cut:
  // with two manufacturers and one model, the second entry gets an empty "model". A missing index
  // is written as -1, since 0 could be a real one.
  for (size_t i = 0; i < info->manufacturer.size(); ++i) {
    Json::Value g(Json::objectValue);
    g["manufacturer"] = info->manufacturer[i];
    g["model"] = At(info->model, i, kNone);
    g["memory"] = At(info->memory, i, kNone);
    g["driverVersion"] = At(info->driverVersion, i, kNone);
    g["D3DVersion"] = At(info->D3DVersion, i, kNone);
    g["D3DVersionLevel"] = At(info->D3DVersionLevel, i, kNone);
    g["gpuIndex"] = i < info->gpuIndex.size() ? info->gpuIndex[i] : -1;
    gpus.append(g);
  }
  out["gpu"] = gpus;
}

// The payload writer is chosen by collectType, not by what kind of record req.data holds. If the
// two disagree the writer adds nothing and the message is still built.
std::string BuildMessageCollectBody(const MessageCollectReq& req) {
  Json::Value root(Json::objectValue);
  root["metricType"] = MetricTypeText(req.metricType);
  root["collectTime"] = Json::Int64(req.collectTime);
  root["collectSource"] = "WINDOWS_SDK";
  root["collectType"] = CollectTypeText(req.collectType);
  root["businessType"] = BusinessTypeText(req.businessType);
  root["userId"] = req.userId;

  Json::Value data;  // null until a writer fills it
  switch (req.collectType) {
    case NET_STATE:
      WriteNetStateData(req.data, data);
      break;
    case FINGERPRINT:
      WriteSysInfo(req.data, data, req.instanceNo, req.sessionId, req.clientTicket);
      break;
    case MTR_STATE:
      WriteForwardMtrData(req.data, data);
      break;
    // Takes the types without a case of their own, unknown numbers included, and treats the
    // payload as a status record.
    default: {
      WriteStatusData(req.data, data);
      if (req.collectType == FIRST_FRAME) WriteTimeCost(req.data, data);
      if (req.collectType == START_PLAY) {
        // Built apart and nested under "initParam", so a parameter named like a status member
        // cannot overwrite it. The assignment makes `data` an object even if WriteStatusData wrote
        // nothing; the body then holds {"initParam":null}.
        Json::Value init;
        WriteInitParam(req.data, init);
        data["initParam"] = init;
      }
      break;
    }
  }
  root["data"] = data;
  // An empty id leaves the key out instead of sending an empty text.
  if (!req.logReportConfigId.empty()) root["logReportConfigId"] = req.logReportConfigId;

  Json::Value os(Json::objectValue);
  // Set before the optional details, so "osInfo" is an object with at least this member even when
  // req.osInfo is null.
  os["isPc"] = true;
  WriteSimpleSysInfo(req.osInfo, os);
  root["osInfo"] = os;

  // Only this type needs limited decimals. The others use JsonCpp's styled form, which is indented
  // over several lines and does not shorten reals this way.
  if (req.collectType == MTR_STATE) return WriteCompact(root, 1);
  return root.toStyledString();
}

// Instance numbers are passed on in order, duplicates included; an empty list is sent as [] and
// not refused here.
std::string BuildPhoneGroupControlConnectBody(const std::string& userId, const std::string& clientTicket,
                                              const std::vector<std::string>& instanceNos) {
  Json::Value root(Json::objectValue);
  root["userId"] = userId;
  root["instanceNos"] = ArrayOf(instanceNos);
  root["clientTicket"] = clientTicket;
  return root.toStyledString();
}

std::string BuildScreenshotBody(const ScreenshotReq& req) {
  Json::Value root(Json::objectValue);
  root["instanceNos"] = ArrayOf(req.instanceNos);
  root["pictureQuality"] = req.pictureQuality;
  root["pictureScale"] = req.pictureScale;
  root["pictureRotate"] = req.pictureRotate;
  root["intervalTime"] = req.intervalTime;
  // Only 1 selects WEBP; 0 and any unknown number give JPG without an error.
  root["imgType"] = req.imgType == 1 ? "WEBP" : "JPG";
  root["autoDirection"] = req.autoDirection;
  return root.toStyledString();
}

std::string BuildGetPlayQosReportConfigBody(const std::vector<std::string>& instanceNos, int32_t sdkType) {
  Json::Value root(Json::objectValue);
  root["instanceNos"] = ArrayOf(instanceNos);
  root["sdkType"] = SdkTypeText(sdkType);
  return root.toStyledString();
}

// Writes one object per sample under "data"; no samples give {"data":[]}.
std::string BuildPlayQosReportBody(const PlayQosReportReq& req) {
  Json::Value arr(Json::arrayValue);
  for (const auto& d : req.data) {
    Json::Value e(Json::objectValue);
    e["clientIp"] = d.clientIp;
    e["instanceNo"] = d.instanceNo;
    // The field ends in an underscore because `operator` is a C++ keyword; the JSON key has no
    // such limit.
    e["operator"] = d.operator_;
    e["pushServerIp"] = d.pushServerIp;
    e["dnsServers"] = d.dnsServers;
    e["sdkType"] = SdkTypeText(d.sdkType);
    e["reportTime"] = Json::Int64(d.reportTime);
    e["packetsLost"] = Json::Int64(d.packetsLost);
    e["lastDelayTime"] = Json::Int64(d.lastDelayTime);
    e["sampleStartTimeMs"] = Json::Int64(d.sampleStartTimeMs);
    e["sampleEndTimeMs"] = Json::Int64(d.sampleEndTimeMs);
    e["sampleDurationMs"] = Json::Int64(d.sampleDurationMs);
    e["droppedFrames"] = Json::Int64(d.droppedFrames);
    e["width"] = d.width;
    e["height"] = d.height;
    e["fps"] = d.fps;
    e["bitrate"] = d.bitrate;
    e["netDelay"] = d.netDelay;
    e["renderedFrameRate"] = d.renderedFrameRate;
    e["reconnectCount"] = d.reconnectCount;
    e["jitterBufferDelay"] = d.jitterBufferDelay;
    e["jitter"] = d.jitter;
    e["packetLossRate"] = d.packetLossRate;
    e["frameDecodeTime"] = d.frameDecodeTime;
    e["frameDecodeDelay"] = d.frameDecodeDelay;
    e["packetLossPercent"] = d.packetLossPercent;
    e["droppedFramePercent"] = d.droppedFramePercent;
    e["rtt"] = d.rtt;
    e["decodeFps"] = d.decodeFps;
    e["renderFps"] = d.renderFps;
    e["dnsSuccess"] = d.dnsSuccess;
    arr.append(e);
  }
  Json::Value root(Json::objectValue);
  root["data"] = arr;
  // Limits reals to three decimals, so a rate of 0.123456 goes out as 0.123, and keeps the report
  // on one line.
  return WriteCompact(root, 3);
}

}  // namespace passport
