/*
 * Keeps process-wide settings tables and offers helpers for digests and debug output. The preset
 * and tier tables can change at run time, so each access to them takes the mutex of its table, and
 * the getters hand out copies that later changes do not reach. The debug printers write to stderr
 * and end each message with a line break.
 */
#include "core/static_tables.h"

#include "core/utils.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::mutex g_presetMutex;
VideoLevelPreset g_presets[5] = {  // guarded by g_presetMutex (row 5 changes at run time)
    {1, 2, 720, 1280, 25, 8192, 4096, 15307}, {2, 2, 720, 1280, 20, 4096, 2048, 15107},
    {3, 2, 720, 1280, 15, 1366, 1366, 13803}, {4, 2, 720, 1280, 15, 370, 370, 11801},
    {5, 2, 720, 1280, 1, 64, 32, 9513},
};
std::atomic<int64_t> g_startTime{static_cast<int64_t>(time(nullptr))};

std::mutex g_tierMutex;
std::map<std::wstring, int> g_tierOrder = {  // guarded by g_tierMutex
    {L"标准型", 1}, {L"高级型", 2}, {L"旗舰型", 3}, {L"至尊型", 4}};
std::vector<std::string> g_premiumTiers = {  // guarded by g_tierMutex
    "LITE", "PLUS", "STAR", "GOLD", "RUBY", "KING"};
std::vector<std::string> g_deviceTierCodes;  // guarded by g_tierMutex

}  // namespace

const wchar_t* const videoLevelNames[5] = {L"超清", L"高清", L"标清", L"流畅", L"极速"};

std::optional<VideoLevelPreset> video_level_preset(int id) {
  if (id < 1 || id > 5) return std::nullopt;
  std::lock_guard<std::mutex> lock(g_presetMutex);
  return g_presets[id - 1];
}

// Same lookup as video_level_preset, but an id outside 1 to 5 gives a VideoLevelPreset{} instead
// of nullopt.
VideoLevelPreset video_level_preset_copy(int id) {
  std::lock_guard<std::mutex> lock(g_presetMutex);
  return id >= 1 && id <= 5 ? g_presets[id - 1] : VideoLevelPreset{};
}

void set_preview_quality(int quality) {
  std::lock_guard<std::mutex> lock(g_presetMutex);
  // This is the row for id 5, so later lookups of that id see the change. A quality other than 1
  // or 2, say 7, gives 64 and 32.
  VideoLevelPreset& p = g_presets[4];
  p.maxKbps = quality == 2 ? 1024 : quality == 1 ? 512 : 64;
  p.minKbps = quality == 2 ? 1024 : quality == 1 ? 512 : 32;
  p.fps = 1;
}

std::map<std::wstring, int> vipTierOrder() {
  std::lock_guard<std::mutex> lock(g_tierMutex);
  return g_tierOrder;
}

int vip_tier_rank(const std::wstring& tierName) {
  std::lock_guard<std::mutex> lock(g_tierMutex);
  auto it = g_tierOrder.find(tierName);
  // An unknown name sorts behind the known ones in ascending order, as long as fewer than 999
  // names are set.
  return it == g_tierOrder.end() ? 999 : it->second;
}

void set_vip_tier_names(const std::vector<std::wstring>& namesInRankOrder) {
  std::map<std::wstring, int> order;
  int rank = 0;
  // emplace keeps a name's first rank, yet a repeat still uses up a number: A, B, A, C gives A 1,
  // B 2 and C 4.
  for (const auto& name : namesInRankOrder) order.emplace(name, ++rank);
  std::lock_guard<std::mutex> lock(g_tierMutex);
  g_tierOrder = std::move(order);
}

std::vector<std::string> premium_tier_names() {
  std::lock_guard<std::mutex> lock(g_tierMutex);
  return g_premiumTiers;
}

void set_premium_tier_names(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(g_tierMutex);
  g_premiumTiers = names;
}

std::vector<std::string> device_tier_codes() {
  std::lock_guard<std::mutex> lock(g_tierMutex);
  return g_deviceTierCodes;
}

// Codes that are not exactly four bytes long are dropped without notice: "GOLD" stays, "VIP" goes.
void set_device_tier_codes(const std::vector<std::string>& codes) {
  std::vector<std::string> kept;
  for (const auto& c : codes)
    if (c.size() == 4) kept.push_back(c);
  std::lock_guard<std::mutex> lock(g_tierMutex);
  g_deviceTierCodes = std::move(kept);
}

int64_t app_start_time() { return g_startTime; }
void set_app_start_time(int64_t seconds) { g_startTime = seconds; }

std::string digest_to_hex(const unsigned char digest[16]) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string file_md5_hex(const std::string& path) {
  const int fd = open_regular_file(path);
  // After a successful fdopen the stream owns the descriptor and fclose closes both; only a failed
  // fdopen leaves it to be closed here.
  FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!f) {
    if (fd >= 0) close(fd);
    return {};
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  // Large reads go straight past the stream's own buffer.
  std::vector<unsigned char> buf(256 * 1024);
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) EVP_DigestUpdate(ctx.get(), buf.data(), n);
  // fread returns 0 at the end of the file and on an error alike. ferror tells them apart, so a
  // half-read file gives an empty string and not the digest of its first part.
  bool ok = !ferror(f);
  fclose(f);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return ok && len == 16 ? digest_to_hex(digest) : std::string();
}

void debug_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  int n = vasprintf(&text, format, args);
  va_end(args);
  if (n < 0) return;
  std::string line(text, static_cast<size_t>(n));
  free(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // A single fwrite for text and line break keeps messages from several threads from mixing.
  fwrite(line.data(), 1, line.size(), stderr);
}

void debug_print_w(const wchar_t* format, ...) {
  std::wstring buf(256, L'\0');
  // vswprintf reports a short buffer only by a negative result, without the size needed. The
  // buffer therefore grows fourfold, 256, 1024, 4096 and so on, and the arguments are started
  // afresh for each try because the previous one used them up.
  for (;;) {
    va_list args;
    va_start(args, format);
    int n = vswprintf(buf.data(), buf.size(), format, args);
    va_end(args);
    if (n >= 0) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    if (buf.size() >= (1u << 20)) return;  // a format that cannot be printed
    buf.resize(buf.size() * 4);
  }
  if (buf.empty() || buf.back() != L'\n') buf.push_back(L'\n');
  fputs(wide_to_utf8(buf).c_str(), stderr);
}
