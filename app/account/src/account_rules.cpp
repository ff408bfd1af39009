/*
 * Rules the account windows apply before they send anything: whether a picked file is a usable
 * picture, the name it is uploaded under, and which field of a form is still wrong.
 * check_avatar_file reads the file's first bytes and lets sniff_image_kind decide; its kind then
 * feeds avatar_extension. The input checks return the notice to show, and an empty string means
 * the input passes. Nothing here keeps state between calls.
 */
#include "account/account_rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "core/config_manager.h"
#include "core/utils.h"

namespace account {

ImageKind sniff_image_kind(const std::string& head) {
  static const char kPng[] = "\x89PNG\r\n\x1a\n";
  if (head.size() >= 8 && head.compare(0, 8, kPng, 8) == 0) return ImageKind::kPng;
  if (head.size() >= 3 && static_cast<unsigned char>(head[0]) == 0xFF &&
      static_cast<unsigned char>(head[1]) == 0xD8 && static_cast<unsigned char>(head[2]) == 0xFF)
    return ImageKind::kJpeg;
  return ImageKind::kNone;
}

AvatarFile check_avatar_file(const std::string& path, uint64_t maxBytes) {
  AvatarFile out;
  struct stat st {};
  const int fd = open_regular_file(path);
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    out.message = kAvatarUnreadable;
    return out;
  }
  out.size = static_cast<uint64_t>(st.st_size);
  // The string is cut to what was read, so a file under 3 bytes, or a failed read, matches no
  // signature and is reported as not an image.
  std::string head(8, '\0');
  const ssize_t got = pread(fd, head.data(), head.size(), 0);
  close(fd);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  out.kind = sniff_image_kind(head);
  // The kind is tested before the size, so a large file of another type gets the type message. A
  // size of exactly maxBytes passes.
  if (out.kind == ImageKind::kNone) out.message = kAvatarNotImage;
  else if (out.size > maxBytes) out.message = kAvatarTooLarge;
  return out;
}

// A plain extension in the name wins over the kind found: "/a/me.PNG" gives "PNG". For "/a.b/me"
// the dot lies in a folder, so the kind decides.
std::string avatar_extension(const std::string& path, ImageKind kind) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  bool plain = !ext.empty();
  for (unsigned char c : ext) plain = plain && std::isalnum(c);
  if (plain) return ext;
  return kind == ImageKind::kJpeg ? "jpg" : "png";
}

std::string avatar_object_key(const std::string& date, const std::string& digest, const std::string& extension) {
  return "files/image/" + date + "/" + digest + "." + extension;
}

std::string local_date_text(time_t t) {
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char buf[48];  // room for any year an int holds
  // tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 print as "20240305".
  snprintf(buf, sizeof buf, "%04d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
  return buf;
}

std::wstring get_avatar_image_path(const UserInfo& user) {
  if (user.avatar.size() >= 4 && user.avatar.find("http") != std::string::npos) return utf8_to_wide(user.avatar);
  return L"common/avatar.png";
}

std::string check_reset_input(const std::string& number, const std::string& password, const std::string& code) {
  if (number.empty()) return "请输入您的账号";
  if (password.empty()) return "请输入您的密码";
  if (code.empty()) return "请输入手机验证码";
  return {};
}

std::string check_password_input(const std::string& password, const std::string& code) {
  if (password.empty()) return "请输入您的密码";
  if (code.empty()) return "请输入验证码";
  return {};
}

std::string check_new_number(const std::string& number) {
  return number.size() == 11 ? std::string() : std::string("请输入新的手机号码");
}

std::string check_bind_input(const std::string& number, const std::string& code) {
  // The number is tested first, so with both fields empty the notice is about the number.
  if (std::string m = check_new_number(number); !m.empty()) return m;
  if (code.empty()) return "请输入手机验证码";
  return {};
}

}  // namespace account
