/*
 * Decides which files may be uploaded, under what name, and how queue states and history rows read
 * on screen. read_upload_file checks a file, hashes it while a package dump may run beside it, and
 * passes the package name found to upload_name; it blocks until all of that is done.
 * upload_file_unchanged can later compare a size and time stored by that read with the file on
 * disk. read_upload_history makes UploadInfo rows of a server reply, and history_look words them
 * by status and package flag.
 */
#include "batch/upload_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "core/json_fields.h"
#include "core/process_utils.h"
#include "core/utils.h"

namespace batch {

namespace {
int64_t ModifiedNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
}
}  // namespace

// An empty text means the size is accepted; a file of exactly kMaxUploadBytes still passes.
std::string upload_size_refusal(int64_t size) {
  if (size <= 0) return kEmptyFileText;
  if (size > kMaxUploadBytes) return kTooLargeText;
  return {};
}

bool is_shortcut_path(const std::wstring& path) {
  const size_t dot = path.rfind(L'.');
  return dot != std::wstring::npos && path.compare(dot + 1, std::wstring::npos, L"lnk") == 0;
}

UploadName upload_name(const std::string& pathUtf8, const std::string& packageName) {
  // The longer .apks has to come before .apk, which is also found inside it: tried first, .apk
  // would cut "game.apks" to "game.apk" once a package name is known.
  static const char* const kExtensions[] = {".apks", ".apkm", ".xapk", ".apk"};
  const size_t slash = pathUtf8.find_last_of("/\\");
  std::string name = slash == std::string::npos ? pathUtf8 : pathUtf8.substr(slash + 1);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ') c = '_';
  }
  auto endsInOne = [&name] {
    for (const char* ext : kExtensions) {
      const size_t n = std::char_traits<char>::length(ext);
      if (name.size() >= n && name.compare(name.size() - n, n, ext) == 0) return true;
    }
    return false;
  };
  UploadName out;
  for (const char* ext : kExtensions) {
    const size_t at = name.rfind(ext);
    if (at == std::string::npos) continue;
    const size_t end = at + std::char_traits<char>::length(ext);
    if (end == name.size()) {
      out.apk = true;
    } else if (!packageName.empty()) {
      // A package name was found in the file, so what follows the extension is cut: "app.apk.1"
      // becomes "app.apk". Without one the name stays as it is.
      name.resize(end);
      out.apk = true;
    } else {
      // Another of the extensions may still end the name ("app.apks.old.apk").
      out.apk = endsInOne();
    }
    out.name = name;
    return out;
  }
  // A package with none of the extensions in its name gets one: "base" becomes "base.apk".
  if (!packageName.empty()) {
    name += ".apk";
    out.apk = true;
  }
  out.name = name;
  return out;
}

bool has_zip_directory(const std::string& pathUtf8) {
  // The end record: "PK\5\6", then 18 bytes and a comment of at most 65,535 bytes.
  constexpr size_t kEndRecord = 22, kMaxComment = 65535;
  const int fd = open_regular_file(pathUtf8);
  if (fd < 0) return false;
  struct stat st {};
  bool found = false;
  if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= kEndRecord) {
    const size_t size = static_cast<size_t>(st.st_size);
    const size_t tail = std::min(size, kEndRecord + kMaxComment);
    std::string buf(tail, '\0');
    if (pread(fd, buf.data(), tail, static_cast<off_t>(size - tail)) == static_cast<ssize_t>(tail)) {
      // Walks back from the last offset where a whole record fits. A tail of 22 bytes starts at 1,
      // the test lowers at to 0, and that single offset is tried.
      for (size_t at = tail - kEndRecord + 1; at-- > 0 && !found;)
        found = buf.compare(at, 4, "PK\x05\x06", 4) == 0;
    }
  }
  close(fd);
  return found;
}

