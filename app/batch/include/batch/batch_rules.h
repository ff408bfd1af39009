// The rules of the batch tools that need no window: reading app-list replies, the phones a batch
// command goes to and its requests, the clipboard board's lines and counts, and the clipboard
// history's pins. Pure functions (the history ones work on the store under its lock).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DataManager;

namespace batch {

// One app installed on a phone, as the app-list replies give it (null texts read as empty).
struct PodAppInfo {
  std::string appId, packageName, appName, iconUrl;
};

constexpr size_t kCommandChunk = 200;  // instance codes per command request
constexpr int kCommandPauseMs = 1000;  // between two requests of one command

// The app-list task of a reply: element 0 of "data" with a "taskId" that is not null, as text
// (numbers in decimal); empty when there is none, and the reply then is the list itself.
std::string read_task_id(const Json::Value& reply);
// The apps of "data" in order (elements that are not objects are skipped).
std::vector<PodAppInfo> read_pod_apps(const Json::Value& reply);

// A query value with every byte but unreserved ones (letters, digits, "-._~") as %XX, so a code
// or task id can neither end its parameter nor add another.
std::string query_value(const std::string& text);

// The phones of a batch command: the source first, then every code of `listed` (in its order)
// that is ticked and is not the source, each once.
std::vector<std::string> command_targets(const std::string& source, const std::vector<std::string>& listed,
                                         const std::function<bool(const std::string&)>& ticked);
// The requests of a command: chunks of at most kCommandChunk codes in order.
std::vector<std::vector<std::string>> command_chunks(const std::vector<std::string>& codes,
                                                     size_t chunk = kCommandChunk);
// The body of a command request: {"appId","instanceCodes","packageName"} as compact JSON.
std::string command_body(const PodAppInfo& app, const std::vector<std::string>& codes);

// ---- clipboard board ----

constexpr int kMaxPasteLines = 9999;

// The editor's lines: its text cut at every line break ("\r", "\n" or both), empty lines dropped.
std::vector<std::string> editor_lines(const std::string& utf8);
// The lines-per-phone box's text as a number in 1..kMaxPasteLines: read as an integer (leading
// blanks and a sign allowed, digits up to the first other character); no number, 0 or less gives
// 1, more than the limit (however long) gives the limit.
int clamp_paste_lines(const std::string& text);

// One row of the receiving page.
struct ReceivedRow {
  std::string deviceId, deviceName, content;  // UTF-8
};
// The rows with content, gathered for the clipboard: mode 0 "id content", 1 "name content",
// 2 content alone, each line ending in "\n"; `count` gets the number of rows taken.
std::string gather_received(const std::vector<ReceivedRow>& rows, int mode, int* count);

// The history in the board's order of storage: unpinned entries before pinned ones, each group by
// increasing id (store lock taken).
void sort_clipboard_history(DataManager& store);
// Pins or unpins the entry with that id, then sorts; false when no entry has it.
bool pin_clipboard_entry(DataManager& store, int64_t id, bool pinned);
// Removes every unpinned entry (pinned ones stay in their order).
void clear_unpinned_clipboard(DataManager& store);

}  // namespace batch
