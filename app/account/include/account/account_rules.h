// Rules of the account windows that need no window: the avatar picture's checks and its object key,
// the picture shown for an account, and the input checks of the password windows.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct UserInfo;

namespace account {

// The largest avatar picture the service takes.
inline constexpr uint64_t kAvatarMaxBytes = 5u << 20;
inline constexpr char kAvatarTooLarge[] = "头像图片不能超过5MB";
inline constexpr char kAvatarNotImage[] = "请选择PNG或JPEG格式的图片";
inline constexpr char kAvatarUnreadable[] = "无法读取所选图片";

enum class ImageKind { kNone, kPng, kJpeg };

// The kind of picture the first bytes of a file announce.
ImageKind sniff_image_kind(const std::string& head);

// The outcome of checking a chosen avatar file before any upload.
struct AvatarFile {
  std::string message;  // empty when the file may be uploaded; else the text to show
  ImageKind kind = ImageKind::kNone;
  uint64_t size = 0;
};
AvatarFile check_avatar_file(const std::string& path, uint64_t maxBytes = kAvatarMaxBytes);

// The extension of the object key: the text after the last "." of the file's own name (case
// kept); a name without one, or whose extension is not plain letters and digits, takes the
// extension of its picture kind ("png", "jpg"). A dot in a folder name never counts.
std::string avatar_extension(const std::string& path, ImageKind kind);
// "files/image/<date>/<digest>.<extension>".
std::string avatar_object_key(const std::string& date, const std::string& digest, const std::string& extension);
// The local date of t as "YYYYMMDD".
std::string local_date_text(time_t t);

// The picture shown for an account: its avatar address when that has at least 4 characters and
// contains "http", else the theme's "common/avatar.png".
std::wstring get_avatar_image_path(const UserInfo& user);

// Input checks in the windows' order; each returns the message of the first check that fails,
// empty when every check passes.
// Password reset: number, then password, then code.
std::string check_reset_input(const std::string& number, const std::string& password, const std::string& code);
// Setting or changing the password on the account page: password, then code.
std::string check_password_input(const std::string& password, const std::string& code);
// Binding a new number on the account page: an 11-character number, then the code.
std::string check_bind_input(const std::string& number, const std::string& code);
// The new number of the account page's code button: exactly 11 characters.
std::string check_new_number(const std::string& number);

}  // namespace account
