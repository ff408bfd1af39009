#include "core/process_utils.h"

#include <qrencode.h>
#include <strings.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cwchar>
#include <ctime>
#include <thread>

#include "core/config_manager.h"
#include "core/utils.h"

extern char** environ;

std::string run_process_output(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty() || program[0] != '/') return {};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc != 0) {
    close(fds[0]);
    return {};
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return {};
  return out;
}

std::string run_process_output_limited(const std::string& program, const std::vector<std::string>& args,
                                       int timeoutMs, size_t maxBytes, bool* finished) {
  if (finished) *finished = false;
  if (program.empty() || program[0] != '/') return {};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Its own process group, so that a tool that started children is stopped with them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {};
  }
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;  // the time is checked above
    if (ready < 0) break;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t room = out.size() < maxBytes ? maxBytes - out.size() : 0;
    out.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  close(fds[0]);
  if (timedOut) kill(-pid, SIGKILL);
  int status = 0;
  if (!timedOut) {
    // The output is closed; the program ends now or is given what is left of the time.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        kill(-pid, SIGKILL);
        timedOut = true;
        break;
      }
      usleep(2000);
    }
  }
  if (timedOut) waitpid(pid, &status, 0);
  if (finished) *finished = !timedOut;
  return out;
}

namespace {
std::mutex g_dumpToolMutex;
std::string g_dumpTool;  // guarded by g_dumpToolMutex
}  // namespace

void set_package_dump_tool(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_dumpToolMutex);
  g_dumpTool = path;
}

std::string package_dump_tool() {
  {
    std::lock_guard<std::mutex> lock(g_dumpToolMutex);
    if (!g_dumpTool.empty()) return g_dumpTool;
  }
  for (const char* p : {"/usr/bin/aapt2", "/usr/bin/aapt"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

std::string run_package_dump(const std::string& apkPath) {
  std::string tool = package_dump_tool();
  if (tool.empty()) return {};
  // A tool that hangs or talks without end on a strange file costs at most this much.
  bool finished = false;
  std::string out = run_process_output_limited(tool, {"dump", "badging", apkPath}, 10000, 1 << 20, &finished);
  return finished ? out : std::string();
}

std::string get_badging_value(const std::string& text, const std::string& key, const std::string& subkey) {
  auto k = text.find(key);
  if (k == std::string::npos || key.empty()) return {};
  size_t pos = k + key.size() + (key.find(':') == std::string::npos ? 1 : 0);
  // The values of a key stand on its own line.
  const size_t end = std::min(text.find('\n', k), text.size());
  std::string rest = pos < end ? text.substr(pos, end - pos) : std::string();
  if (!subkey.empty()) {
    // A whole attribute name only: "name" is not the tail of another one, and a package line
    // without the attribute has no value for it.
    const bool hasEquals = subkey.find('=') != std::string::npos;
    size_t s = 0;
    for (;; ++s) {
      s = rest.find(subkey, s);
      if (s == std::string::npos) break;
      const size_t after = s + subkey.size();
      if ((s == 0 || rest[s - 1] == ' ') && (hasEquals || (after < rest.size() && rest[after] == '='))) break;
    }
    if (s == std::string::npos) return {};
    size_t at = s + subkey.size() + (subkey.find('=') == std::string::npos ? 1 : 0);
    rest = at <= rest.size() ? rest.substr(at) : std::string();
  }
  if (!rest.empty() && rest[0] == '\'') {
    rest.erase(0, 1);
    auto q = rest.find('\'');
    if (q != std::string::npos) rest.resize(q);
  }
  return rest;
}

int android_key_code(int vk) {
  switch (vk) {
    case 8: return 67;
    case 9: return 61;
    case 13: return 66;
    case 27: return 111;
    case 37: return 21;
    case 38: return 19;
    case 39: return 22;
    case 40: return 20;
    case 46: return 112;
    default: return -1;
  }
}

namespace {
void Put16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 255));
  b.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 255));
}
}  // namespace

bool save_qrcode_bmp(const std::string& text, const std::string& path, bool highCorrection) {
  QRcode* code = QRcode_encodeString(text.c_str(), 0, highCorrection ? QR_ECLEVEL_H : QR_ECLEVEL_L, QR_MODE_8, 1);
  if (!code) return false;
  const uint32_t w = static_cast<uint32_t>(code->width) * 8;
  std::string pixels(static_cast<size_t>(w) * w * 3, static_cast<char>(255));
  for (int r = 0; r < code->width; ++r)
    for (int c = 0; c < code->width; ++c) {
      if (!(code->data[r * code->width + c] & 1)) continue;
      // A BMP with a positive height lists its rows from the bottom up: module row 0 goes last.
      for (uint32_t y = 0; y < 8; ++y) {
        uint32_t row = w - 1 - (static_cast<uint32_t>(r) * 8 + y);
        for (uint32_t x = 0; x < 8; ++x) {
          size_t at = (static_cast<size_t>(row) * w + static_cast<uint32_t>(c) * 8 + x) * 3;
          pixels[at] = pixels[at + 1] = pixels[at + 2] = 0;
        }
      }
    }
  QRcode_free(code);
  std::string head;
  Put16(head, 19778);
  Put32(head, static_cast<uint32_t>(54 + pixels.size()));
  Put32(head, 0);
  Put32(head, 54);
  Put32(head, 40);
  Put32(head, w);
  Put32(head, w);
  Put16(head, 1);
  Put16(head, 24);
  for (int i = 0; i < 6; ++i) Put32(head, 0);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(head.data(), 1, head.size(), f) == head.size() &&
            fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
  return fclose(f) == 0 && ok;
}

