/*
 * Holds the in-memory lists of plans and recordings and converts plans between their stored form,
 * the JSON sent to the scripts and the exchange file. Loaded data replaces the contents of the
 * shared lists, and running flags are carried over by id. Export gathers a plan with the
 * recordings its steps use and refuses what is over the limits. Import checks the whole file
 * first, then stores the recordings, points the steps at their new ids and hands the plan to a
 * callback; if storing fails, the recordings added so far are deleted again.
 */
#include "macro/macro_records.h"

#include <json/json.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "core/json_fields.h"
#include "core/static_tables.h"
#include "core/utils.h"

namespace macro {

namespace {

constexpr int kStackLimit = 32;

// Parses plans and step lists strictly. A syntax error, text after the value, a repeated key or
// nesting past kStackLimit gives false, with the reason in error when the caller wants it.
bool ParseJson(const std::string& text, Json::Value& out, std::string* error = nullptr) {
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  b["stackLimit"] = kStackLimit;
  b["failIfExtra"] = true;
  b["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string err;
  bool ok = false;
  try {
    // The reader throws past its nesting limit.
    ok = reader->parse(text.data(), text.data() + text.size(), &out, &err);
  } catch (const std::exception& e) {
    err = e.what();
  }
  if (!ok && error) *error = err;
  return ok;
}

// The tree of a text that ScriptJsonCheck took, as the scripts see it: a repeated key is no error
// and its last value holds.
bool ParseScriptJson(const std::string& text, Json::Value& out) {
  // Sets no nesting limit of its own, so the library's default holds; beyond that the reader
  // throws, and the result is false.
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  b["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string err;
  try {
    return reader->parse(text.data(), text.data() + text.size(), &out, &err);
  } catch (const std::exception&) {
    return false;
  }
}

std::string Compact(const Json::Value& v, bool emitUtf8) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = emitUtf8;
  return Json::writeString(w, v);
}

std::string Styled(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["emitUTF8"] = true;
  return Json::writeString(w, v);
}

// An integer member within [lo, hi] (a whole double too, never a text); a missing key gives def when
// optional.
bool IntIn(const Json::Value& obj, const char* key, int64_t lo, int64_t hi, int64_t& out, bool optional = false,
           int64_t def = 0) {
  const Json::Value& v = json_fields::Field(obj, key);
  // A key that is present with the value null is treated like a missing one.
  if (v.isNull()) {
    if (!optional) return false;
    out = def;
    return true;
  }
  if (!v.isNumeric()) return false;
  const std::optional<int64_t> n = json_fields::IntIn(v, lo, hi);
  if (!n) return false;
  out = *n;
  return true;
}

// A step's integer member as the editor and the scheduler read it: a number in the range of int.
std::optional<int> StepInt(const Json::Value& v) {
  return v.isNumeric() ? json_fields::Int<int>(v) : std::nullopt;
}

// The high byte is the hour and the low byte the minute: 0x173B is 23:59 and passes, while 0x1800
// would be hour 24 and fails.
bool ClockOk(int64_t w) { return w >= 0 && w <= 0xFFFF && (w >> 8) <= 23 && (w & 0xFF) <= 59; }
// Each byte is one bound from 0 to 59. Their order is not checked, as the plan row sorts them for
// display.
bool IntervalOk(int64_t w) { return w >= 0 && w <= 0xFFFF && (w >> 8) <= 59 && (w & 0xFF) <= 59; }

// The length is counted in wide characters after conversion, not in UTF-8 bytes. A string that
// fails the length test has still been written to out.
bool NameOk(const Json::Value& v, std::wstring& out, size_t minChars = 1) {
  if (!v.isString()) return false;
  out = utf8_to_wide(v.asString());
  return out.size() >= minChars && out.size() <= static_cast<size_t>(kMaxNameChars);
}

// What the scripts' JSON reader (json.lua), which decodes a recording to replay it, takes: strict
// JSON (whitespace only space, tab, CR and LF; no comments, trailing commas, single quotes, bare
// keys or words), nested at most 64 deep; strings without raw control characters (bytes below
// 0x20), with JSON's escapes only and surrogates in pairs; numbers in JSON's grammar of at most 400
// characters, with at most 5 exponent digits (leading zeros aside) and within a double's range. A
// repeated key is taken (the last one holds, as for jsoncpp). jsoncpp, even in its strict mode,
// takes more than this, so a recording checked by it alone could be stored and then fail when run.
class ScriptJsonCheck {
 public:
  static bool Ok(std::string_view text) {
    ScriptJsonCheck c(text);
    c.Skip();
    if (!c.Value(0)) return false;
    // Only whitespace may follow the value, so the position has to end up exactly at the end of
    // the text.
    c.Skip();
    return c.i_ == text.size();
  }

 private:
  static constexpr int kMaxDepth = 64;
  static constexpr size_t kMaxNumberChars = 400;
  static constexpr size_t kMaxExponentDigits = 5;

  explicit ScriptJsonCheck(std::string_view text) : t_(text) {}

  bool At(char c) const { return i_ < t_.size() && t_[i_] == c; }
  bool AtDigit() const { return i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9'; }
  // An offset past the end gives an empty view, where substr would throw.
  std::string_view From(size_t at) const { return at <= t_.size() ? t_.substr(at) : std::string_view(); }
  void Skip() {
    while (At(' ') || At('\t') || At('\r') || At('\n')) ++i_;
  }
  // Moves on only after a full match, so a failed try leaves the position for the next one. For
  // nullx it takes null, and the x then fails where the caller expects a separator or the end.
  bool Word(std::string_view w) {
    if (From(i_).substr(0, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool Value(int depth) {
    Skip();
    if (At('{') || At('[')) {
      // depth is the number of containers already open. The 64th nested one is met at depth 63 and
      // passes; the 65th is met at depth 64 and fails.
      if (depth >= kMaxDepth) return false;
      return At('{') ? Object(depth + 1) : Array(depth + 1);
    }
    if (At('"')) return String();
    if (Word("true") || Word("false") || Word("null")) return true;
    return Number();
  }

  bool Array(int depth) {
    ++i_;
    Skip();
    if (At(']')) return ++i_, true;
    for (;;) {
      // A value must follow the opening bracket or a comma, so in [1,] the closing bracket is read
      // as a number and refused.
      if (!Value(depth)) return false;
      Skip();
      if (At(']')) return ++i_, true;
      if (!At(',')) return false;
      ++i_;
    }
  }

  bool Object(int depth) {
    ++i_;
    Skip();
    if (At('}')) return ++i_, true;
    for (;;) {
      Skip();
      // The quote is tested first because String steps over its first character unchecked. A comma
      // before the closing brace fails here, since no key follows it.
      if (!At('"') || !String()) return false;
      Skip();
      if (!At(':')) return false;
      ++i_;
      if (!Value(depth)) return false;
      Skip();
      if (At('}')) return ++i_, true;
      if (!At(',')) return false;
      ++i_;
    }
  }

  // Four hex digits at `at`.
  bool Hex4(size_t at, unsigned& out) const {
    const std::string_view h = From(at).substr(0, 4);
    if (h.size() != 4) return false;
    out = 0;
    for (char c : h) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      out = out * 16 + static_cast<unsigned>(d);
    }
    return true;
  }

  // Starts on the opening quote and ends just past the closing one. Text that runs out before that
  // quote is refused.
  bool String() {
    ++i_;
    while (i_ < t_.size()) {
      // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and fail the
      // control character test. They pass without a check of their encoding.
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') return ++i_, true;
      if (c < 0x20) return false;
      if (c != '\\') {
        ++i_;
        continue;
      }
      const char e = i_ + 1 < t_.size() ? t_[i_ + 1] : '\0';
      if (e != '\0' && std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
        i_ += 2;
        continue;
      }
      unsigned cp = 0, low = 0;
      if (e != 'u' || !Hex4(i_ + 2, cp)) return false;
      i_ += 6;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (From(i_).substr(0, 2) != "\\u" || !Hex4(i_ + 2, low) || low < 0xDC00 || low > 0xDFFF) return false;
        i_ += 6;
      }
    }
    return false;
  }

  bool Number() {
    const size_t start = i_;
    if (At('-')) ++i_;
    // A leading zero ends the whole part. In 01 the 1 is left over and fails in the caller.
    if (At('0')) {
      ++i_;
    } else if (AtDigit()) {
      while (AtDigit()) ++i_;
    } else {
      return false;
    }
    if (At('.')) {
      ++i_;
      if (!AtDigit()) return false;
      while (AtDigit()) ++i_;
    }
    size_t exponentDigits = 0;
    if (At('e') || At('E')) {
      ++i_;
      if (At('+') || At('-')) ++i_;
      if (!AtDigit()) return false;
      while (At('0')) ++i_;
      // Leading zeros were skipped above, so 1e0005 counts one exponent digit. For 1e0 the count
      // is zero, which is fine because a digit was already required.
      for (; AtDigit(); ++i_) ++exponentDigits;
    }
    if (i_ - start > kMaxNumberChars || exponentDigits > kMaxExponentDigits) return false;
    // Read as the C locale writes numbers, whatever locale the windowing kit set.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string literal(t_.substr(start, i_ - start));
    // A number too large, such as 1e400, becomes infinity and is refused, while one too small,
    // such as 1e-400, becomes zero or nearly so and passes. If the C locale could not be created,
    // the current one is used.
    return std::isfinite(cLocale ? strtod_l(literal.c_str(), nullptr, cLocale) : std::strtod(literal.c_str(), nullptr));
  }

  std::string_view t_;
  size_t i_ = 0;
};

// A recording that the scripts can replay: {"commands": [{"action": text, "params": [...]}, ...]},
// read as the scripts read it.
bool RecordingOk(const std::string& text) {
  if (!ScriptJsonCheck::Ok(text)) return false;
  Json::Value root;
  if (!ParseScriptJson(text, root) || !root.isObject()) return false;
  // For a missing key this gives a null value, which the array test below refuses.
  const Json::Value& commands = root["commands"];
  if (!commands.isArray() || commands.size() > static_cast<Json::ArrayIndex>(kMaxRecordCommands)) return false;
  for (const auto& c : commands) {
    if (!c.isObject() || !c["action"].isString()) return false;
    // The params may be missing or null, but when given they must be an array.
    if (!c["params"].isNull() && !c["params"].isArray()) return false;
  }
  return true;
}

std::wstring TooLargeText() {
  // Shifting right by 20 divides the bytes by 1,048,576 and drops any remainder.
  return L"方案文件超过" + std::to_wstring(kMaxPlanFileBytes >> 20) + L" MB";
}

// Commands of a recording's text, counted as the import counts them; -1 when it does not parse as
// one.
int64_t RecordingCommands(const std::string& text) {
  Json::Value root;
  if (!ParseScriptJson(text, root) || !root.isObject() || !root["commands"].isArray()) return -1;
  return root["commands"].size();
}

// The stored recordings that the steps of a plan refer to.
std::unordered_set<int64_t> WantedRecordings(const Json::Value& steps) {
  // The set holds each id once, however many steps use it. Steps of other types and ids that do
  // not fit 64 bits are passed over.
  std::unordered_set<int64_t> wanted;
  if (steps.isArray())
    for (const auto& s : steps)
      if (s.isObject() && StepInt(s["type"]) == MCT_RECORD && s["record_id"].isNumeric())
        if (const auto id = json_fields::Int<int64_t>(s["record_id"])) wanted.insert(*id);
  return wanted;
}

std::wstring TooManyStepsText() { return L"方案步骤超过" + std::to_wstring(kMaxPlanSteps) + L"个"; }

// Checks the shape and the ranges of an imported step list. Whether a recording id has a recording
// is settled later, when the ids are mapped.
bool StepsOk(const Json::Value& steps) {
  if (!steps.isArray()) return false;
  for (const auto& s : steps) {
    int64_t n = 0;
    std::wstring name;
    if (!s.isObject() || !IntIn(s, "type", 1, 9, n)) return false;
    // The minimum of 0 lets a step have an empty name, unlike a plan or a recording.
    if (!s["stepName"].isNull() && !NameOk(s["stepName"], name, 0)) return false;
    // Both fields may be missing. The values read go into a scratch variable, as only the checks
    // matter here.
    if (!IntIn(s, "intvTime", 0, 59, n, true) || !IntIn(s, "unitType", 0, 2, n, true, TUT_SECOND)) return false;
    for (const char* key : {"record_id", "recordId"})
      if (!s[key].isNull() && !IntIn(s, key, INT64_MIN, INT64_MAX, n)) return false;
  }
  return true;
}

}  // namespace

// Gives the one shared list by reference, so changes by a caller are seen by all. It is allocated
// once and never freed, so it stays usable while other static objects are destroyed at exit.
std::vector<std::shared_ptr<MacroPlanInfo>>& macro_plans() {
  static auto* list = new std::vector<std::shared_ptr<MacroPlanInfo>>();
  return *list;
}

std::vector<std::shared_ptr<RecordPlanInfo>>& record_plans() {
  static auto* list = new std::vector<std::shared_ptr<RecordPlanInfo>>();
  return *list;
}

void reload_macro_data(bool plans, bool records, UserDB& db) {
  if (plans) {
    // The running state lives only in memory and the database returns new objects, so the ids of
    // running plans are noted first and the flag is set again on their replacements.
    std::set<int64_t> running;
    for (const auto& p : macro_plans())
      if (p && p->running) running.insert(p->id);
    std::vector<std::shared_ptr<MacroPlanInfo>> fresh;
    db.loadMacroPlans(fresh);
    for (auto& p : fresh) {
      p->stepSummary = macro_plan_step_summary(p->stepData);
      p->running = running.count(p->id) != 0;
    }
    // Assigns into the same vector, so references to the list remain valid, but iterators and
    // references to its elements do not. A row may still hold an older plan object after this.
    macro_plans() = std::move(fresh);
  }
  if (records) {
    std::vector<std::shared_ptr<RecordPlanInfo>> fresh;
    db.loadRecordPlans(fresh);
    record_plans() = std::move(fresh);
  }
}

void reload_macro_data(bool plans, bool records) { reload_macro_data(plans, records, UserDB::GetInstance()); }

// Reads leniently: text that is no array gives an empty list, entries that are no objects are
// skipped, and a field of the wrong type takes its default.
std::vector<MacroCreateInfo> read_steps(const std::string& stepData) {
  std::vector<MacroCreateInfo> out;
  Json::Value root;
  if (!ParseJson(stepData, root) || !root.isArray()) return out;
  for (const auto& s : root) {
    MacroCreateInfo step;
    if (!s.isObject()) continue;
    step.stepName = s["stepName"].isString() ? utf8_to_wide(s["stepName"].asString()) : std::wstring();
    step.intvTime = StepInt(s["intvTime"]).value_or(0);
    step.unitType = StepInt(s["unitType"]).value_or(TUT_SECOND);
    step.type = StepInt(s["type"]).value_or(0);
    // Two spellings of the key are accepted, and recordId is used only when record_id is missing
    // or null.
    const Json::Value& id = s["record_id"].isNull() ? s["recordId"] : s["record_id"];
    step.record_id = id.isNumeric() ? json_fields::Int<int64_t>(id).value_or(0) : 0;
    out.push_back(std::move(step));
  }
  return out;
}

// Writes only the fields listed here. A list that passes through read_steps and back therefore
// loses other keys and has its recording ids under record_id.
std::string write_steps(const std::vector<MacroCreateInfo>& steps) {
  Json::Value root(Json::arrayValue);
  for (const auto& s : steps) {
    Json::Value v(Json::objectValue);
    v["stepName"] = wide_to_utf8(s.stepName);
    v["intvTime"] = s.intvTime;
    v["unitType"] = s.unitType;
    v["type"] = s.type;
    if (s.type == MCT_RECORD) v["record_id"] = static_cast<Json::Int64>(s.record_id);
    root.append(v);
  }
  return Compact(root, true) + "\n";
}

std::wstring macro_plan_step_summary(const std::string& stepData) {
  Json::Value root;
  if (!ParseJson(stepData, root) || !root.isArray()) return std::wstring();
  std::wstring out;
  int n = 0;
  for (const auto& s : root) {
    ++n;
    out += std::to_wstring(n) + L".";
    if (s.isObject() && s["stepName"].isString()) out += utf8_to_wide(s["stepName"].asString());
    out += n % 2 == 1 ? L"   " : L"\n";
  }
  return out;
}

std::string macro_plan_to_json(const MacroPlanInfo& plan, bool emitUtf8, bool withRecords, UserDB& db) {
  Json::Value root(Json::objectValue);
  root["id"] = static_cast<Json::Int64>(plan.id);
  root["planName"] = wide_to_utf8(plan.planName);
  root["executeMode"] = plan.executeMode;
  root["beginTime"] = plan.beginTime;
  root["endTime"] = plan.endTime;
  root["executeNum"] = plan.executeNum;
  root["intervalTime"] = plan.intervalTime;
  root["unitType"] = plan.unitType;
  Json::Value steps;
  const bool stepsParse = ParseJson(plan.stepData, steps);
  // The steps go in as a JSON array, not as quoted text. If the stored text does not parse, the
  // member is left out.
  if (stepsParse) root["stepData"] = steps;
  if (withRecords) {
    root["version"] = 2;
    const std::unordered_set<int64_t> wanted = stepsParse ? WantedRecordings(steps) : std::unordered_set<int64_t>();
    if (!wanted.empty()) {
      std::vector<std::shared_ptr<RecordPlanInfo>> stored;
      // Reads the recordings from the database rather than from the shared list, so the result
      // does not depend on when that list was last reloaded.
      db.loadRecordPlans(stored);
      Json::Value records(Json::arrayValue);
      for (const auto& r : stored) {
        if (!wanted.count(r->id)) continue;
        Json::Value v(Json::objectValue);
        // This is the id on the exporting side. It serves only to link the steps to the recordings
        // inside the file, and the import maps it to a new one.
        v["id"] = static_cast<Json::Int64>(r->id);
        v["planName"] = wide_to_utf8(r->planName);
        v["runTime"] = r->runTime;
        v["recordData"] = r->recordData;
        records.append(v);
      }
      if (!records.empty()) root["recordPlans"] = records;
    }
  }
  return Compact(root, emitUtf8);
}

std::string macro_plan_to_json(const MacroPlanInfo& plan, bool emitUtf8, bool withRecords) {
  return macro_plan_to_json(plan, emitUtf8, withRecords, UserDB::GetInstance());
}

// Builds the file text, or gives a refusal to show to the user, with ok left false. The limits are
// the ones the import applies, so an export does not produce a file that would be turned away for
// its size or its number of commands.
PlanExport export_plan(const MacroPlanInfo& plan, UserDB& db) {
  PlanExport out;
  Json::Value steps;
  if (ParseJson(plan.stepData, steps)) {
    const std::unordered_set<int64_t> wanted = WantedRecordings(steps);
    if (!wanted.empty()) {
      std::vector<std::shared_ptr<RecordPlanInfo>> stored;
      db.loadRecordPlans(stored);
      for (const auto& r : stored) {
        if (!wanted.count(r->id) || RecordingCommands(r->recordData) <= kMaxRecordCommands) continue;
        out.refusal = L"录屏方案“" + r->planName + L"”的操作超过" + std::to_wstring(kMaxRecordCommands) + L"个";
        return out;
      }
    }
  }
  std::string text = macro_plan_to_json(plan, true, true, db);
  // Measured in UTF-8 bytes on the finished text, with the recordings included.
  if (text.size() > kMaxPlanFileBytes) {
    out.refusal = TooLargeText();
    return out;
  }
  out.text = std::move(text);
  out.ok = true;
  return out;
}

std::wstring export_result_text(const PlanExport& result) { return L"导出失败：" + result.refusal; }

// Everything in the text is checked before the first write to the database. After that, a failure
// to store a recording or the plan removes the recordings this call has added.
PlanImportResult import_plan_text(const std::string& text, UserDB& db,
                                  const std::function<bool(std::shared_ptr<MacroPlanInfo>&)>& savePlan) {
  PlanImportResult result;
  // Sets the short reason, which the plan window writes to the debug log, and returns a copy of
  // the result. A refusal meant for the user has to be set before this is called.
  auto failed = [&](const std::string& why) {
    result.ok = false;
    result.error = why;
    return result;
  };
  if (text.size() > kMaxPlanFileBytes) {
    result.refusal = TooLargeText();
    return failed("size");
  }
  if (text.empty()) return failed("size");
  Json::Value root;
  std::string err;
  if (!ParseJson(text, root, &err)) return failed("json: " + err);
  if (!root.isObject()) return failed("not an object");

  // The steps, as an array whether the file holds them so or as text.
  const Json::Value& rawSteps = root["stepData"];
  Json::Value steps;
  // Remembered so that the steps are stored in the form in which they came, compact text or an
  // indented array.
  const bool stepsAsText = rawSteps.isString();
  if (stepsAsText) {
    if (!ParseJson(rawSteps.asString(), steps)) return failed("stepData text");
  } else if (rawSteps.isArray()) {
    steps = rawSteps;
  } else {
    return failed("stepData");
  }
  // Tested ahead of StepsOk so that the user is told about the limit instead of getting the
  // general failure text.
  if (steps.isArray() && steps.size() > static_cast<Json::ArrayIndex>(kMaxPlanSteps)) {
    result.refusal = TooManyStepsText();
    return failed("too many steps");
  }
  if (!StepsOk(steps)) return failed("steps");

  auto plan = std::make_shared<MacroPlanInfo>();
  int64_t mode = 0, begin = 0, end = 0, runs = 0, interval = 0, unit = 0;
  if (!NameOk(root["planName"], plan->planName)) return failed("planName");
  if (!IntIn(root, "executeMode", 0, 2, mode) || !IntIn(root, "beginTime", 0, 0xFFFF, begin) || !ClockOk(begin) ||
      !IntIn(root, "endTime", 0, 0xFFFF, end) || !ClockOk(end) || !IntIn(root, "executeNum", 1, 9999, runs) ||
      !IntIn(root, "intervalTime", 0, 0xFFFF, interval) || !IntervalOk(interval) ||
      !IntIn(root, "unitType", 0, 2, unit))
    return failed("plan fields");

  // The recordings, checked whole before anything is stored.
  struct Incoming {
    int64_t oldId;
    std::wstring name;
    int runTime;
    std::string data;
  };
  std::vector<Incoming> incoming;
  const Json::Value& records = root["recordPlans"];
  if (!records.isNull() && !records.isArray()) return failed("recordPlans");
  if (records.isArray()) {
    for (const auto& r : records) {
      Incoming in;
      int64_t id = 0, runTime = 0;
      if (!r.isObject() || !IntIn(r, "id", INT64_MIN, INT64_MAX, id) || !NameOk(r["planName"], in.name) ||
          !IntIn(r, "runTime", 0, INT32_MAX, runTime))
        return failed("recording fields");
      const Json::Value& data = r["recordData"];
      // A recording may be stored as text or as plain JSON in the file. The latter is turned into
      // text first, so both forms pass the same check and are stored alike.
      in.data = data.isString() ? data.asString() : Styled(data);
      if (!RecordingOk(in.data)) return failed("recording data");
      in.oldId = id;
      in.runTime = static_cast<int>(runTime);
      incoming.push_back(std::move(in));
    }
  }

  // Lists only recordings added by this call, so the rollback leaves alone those that were there
  // before.
  std::vector<int64_t> storedNow;
  auto rollback = [&] {
    for (int64_t id : storedNow) db.deleteRecordPlan(id);
  };
  std::map<int64_t, int64_t> idMap;
  if (!incoming.empty()) {
    result.hadRecords = true;
    std::vector<std::shared_ptr<RecordPlanInfo>> known;
    db.loadRecordPlans(known);
    for (const auto& in : incoming) {
      // A recording with the same name, run time and data is reused instead of being stored a
      // second time.
      auto same = std::find_if(known.begin(), known.end(), [&](const std::shared_ptr<RecordPlanInfo>& k) {
        return k->planName == in.name && k->runTime == in.runTime && k->recordData == in.data;
      });
      if (same != known.end()) {
        idMap[in.oldId] = (*same)->id;
        continue;
      }
      auto rec = std::make_shared<RecordPlanInfo>();
      rec->planName = in.name;
      rec->runTime = in.runTime;
      rec->recordData = in.data;
      if (!db.saveRecordPlan(rec)) {
        rollback();
        return failed("storing a recording");
      }
      storedNow.push_back(rec->id);
      // Added to the known ones too, so two identical recordings in one file end up as a single
      // stored one, with both old ids mapped to it.
      known.push_back(rec);
      idMap[in.oldId] = rec->id;
      ++result.newRecords;
    }
  }

  // Steps point at this installation's recordings. An id whose recording did not come with the file
  // names a recording of the exporting installation: here the same number is some other recording
  // of this user's (or none), so it is dropped, and a recording step left without one is counted
  // (the scheduler passes such a step over with a warning).
  for (auto& s : steps) {
    bool dropped = false;
    for (const char* key : {"record_id", "recordId"}) {
      if (!s.isMember(key)) continue;
      // If the file's recording 7 was stored here as 42, a step with 7 now gets 42. An id without
      // an entry in the map, or one that is no 64-bit integer, is removed.
      const std::optional<int64_t> old = json_fields::Int<int64_t>(s[key]);
      auto it = old ? idMap.find(*old) : idMap.end();
      if (it != idMap.end()) {
        s[key] = static_cast<Json::Int64>(it->second);
      } else {
        s.removeMember(key);
        dropped = true;
      }
    }
    // With two spellings possible, a step is counted only when neither of them has kept an id.
    if (dropped && StepInt(s["type"]) == MCT_RECORD && !s.isMember("record_id") && !s.isMember("recordId"))
      ++result.stepsWithoutRecord;
  }

  plan->executeMode = static_cast<int>(mode);
  // The casts lose nothing, because the ranges were checked when the fields were read.
  plan->beginTime = static_cast<uint16_t>(begin);
  plan->endTime = static_cast<uint16_t>(end);
  plan->executeNum = static_cast<int>(runs);
  plan->intervalTime = static_cast<int>(interval);
  plan->unitType = static_cast<int>(unit);
  plan->stepData = stepsAsText ? Compact(steps, true) + "\n" : Styled(steps);
  if (!savePlan || !savePlan(plan)) {
    rollback();
    // The rollback has deleted the new recordings, so the count returns to zero. A missing
    // callback is handled like a failed save.
    result.newRecords = 0;
    return failed("storing the plan");
  }
  result.ok = true;
  return result;
}

// Checks the size before reserving memory, reads the file whole and passes the text on. Failures
// before that point return without touching the database.
PlanImportResult import_plan_file(const std::string& path, UserDB& db,
                                  const std::function<bool(std::shared_ptr<MacroPlanInfo>&)>& savePlan) {
  PlanImportResult result;
  // Read on the UI thread: a FIFO or a device is refused rather than waited on.
  const int fd = open_regular_file(path);
  if (fd < 0) {
    result.error = "cannot open";
    return result;
  }
  struct stat st {};
  // If the file cannot be examined its size counts as 0, which is refused like an empty file,
  // without the text about the size limit.
  const off_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxPlanFileBytes) {
    close(fd);
    if (size > 0) result.refusal = TooLargeText();
    result.error = "size";
    return result;
  }
  std::string text(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = read(fd, text.data() + done, text.size() - done);
    // A read interrupted by a signal is tried again. A short read just continues the loop, and an
    // error or an early end leaves it.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  // Fewer bytes than announced means a read error or a file that shrank meanwhile, so no partial
  // text is parsed. Bytes added after the size was taken are not read.
  if (done != text.size()) {
    result.error = "read";
    return result;
  }
  return import_plan_text(text, db, savePlan);
}

std::wstring import_result_text(const PlanImportResult& result) {
  // Only the refusal reaches the user; the technical reason in error is not shown.
  if (!result.ok) return result.refusal.empty() ? L"导入失败" : L"导入失败：" + result.refusal;
  std::wstring text = L"导入成功";
  if (result.newRecords > 0) text += L"（同时导入 " + std::to_wstring(result.newRecords) + L" 个录屏方案）";
  if (result.stepsWithoutRecord > 0)
    text += L"（" + std::to_wstring(result.stepsWithoutRecord) + L" 个录屏步骤缺少录制数据，请重新录制）";
  return text;
}

bool write_plan_file(const std::string& path, const std::string& text) {
  // Written on the UI thread: a FIFO or a device is refused rather than waited on.
  return write_regular_file(path, text);
}

// Builds a table literal for the scripts: the codes a1 and b2 give {"a1","b2"}, and an empty list
// gives {}. Codes with quotes or backslashes are left out, since they would break the quoting.
std::string ticked_device_list(const std::vector<std::string>& codes) {
  std::string out = "{";
  bool first = true;
  for (const auto& c : codes) {
    if (c.empty() || c.find_first_of("\"'\\") != std::string::npos) continue;
    // The flag follows what has been written, not the position in the list, so a skipped first
    // code leaves no leading comma.
    if (!first) out += ",";
    out += "\"" + c + "\"";
    first = false;
  }
  return out + "}";
}

}  // namespace macro
