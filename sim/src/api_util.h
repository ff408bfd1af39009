// Small helpers of the service-API faces: digests, Base64, JSON text and clock.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace sim::api {

std::string Sha256Hex(const std::string& data);
std::string HmacSha256Hex(const std::string& key, const std::string& data);
// Decodes one-line Base64; false on invalid input.
bool Base64Decode(const std::string& text, std::string& out);
int64_t NowMs();

bool ParseJson(const std::string& text, Json::Value& out);
std::string WriteJson(const Json::Value& v);
// {"code": code, "msg": msg} plus "data" when data is not null.
std::string Envelope(int code, const std::string& msg, const Json::Value& data = Json::Value());
std::string Envelope(int code, const std::string& msg, Json::Value&& data);
// Removes a dotted member path ("data.streamInfo.webSocketPort"; numbers index arrays).
void RemovePath(Json::Value& root, const std::string& dotted);
// Constant-time comparison of two texts of equal length.
bool SameText(const std::string& a, const std::string& b);

}  // namespace sim::api