std::shared_ptr<UploadInfo> read_upload_file(const std::wstring& path, const std::string& instanceCode,
                                             std::string* refusal) {
  const std::string utf8 = wide_to_utf8(path);
  struct stat st {};
  if (stat(utf8.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(utf8.c_str(), R_OK) != 0) {
    if (refusal) *refusal = kUnreadableText;
    return nullptr;
  }
  const std::string why = upload_size_refusal(static_cast<int64_t>(st.st_size));
  if (!why.empty()) {
    if (refusal) *refusal = why;
    return nullptr;
  }
  auto info = std::make_shared<UploadInfo>();
  info->filePath = path;
  info->fileSize = static_cast<int64_t>(st.st_size);
  // Taken from the stat made before hashing, so a write to the file during the hash leaves a time
  // that upload_file_unchanged can tell from the file's later one.
  info->fileModifiedNs = ModifiedNs(st);
  info->instanceCode = instanceCode;
  info->state = 0;
  info->progress = 0;
  // The dump tool reads the zip's directory while the whole file is hashed: side by side, a file
  // is read in about the time its hashing takes. A file without a zip directory holds no package
  // (the tool would only say so after its start-up, which takes about as long as hashing 32 MiB).
  std::future<std::string> dump;
  if (has_zip_directory(utf8)) dump = std::async(std::launch::async, [utf8] { return run_package_dump(utf8); });
  info->fileMd5 = file_md5_hex(utf8);
  // get waits for the dump to end; it may only be called on a valid future, and dump is not valid
  // when no dump was started.
  if (dump.valid()) info->packageDump = dump.get();
  if (info->fileMd5.empty()) {
    if (refusal) *refusal = kUnreadableText;
    return nullptr;
  }
  info->packageName = get_badging_value(info->packageDump, "package", "name");
  info->versionName = get_badging_value(info->packageDump, "package", "versionName");
  const UploadName n = upload_name(utf8, info->packageName);
  info->fileName = n.name;
  info->appPackage = n.apk;
  return info;
}

// Without a stored time there is nothing to compare and the answer is true, with no look at the
// disk; a file that is gone counts as changed.
bool upload_file_unchanged(const std::wstring& path, int64_t size, const std::optional<int64_t>& modifiedNs) {
  if (!modifiedNs) return true;
  struct stat st {};
  if (stat(wide_to_utf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return static_cast<int64_t>(st.st_size) == size && ModifiedNs(st) == *modifiedNs;
}

std::wstring queue_state_text(int state) {
  switch (state) {
    case 0: return L"等待中";
    case 1: return L"上传中";
    case 4: return L"已完成";
    case 5: return L"上传失败";
    default: return L"";
  }
}

namespace {
std::string Text(const Json::Value& v) { return v.isString() ? v.asString() : v.isNumeric() ? v.asString() : ""; }
// A number or its decimal text; 0 (absent) for anything out of the range of int64 and for booleans.
int64_t Int(const Json::Value& v) { return v.isBool() ? 0 : json_fields::ToInt64(v); }
}  // namespace

std::vector<UploadInfo> read_upload_history(const Json::Value& reply) {
  std::vector<UploadInfo> out;
  if (!reply.isObject()) return out;
  const Json::Value& data = reply["data"];
  // The null singleton outlives this call, so the reference stays good when data is no object; the
  // isArray test then ends the read with no rows.
  const Json::Value& rows = data.isObject() ? data["rows"] : Json::Value::nullSingleton();
  if (!rows.isArray()) return out;
  for (const auto& r : rows) {
    // The page asked for: rows a reply holds beyond it are not shown.
    if (out.size() >= kHistoryPageSize) break;
    if (!r.isObject()) continue;
    UploadInfo u;
    u.id = Int(r["id"]);
    u.userId = Int(r["userId"]);
    u.instanceCode = Text(r["instanceCode"]);
    u.instanceName = Text(r["instanceName"]);
    u.taskId = Int(r["taskId"]);
    u.fileName = Text(r["fileName"]);
    u.iconUrl = Text(r["iconUrl"]);
    u.status = json_fields::ToStrtol(r["status"]);
    u.msg = Text(r["msg"]);
    u.createTime = Text(r["createTime"]);
    u.updateTime = Text(r["updateTime"]);
    u.appPackage = history_name_is_apk(u.fileName);
    out.push_back(std::move(u));
  }
  return out;
}

bool history_name_is_apk(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = fileName.substr(dot + 1);
  return ext == "apk" || ext == "xapk" || ext == "apkm" || ext == "apks";
}

// Statuses 2 and 3 pick their image without regard to apk; 1 is a failed install for a package but
// a finished upload for another file, hence the separate branches. The image is never null, as
// fillHistoryList reads its first character.
HistoryLook history_look(int status, bool apk) {
  if (status == 2) return {L"icon/icon_success.png", apk ? L"安装成功" : L"上传成功"};
  if (status == 3) return {L"icon/icon_fail.png", L"安装失败"};
  if (apk) {
    if (status == 1) return {L"icon/icon_fail.png", L"安装失败"};
    return {L"", L"正在解析中..."};
  }
  if (status == 0) return {L"icon/upload_success.png", L"上传中..."};
  if (status == 1) return {L"icon/upload_success.png", L"上传成功"};
  return {L"", L""};
}

}  // namespace batch
