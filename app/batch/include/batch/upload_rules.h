// The rules of the upload window that need no window: which files are taken, the name and kind a
// chosen file is uploaded under, the record read from the disk for it, and the texts of the queue
// and history rows.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/static_tables.h"

namespace batch {

// The largest file taken: 2 GiB.
constexpr int64_t kMaxUploadBytes = int64_t{2} << 30;
constexpr char kEmptyFileText[] = "文件为空，无法上传";
constexpr char kTooLargeText[] = "上传文件大小最大支持2GB";
constexpr char kUnreadableText[] = "文件无法读取";

// Why a file of this size is refused ("" when it is taken): empty, or over 2 GiB.
std::string upload_size_refusal(int64_t size);

// A dropped path that is a shortcut (its text after the last '.' is exactly "lnk").
bool is_shortcut_path(const std::wstring& path);

// The name a file is uploaded under and whether it is installed as an app. The name is the text
// after the path's last '/' or '\', ASCII letters lower-cased, blanks as '_'. A name ending in
// ".apks", ".apkm", ".xapk" or ".apk" is an app; a name holding one of them with more behind it
// ("tool.apk.bak") is an app, cut after it, only when the package dump read a package (without one
// it keeps its name, and is an app only when the name ends in one of them); a name without one is
// an app, with ".apk" added, when the dump read a package.
struct UploadName {
  std::string name;
  bool apk = false;
};
UploadName upload_name(const std::string& pathUtf8, const std::string& packageName);

// Whether the file ends with a zip archive's directory (its end record within the last 64 KiB and
// 22 bytes), as every Android package does: only such a file can have a package dump.
bool has_zip_directory(const std::string& pathUtf8);

// The record of a chosen file, read from the disk (its size, MD5 and package dump; the dump tool
// is not started for a file that has no zip directory): slow, for a worker thread. Null with *refusal set when the file is refused (empty, over 2 GiB, unreadable).
std::shared_ptr<UploadInfo> read_upload_file(const std::wstring& path, const std::string& instanceCode,
                                             std::string* refusal);

// A chosen file that changed on the disk after it was read: its content no longer has the MD5 it
// would be stored and installed under.
constexpr char kChangedText[] = "文件在选择后已被修改，请重新选择后上传";
// Whether the file of a record read from the disk still has the size and modification time it
// was read with (a record not read from the disk: true).
bool upload_file_unchanged(const std::wstring& path, int64_t size, const std::optional<int64_t>& modifiedNs);

// Queue row: the state's text ("等待中", "上传中", "已完成", "上传失败").
std::wstring queue_state_text(int state);

// The history's one page: its first 100 rows.
constexpr size_t kHistoryPageSize = 100;
// History rows of a "/app/instance/file/list" reply ("data"."rows"), in reply order, at most a page.
std::vector<UploadInfo> read_upload_history(const Json::Value& reply);
// A history name that is an app: its text after the last '.' is "apk", "xapk", "apkm" or "apks".
bool history_name_is_apk(const std::string& fileName);
// A history row's picture (empty: the layout's) and text, by status and kind.
struct HistoryLook {
  const wchar_t* image;
  const wchar_t* text;
};
HistoryLook history_look(int status, bool apk);

}  // namespace batch
