/*
 * Turns service replies into task ids and app rows, phone codes into request bodies, and editor
 * text into lines and limits, with no window involved. For an app command the path is
 * command_targets, then command_chunks, then command_body once per chunk. The clipboard functions
 * at the end work on the history held by the DataManager, under its lock, and leave it in the
 * order the clipboard window reads backwards.
 */
#include "batch/batch_rules.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "core/data_manager.h"
#include "core/json_fields.h"

namespace batch {

namespace {

// An id may arrive as a string or as a whole number; both become text, and a value of another kind
// becomes "".
std::string Text(const Json::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isInt64() || v.isUInt64()) return json_fields::ToText(v);
  return std::string();
}

}  // namespace

// Empty when the reply carries no task: BatchStartForm then reads the same reply as the finished
// app list instead of polling.
std::string read_task_id(const Json::Value& reply) {
  if (!reply.isObject()) return std::string();
  const Json::Value& data = reply["data"];
  if (!data.isArray() || data.empty() || !data[0].isObject()) return std::string();
  const Json::Value& task = data[0]["taskId"];
  if (task.isNull()) return std::string();
  // jsoncpp's isDouble is true for whole numbers too, so isIntegral keeps those out: through a
  // double, an id above 2^53 could lose digits.
  if (task.isDouble() && !task.isIntegral()) return std::to_string(task.asDouble());
  return Text(task);
}

std::vector<PodAppInfo> read_pod_apps(const Json::Value& reply) {
  std::vector<PodAppInfo> apps;
  if (!reply.isObject() || !reply["data"].isArray()) return apps;
  for (const Json::Value& row : reply["data"]) {
    if (!row.isObject()) continue;
    apps.push_back({Text(row["appId"]), Text(row["packageName"]), Text(row["appName"]), Text(row["iconUrl"])});
  }
  return apps;
}

// Percent-encodes byte by byte, so a UTF-8 character becomes one escape per byte: a blank gives
// "%20", "é" gives "%C3%A9".
std::string query_value(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // unsigned char matters: isalnum is undefined for a negative char, and c >> 4 must stay within 0
  // to 15.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The source phone comes first and needs no tick; the ticked ones follow in list order, each code
// once. Source A with B, A, B listed and ticked gives A, B.
std::vector<std::string> command_targets(const std::string& source, const std::vector<std::string>& listed,
                                         const std::function<bool(const std::string&)>& ticked) {
  std::vector<std::string> targets;
  std::unordered_set<std::string> seen;
  if (!source.empty()) {
    targets.push_back(source);
    seen.insert(source);
  }
  for (const auto& code : listed)
    if (!code.empty() && ticked(code) && seen.insert(code).second) targets.push_back(code);
  return targets;
}

std::vector<std::vector<std::string>> command_chunks(const std::vector<std::string>& codes, size_t chunk) {
  std::vector<std::vector<std::string>> out;
  // A step of 0 would never advance the loop below.
  if (chunk == 0) chunk = kCommandChunk;
  // Five codes in chunks of 2 give 2, 2 and 1; no codes give no chunk, so no request is sent.
  for (size_t at = 0; at < codes.size(); at += chunk)
    out.emplace_back(codes.begin() + at, codes.begin() + std::min(codes.size(), at + chunk));
  return out;
}

std::string command_body(const PodAppInfo& app, const std::vector<std::string>& codes) {
  Json::Value body(Json::objectValue);
  body["appId"] = app.appId;
  Json::Value list(Json::arrayValue);
  for (const auto& c : codes) list.append(c);
  body["instanceCodes"] = list;
  body["packageName"] = app.packageName;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  return Json::writeString(w, body);
}

// Both '\r' and '\n' end a line and empty lines are dropped, so "a\r\n\r\nb" gives "a" and "b".
std::vector<std::string> editor_lines(const std::string& utf8) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : utf8) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(std::move(line));
      // A moved-from string has no guaranteed content, so it is emptied before the next line.
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Reads the leading number and ignores what follows: " +12x" gives 12, while "", "abc", "0" and
// "-5" give 1.
int clamp_paste_lines(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    // Digits are still consumed past the limit but no longer added, so a long number cannot
    // overflow.
    if (value <= kMaxPasteLines) value = value * 10 + (text[i] - '0');  // saturates past the limit
  }
  if (!digits || negative || value < 1) return 1;
  return static_cast<int>(std::min<long long>(value, kMaxPasteLines));
}

// Mode 0 puts the device id before each text, mode 1 the device name, another mode nothing. Rows
// without text are neither written nor counted.
std::string gather_received(const std::vector<ReceivedRow>& rows, int mode, int* count) {
  std::string out;
  int n = 0;
  for (const auto& row : rows) {
    if (row.content.empty()) continue;
    if (mode == 0) out += row.deviceId + " ";
    else if (mode == 1) out += row.deviceName + " ";
    out += row.content + "\n";
    ++n;
  }
  if (count) *count = n;
  return out;
}

void sort_clipboard_history(DataManager& store) {
  auto lock = store.lock();
  auto& history = store.clipboardHistory(lock);
  // Unpinned before pinned, ids ascending: 1, 2 (pinned), 3 become 1, 3, 2, which read from the
  // back is 2, 3, 1.
  std::stable_sort(history.begin(), history.end(), [](const ClipboardEntry& a, const ClipboardEntry& b) {
    if ((a.pinned != 0) != (b.pinned != 0)) return a.pinned == 0;
    return a.id < b.id;
  });
}

bool pin_clipboard_entry(DataManager& store, int64_t id, bool pinned) {
  {
    auto lock = store.lock();
    auto& history = store.clipboardHistory(lock);
    auto it = std::find_if(history.begin(), history.end(), [id](const ClipboardEntry& e) { return e.id == id; });
    if (it == history.end()) return false;
    it->pinned = pinned ? 1 : 0;
  }
  // Sorting takes the store's lock itself, so the block above releases it first.
  sort_clipboard_history(store);
  return true;
}

void clear_unpinned_clipboard(DataManager& store) {
  auto lock = store.lock();
  auto& history = store.clipboardHistory(lock);
  history.erase(std::remove_if(history.begin(), history.end(), [](const ClipboardEntry& e) { return e.pinned == 0; }),
                history.end());
}

}  // namespace batch
