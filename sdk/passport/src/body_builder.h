// Writers of the JSON bodies of statistics messages and composite requests. Pure functions:
// they read the records, keep no state and do not fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include <passport/passport_req.h>

namespace passport {

std::string BuildMessageCollectBody(const MessageCollectReq& req);
std::string BuildPhoneGroupControlConnectBody(const std::string& userId, const std::string& clientTicket,
                                              const std::vector<std::string>& instanceNos);
std::string BuildScreenshotBody(const ScreenshotReq& req);
std::string BuildGetPlayQosReportConfigBody(const std::vector<std::string>& instanceNos, int32_t sdkType);
std::string BuildPlayQosReportBody(const PlayQosReportReq& req);

// Payload writers; a writer whose payload is of another kind writes nothing.
void WriteStatusData(std::shared_ptr<MessageCollectBaseData> data, Json::Value& out);
void WriteTimeCost(std::shared_ptr<MessageCollectBaseData> data, Json::Value& out);
void WriteInitParam(std::shared_ptr<MessageCollectBaseData> data, Json::Value& out);
void WriteSysInfo(std::shared_ptr<MessageCollectBaseData> data, Json::Value& out, const std::string& instanceNo,
                  const std::string& sessionId, const std::string& clientTicket);
void WriteNetStateData(std::shared_ptr<MessageCollectBaseData> data, Json::Value& out);
void WriteForwardMtrData(std::shared_ptr<MessageCollectBaseData> data, Json::Value& out);
void WriteSimpleSysInfo(std::shared_ptr<SimpleSysInfo> info, Json::Value& out);

// Texts of the enumerations as the service spells them.
const char* MetricTypeText(int32_t v);
const char* CollectTypeText(int32_t v);
const char* BusinessTypeText(int32_t v);
const char* SdkTypeText(int32_t v);  // values outside 0..3 give "WINDOWS_SDK"

}  // namespace passport
