#include "core/process_utils.h"

#include <qrencode.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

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

std::string package_dump_tool() {
  for (const char* p : {"/usr/bin/aapt2", "/usr/bin/aapt"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

std::string run_package_dump(const std::string& apkPath) {
  std::string tool = package_dump_tool();
  if (tool.empty()) return {};
  return run_process_output(tool, {"dump", "badging", apkPath});
}

std::string get_badging_value(const std::string& text, const std::string& key, const std::string& subkey) {
  auto k = text.find(key);
  if (k == std::string::npos || key.empty()) return {};
  size_t pos = k + key.size() + (key.find(':') == std::string::npos ? 1 : 0);
  std::string rest = pos <= text.size() ? text.substr(pos) : std::string();
  if (!subkey.empty()) {
    auto s = rest.find(subkey);
    if (s != std::string::npos) {
      size_t at = s + subkey.size() + (subkey.find('=') == std::string::npos ? 1 : 0);
      rest = at <= rest.size() ? rest.substr(at) : std::string();
    }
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
