#include "api_util.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <memory>

namespace sim::api {

namespace {

std::string Hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(d[p[i] >> 4]);
    out.push_back(d[p[i] & 15]);
  }
  return out;
}

}  // namespace

std::string Sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
  return Hex(md, n);
}

std::string HmacSha256Hex(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), md, &n))
    return {};
  return Hex(md, n);
}

bool Base64Decode(const std::string& text, std::string& out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::string buf(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  buf.resize(static_cast<size_t>(n) - pad);
  out = buf;
  return true;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool ParseJson(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string errs;
  return r->parse(text.data(), text.data() + text.size(), &out, &errs);
}

std::string WriteJson(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

std::string Envelope(int code, const std::string& msg, const Json::Value& data) {
  Json::Value root(Json::objectValue);
  root["code"] = code;
  root["msg"] = msg;
  if (!data.isNull()) root["data"] = data;
  return WriteJson(root);
}

// A large answer (a 1,000-phone list) is moved into its envelope, not copied.
std::string Envelope(int code, const std::string& msg, Json::Value&& data) {
  Json::Value root(Json::objectValue);
  root["code"] = code;
  root["msg"] = msg;
  if (!data.isNull()) root["data"] = std::move(data);
  return WriteJson(root);
}

void RemovePath(Json::Value& root, const std::string& dotted) {
  Json::Value* cur = &root;
  size_t start = 0;
  for (;;) {
    size_t dot = dotted.find('.', start);
    std::string part = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    bool last = dot == std::string::npos;
    if (cur->isArray()) {
      char* end = nullptr;
      unsigned long idx = std::strtoul(part.c_str(), &end, 10);
      if (part.empty() || *end != '\0' || idx >= cur->size()) return;
      if (last) {
        Json::Value removed;
        cur->removeIndex(static_cast<Json::ArrayIndex>(idx), &removed);
        return;
      }
      cur = &(*cur)[static_cast<Json::ArrayIndex>(idx)];
    } else if (cur->isObject()) {
      if (!cur->isMember(part)) return;
      if (last) {
        cur->removeMember(part);
        return;
      }
      cur = &(*cur)[part];
    } else {
      return;
    }
    start = dot + 1;
  }
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace sim::api