bool split_string(const std::string& text, const std::string& delimiters, std::vector<std::string>& out) {
  out.clear();
  if (text.empty() || delimiters.empty()) return false;
  std::string piece;
  for (char c : text) {
    if (delimiters.find(c) != std::string::npos) {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) out.push_back(piece);
  return true;
}

void trim_chars(std::string& text, const std::string& leading, const std::string& trailing) {
  auto b = text.find_first_not_of(leading);
  if (b != std::string::npos) text.erase(0, b);
  auto e = text.find_last_not_of(trailing);
  if (e != std::string::npos) text.erase(e + 1);
}

std::string substring_after_last_of(const std::string& text, const std::string& chars) {
  if (text.empty() || chars.empty()) return {};
  auto p = text.find_last_of(chars);
  return p == std::string::npos ? std::string() : text.substr(p + 1);
}

std::string current_date_text(bool withTime) {
  time_t now = time(nullptr);
  struct tm t {};
  char buf[80];  // room for any year an int holds
  if (withTime) {
    localtime_r(&now, &t);
    snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec);
  } else {
    gmtime_r(&now, &t);
    snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  }
  return buf;
}

namespace {
template <typename... Args>
std::wstring WideFormat(const wchar_t* format, Args... args) {
  wchar_t buf[128];
  int n = swprintf(buf, sizeof buf / sizeof buf[0], format, args...);
  return n < 0 ? std::wstring() : std::wstring(buf, static_cast<size_t>(n));
}
}  // namespace

std::wstring duration_text(int s) {
  if (s > 86400) return WideFormat(L"%d天%d时%d分", s / 86400, (s % 86400) / 3600, (s % 3600) / 60);
  if (s <= 60) return WideFormat(L"%d秒", s);
  if (s <= 3600) return WideFormat(L"%d分%d秒", s / 60, s % 60);
  int h = s / 3600, r = s % 3600, m = r / 60;
  return m != 0 ? WideFormat(L"%d时%d分", h, m) : WideFormat(L"%d时%d秒", h, r);
}

std::wstring duration_text_padded(int s) {
  int h = s / 3600, d = h / 24, r = s % 3600, m = r / 60;
  if (d > 0) return WideFormat(L"%d天%02d时%02d分", d, h - 24 * d, m);
  if (h > 0) return WideFormat(L"%02d时%02d分", h, m);
  if (s <= 180) return m > 0 ? WideFormat(L"%02d分%02d秒", m, r % 60) : WideFormat(L"%02d秒", r % 60);
  return WideFormat(L"%02d分", m);
}

std::wstring format_hours_minutes(const std::wstring& format, int seconds) {
  // Only the two numbers go in: a format with other conversions prints nothing.
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%') continue;
    if (i + 1 < format.size() && format[i + 1] == L'%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && (iswdigit(format[j]) || format[j] == L'0' || format[j] == L'-')) ++j;
    if (j >= format.size() || format[j] != L'd' || ++conversions > 2) return {};
    i = j;
  }
  std::wstring buf(format.size() + 64, L'\0');
  int n = swprintf(buf.data(), buf.size(), format.c_str(), seconds / 3600, (seconds % 3600) / 60);
  if (n < 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

namespace {

// No control characters: C0, DEL and C1 (U+0080-U+009F); the text must be UTF-8.
bool PlainText(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t j = 1; j < n; ++j)
      if ((static_cast<unsigned char>(text[i + j]) & 0xC0) != 0x80) return false;
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;  // C1
    i += n;
  }
  return true;
}

// The path of a file: address decoded as a URL path: "%XX" only ('+' is a plus sign); false for a
// '%' without two hex digits.
bool DecodeUrlPath(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || !isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !isxdigit(static_cast<unsigned char>(text[i + 2])))
      return false;
    out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  return true;
}

// What the opener may be handed: web pages, and documents or folders that exist and are neither
// programs nor desktop entries (which the opener would run). handed gets what goes to the opener:
// a page's address as given, a document or folder as the absolute path that was checked (never a
// "file:" address, which the opener would read again its own way: "?" and "#" cut, backslashes
// expanded).
bool MayOpen(const std::string& target, std::string& handed) {
  if (target.empty() || target[0] == '-' || !PlainText(target)) return false;
  auto hasPrefix = [&target](const char* prefix) { return strncasecmp(target.c_str(), prefix, strlen(prefix)) == 0; };
  if (hasPrefix("http://") || hasPrefix("https://")) {
    handed = target;
    return target.size() > (hasPrefix("http://") ? 7u : 8u);
  }
  std::string path = target;
  if (hasPrefix("file://") && (!DecodeUrlPath(target.substr(7), path) || !PlainText(path))) return false;
  if (path.empty() || path[0] != '/') return false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  handed = path;
  if (S_ISDIR(st.st_mode)) return true;
  if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) return false;
  auto dot = path.rfind('.');
  return dot == std::string::npos || strcasecmp(path.c_str() + dot, ".desktop") != 0;
}

}  // namespace

bool open_with_opener(const std::string& opener, const std::wstring& target, const std::string& outputLog) {
  std::string text;
  if (opener.empty() || opener[0] != '/' || !MayOpen(wide_to_utf8(target), text)) return false;
  // What the opener and the programs it tries print (a desktop without a browser or file manager
  // makes it list each one it did not find) goes to the log, never to the client's own output.
  int out = -1;
  if (!outputLog.empty()) out = open(outputLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
  }
  std::vector<char*> argv = {const_cast<char*>(opener.c_str()), text.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, opener.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out >= 0) close(out);
  if (rc != 0) return false;
  // The opener hands the target to its application and may wait for it: reap it aside.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool open_with_shell(const std::wstring& target) {
  const std::string logDir = ConfigManager::GetInstance().getLogDir();
  create_directories(logDir);
  return open_with_opener("/usr/bin/xdg-open", target, logDir + "/opener.log");
}
