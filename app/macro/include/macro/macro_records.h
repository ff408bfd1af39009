// Macro plans and recordings: the process-wide lists the macro windows show, the step summary,
// the plan JSON handed to the scripts and written to ".plan" files, and the import of such files.
//
// A ".plan" file is outside input: it is read whole only up to 8 MiB, its nesting is limited, and
// every field must lie in the range the plan editor and the phone window produce (mode 0-2, clock
// times of hours 0-23 and minutes 0-59, runs 1-9999, units 0-2, interval bytes 0-59, names of 1-50
// characters, step types 1-9, at most 1,000 steps, recordings of at most 100,000 commands that the
// scripts' JSON reader takes, checked with its strictness). A file that fails any check stores
// nothing; one too large or with too many steps is refused with its reason (a plan's steps are
// what the scheduler runs, round after round). Export
// refuses, with its reason, a plan whose file import would refuse for its size or a recording's
// length.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/macro_limits.h"
#include "core/user_db.h"

namespace macro {

enum MacroTaskType { MTT_IMM = 0, MTT_SCHEDULED = 1, MTT_RANDOM = 2 };
enum TimeUnitType { TUT_HOUR = 0, TUT_MINUTE = 1, TUT_SECOND = 2 };
enum MacroCommandType {
  MCT_INSTALL_APP = 1,
  MCT_UNINSTALL_APP = 2,
  MCT_START_APP = 3,
  MCT_STOP_APP = 4,
  MCT_REBOOT = 5,
  MCT_RESET = 6,
  MCT_BACK = 7,
  MCT_HOME = 8,
  MCT_RECORD = 9,
};

// One step of the plan editor.
struct MacroCreateInfo {
  int type = MCT_HOME;
  std::wstring stepName;
  int intvTime = 0;
  int unitType = TUT_SECOND;
  int64_t record_id = 0;
};

// The process-wide lists (UI thread), in database order.
std::vector<std::shared_ptr<MacroPlanInfo>>& macro_plans();
std::vector<std::shared_ptr<RecordPlanInfo>>& record_plans();

// Reloads the plan list (keeping the running flag of plans that were running, summaries rebuilt)
// and/or the recording list from the database.
void reload_macro_data(bool plans, bool records, UserDB& db);
void reload_macro_data(bool plans, bool records);

// "1.name   2.name\n3.name   ...": two steps a line; empty for step data that does not parse.
std::wstring macro_plan_step_summary(const std::string& stepData);
// Steps of the step JSON (empty when it does not parse).
std::vector<MacroCreateInfo> read_steps(const std::string& stepData);
// The step JSON the editor writes: compact, one line ending with a line feed.
std::string write_steps(const std::vector<MacroCreateInfo>& steps);

// The plan as JSON on one line (keys sorted); withRecords adds "version": 2 and, when steps refer
// to stored recordings, "recordPlans" (each recording once, in database order).
std::string macro_plan_to_json(const MacroPlanInfo& plan, bool emitUtf8, bool withRecords, UserDB& db);
std::string macro_plan_to_json(const MacroPlanInfo& plan, bool emitUtf8, bool withRecords);

struct PlanImportResult {
  bool ok = false;
  bool hadRecords = false;   // the file carried recordings
  int newRecords = 0;        // recordings stored by this import
  int stepsWithoutRecord = 0;
  std::string error;         // why it failed (for the log; the user sees "导入失败")
  std::wstring refusal;      // a reason the user is told, when the file is too large
};

inline constexpr size_t kMaxPlanFileBytes = kMacroPlanFileMaxBytes;
inline constexpr int kMaxRecordCommands = kMacroRecordMaxCommands;
inline constexpr int kMaxNameChars = 50;
inline constexpr int kMaxPlanSteps = 1000;

// Imports a plan file's text: recordings first (matched to stored ones by name, run time and
// data, else stored), then the plan through savePlan. On failure every recording this import
// stored is deleted again.
PlanImportResult import_plan_text(const std::string& text, UserDB& db,
                                  const std::function<bool(std::shared_ptr<MacroPlanInfo>&)>& savePlan);
// The same for a file (UTF-8 path), read whole when it holds 1 byte to 8 MiB.
PlanImportResult import_plan_file(const std::string& path, UserDB& db,
                                  const std::function<bool(std::shared_ptr<MacroPlanInfo>&)>& savePlan);
// "导入失败" (with the reason of a refusal), or "导入成功" with the counts of new recordings and of
// steps without their recording.
std::wstring import_result_text(const PlanImportResult& result);
// A plan's ".plan" file (macro_plan_to_json with recordings, UTF-8), made only when an import would
// take it: none of its recordings has more than kMaxRecordCommands commands and the file holds at
// most kMaxPlanFileBytes. Otherwise ok is false and refusal says why.
struct PlanExport {
  bool ok = false;
  std::string text;
  std::wstring refusal;
};
PlanExport export_plan(const MacroPlanInfo& plan, UserDB& db);
// "导出失败：" with the refusal.
std::wstring export_result_text(const PlanExport& result);
// Writes the text to the file the user chose (UTF-8 path) as it is; false when it cannot be
// written whole. A FIFO, a device or a folder is refused at once and left as it was.
bool write_plan_file(const std::string& path, const std::string& text);
// What the plan window says when the file could not be written.
constexpr wchar_t kPlanWriteFailedText[] = L"导出失败：无法写入该文件，请检查文件位置是否可写";

// The device list of a start: the ticked phones' instance codes in list order, as a Lua table
// constructor {"a","b"}; empty codes and codes with quotes or backslashes are left out.
std::string ticked_device_list(const std::vector<std::string>& codes);

}  // namespace macro
