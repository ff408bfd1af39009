/*
 * Holds the free helpers the rest of the program leans on: text conversion between UTF-8, wide,
 * GB18030, hex and URL forms, local time parsing, resource and picture files, guarded file access,
 * ids and address checks. Most functions stand alone, and the state they share is limited to two
 * atomic counters. Failures come back as values such as false, 0, -1, nullptr or an empty text, so
 * callers have to check the result. File helpers that return a descriptor pass its ownership to
 * the caller.
 */
#include "core/utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <iconv.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwctype>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "ui/global_manager.h"

// Makes one wide character per code point, which relies on the 32-bit wchar_t of Linux. The lead
// byte gives the length and the first bits, and each following byte adds six: C3 A9 starts with 3
// and becomes (3 << 6) | 0x29 = 0xE9.
std::wstring utf8_to_wide(const std::string& text) {
  std::wstring out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0xFFFD;
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A stray following byte, or a sequence cut off by the end of the text, yields U+FFFD and
    // moves on by one byte, so E2 82 at the end gives two of them.
    if (len == 0 || i + len > text.size()) {
      ++i;
    } else {
      cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      bool ok = true;
      for (size_t k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (d & 0x3F);
      }
      // Only the lead byte is consumed, so the byte that broke the sequence is read again on its
      // own: C3 41 gives U+FFFD and then 'A'.
      if (!ok) { cp = 0xFFFD; len = 1; }
      i += len;
    }
    out.push_back(static_cast<wchar_t>(cp));
  }
  return out;
}

// The size of the code point picks one to four bytes, the first carrying the top bits and the
// others six bits each: U+20AC becomes E2 82 AC. Values above 0x10FFFF, negative wchar_t included,
// are written as U+FFFD.
std::string wide_to_utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    uint32_t cp = static_cast<uint32_t>(wc);
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string md5_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  // If the digest cannot be computed len stays 0, and the result is an empty text instead of 32
  // digits.
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string format_local_time(time_t t) {
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char buf[80];  // room for any year an int holds
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
           tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  return buf;
}

// Returns 0 for null, for text without all six numbers, for a year outside 1 to 9999 and for a
// time mktime cannot express. Other fields may run over, as mktime carries them: month 13 of 2024
// becomes January 2025.
time_t parse_time_text(const char* text) {
  if (!text) return 0;
  int f[6] = {0, 0, 0, 0, 0, 0};
  if (sscanf(text, "%d-%d-%d %d:%d:%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6) return 0;
  if (f[0] < 1 || f[0] > 9999) return 0;
  struct tm tmv {};
  tmv.tm_year = f[0] - 1900;
  tmv.tm_mon = f[1] - 1;
  tmv.tm_mday = f[2];
  tmv.tm_hour = f[3];
  tmv.tm_min = f[4];
  tmv.tm_sec = f[5];
  // The fields are read as standard time, whereas seconds_since lets the zone rules decide about
  // daylight saving.
  tmv.tm_isdst = 0;
  time_t t = mktime(&tmv);
  return t == static_cast<time_t>(-1) ? 0 : t;
}

namespace {

// The folder of the running program, ending with '/'.
std::string ProgramFolder() {
  char buf[4096];
  // readlink does not end the text with a zero byte, so the string is built from the returned
  // length. The slash is kept: /opt/app/bin/tool gives /opt/app/bin/.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

constexpr off_t kMaxResourceFileBytes = 4194304;

}  // namespace

// Reads from the UI kit's archive when one is in use, otherwise from disk. Backslashes in names
// become slashes in both cases. An empty resource counts as a failure, and out is empty whenever
// the result is false.
bool read_resource_file(const wchar_t* name, std::string& out, std::wstring folder) {
  out.clear();
  if (!name) return false;
  std::wstring wname = name;
  if (ui::GlobalManager::IsUseZip()) {
    std::wstring full = ui::GlobalManager::GetResourceRoot() + folder + wname;
    for (wchar_t& c : full)
      if (c == L'\\') c = L'/';
    if (!ui::GlobalManager::ReadResource(full, &out) || out.empty()) {
      out.clear();
      return false;
    }
    return true;
  }
  std::string path = wide_to_utf8(wname);
  for (char& c : path)
    if (c == '\\') c = '/';
  // An absolute name ignores folder. Otherwise the file is sought beside the program's own folder:
  // from /opt/app/bin/, folder "res/" and name "a.txt" give /opt/app/bin/../res/a.txt. No
  // separator is added, so folder must bring its own.
  if (path.empty() || path[0] != '/') {
    std::string dir = wide_to_utf8(folder);
    for (char& c : dir)
      if (c == '\\') c = '/';
    path = ProgramFolder() + "../" + dir + path;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The check uses the open descriptor, so it describes the very file that is read below. Folders,
  // devices, empty files and files over 4 MiB are refused.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1 && st.st_size <= kMaxResourceFileBytes;
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < out.size()) {
      ssize_t got = read(fd, out.data() + done, out.size() - done);
      if (got < 0 && errno == EINTR) continue;
      // End of file before the expected size means the file shrank after the check; a partial
      // content is not returned.
      if (got <= 0) ok = false;
      else done += static_cast<size_t>(got);
    }
  }
  close(fd);
  if (!ok) out.clear();
  return ok;
}

namespace {

// The largest picture loaded: a side of at most 32767 pixels and 64 M pixels in all (256 MB as
// RGBA), as the UI kit decodes.
constexpr int kMaxPictureSide = 32767;
// 2^26 = 67108864 pixels: 8192 x 8192 just fits, 8193 x 8192 does not.
constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;

// The caller owns the returned picture and must unref it. If the size cannot be read in advance,
// the loader itself decides and nullptr reports its failure.
GdkPixbuf* LoadPicture(const std::wstring& path) {
  if (path.empty()) return nullptr;
  const std::string file = wide_to_utf8(path);
  // The size a file declares is read first: a few compressed bytes can declare gigabytes of
  // pixels, and such a picture is refused before it is decoded.
  int w = 0, h = 0;
  if (gdk_pixbuf_get_file_info(file.c_str(), &w, &h) &&
      (w > kMaxPictureSide || h > kMaxPictureSide || static_cast<int64_t>(w) * h > kMaxPicturePixels)) {
    fprintf(stderr, "picture %s refused: %d x %d is larger than %d x %d or %lld pixels\n", file.c_str(), w, h,
            kMaxPictureSide, kMaxPictureSide, static_cast<long long>(kMaxPicturePixels));
    return nullptr;
  }
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (error) g_error_free(error);
  return pixbuf;
}

// Borrows the picture and never releases it. Null is refused here, so callers can pass on the
// result of a failed allocation unchecked.
bool SavePng(GdkPixbuf* pixbuf, const std::wstring& target) {
  if (!pixbuf || target.empty()) return false;
  GError* error = nullptr;
  // The closing NULL ends the variable list of save options; without it the call would read past
  // its arguments.
  gboolean saved = gdk_pixbuf_save(pixbuf, wide_to_utf8(target).c_str(), "png", &error, NULL);
  if (error) g_error_free(error);
  return saved;
}

}  // namespace

bool convert_image_to_png(const std::wstring& source, const std::wstring& target) {
  if (target.empty()) return false;
  GdkPixbuf* picture = LoadPicture(source);
  if (!picture) return false;
  // A picture without alpha gains an opaque one: the file is always 32 bits a pixel.
  GdkPixbuf* argb = gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0);
  g_object_unref(picture);
  bool saved = SavePng(argb, target);
  if (argb) g_object_unref(argb);
  return saved;
}

// Stretches the picture to exactly width x height without keeping its proportions: 100 x 50 into
// 50 x 50 is scaled by 0.5 across and 1 down. If either side is below 1, both are replaced by the
// source size.
bool resize_image_to_png(const std::wstring& source, const std::wstring& target, int width, int height) {
  if (source.empty() || target.empty()) return false;
  GdkPixbuf* picture = LoadPicture(source);
  if (!picture) return false;
  int sw = gdk_pixbuf_get_width(picture), sh = gdk_pixbuf_get_height(picture);
  if (width < 1 || height < 1) {
    width = sw;
    height = sh;
  }
  bool saved = false;
  if (GdkPixbuf* canvas = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height)) {
    // A new canvas holds undefined pixels, so it is filled before the picture is blended over it;
    // transparent parts of the picture stay transparent.
    gdk_pixbuf_fill(canvas, 0xFFFFFF00u);  // white, fully transparent
    gdk_pixbuf_composite(picture, canvas, 0, 0, width, height, 0, 0, static_cast<double>(width) / sw,
                         static_cast<double>(height) / sh, GDK_INTERP_HYPER, 255);
    saved = SavePng(canvas, target);
    g_object_unref(canvas);
  }
  g_object_unref(picture);
  return saved;
}

// Gives 0 for text that is no date and a negative number for a time in the future. A caller
// testing for age therefore sees unreadable text as brand new.
int64_t seconds_since(const std::string& localTime, time_t now) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (sscanf(localTime.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6) return 0;
  // A date no calendar of ours holds (a year near INT_MIN, month 13) is as old as a date can be.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60)
    return INT64_MAX;
  struct tm tmv {};
  tmv.tm_year = year - 1900;
  tmv.tm_mon = month - 1;
  tmv.tm_mday = day;
  tmv.tm_hour = hour;
  tmv.tm_min = minute;
  tmv.tm_sec = second;
  tmv.tm_isdst = -1;
  time_t then = mktime(&tmv);
  if (then == static_cast<time_t>(-1)) return 0;
  return static_cast<int64_t>(now) - static_cast<int64_t>(then);
}

// Falls back to the modification time where the file system records no birth time, which the
// returned mask tells. A symbolic link is examined itself, not its target. 0 means that the path
// could not be examined.
int64_t file_creation_time(const std::string& path) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec != 0) return sx.stx_btime.tv_sec;
  return sx.stx_mtime.tv_sec;
}

int open_regular_file(const std::string& path) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // Set after close, which may change errno itself, so the caller reliably sees EINVAL for
    // anything but a regular file.
    errno = EINVAL;
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  // The flag was needed only for the open; without it the caller gets an ordinary blocking
  // descriptor.
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int create_regular_file(const std::string& path) {
  // Opened before anything is emptied, and without waiting: a FIFO without a reader answers ENXIO,
  // one with a reader opens and is refused below, a folder answers EISDIR.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    // Brings these two open errors in line with the check below, so FIFOs and folders are reported
    // by the same EINVAL.
    if (errno == ENXIO || errno == EISDIR) errno = EINVAL;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  // Emptying is a separate step, not O_TRUNC in the open, so that it happens only once the target
  // is known to be a regular file.
  if (ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Replaces the content of the file. The old content is gone before the first write, so a failure
// can leave a shortened file behind.
bool write_regular_file(const std::string& path, const std::string& data) {
  const int fd = create_regular_file(path);
  if (fd < 0) return false;
  const char* at = data.data();
  size_t left = data.size();
  while (left > 0) {
    // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
    const ssize_t n = write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too. The
  // descriptor is closed even when data is left over.
  return close(fd) == 0 && left == 0;
}

bool create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The library call returns false for a folder that already exists, so success is judged by the
  // error code and by a folder being there.
  return !ec && std::filesystem::is_directory(path, ec);
}

// A path that does not exist is no error, so removing it twice succeeds both times.
bool remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // removes links themselves, never what they point at
  return !ec;
}


namespace {

// Bytes that cannot be converted are left out and the rest goes on. If the system does not know
// the conversion, the text comes back unchanged.
std::string Iconv(const char* to, const char* from, const std::string& text) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  // A character takes at least one byte on the input side and at most four in either UTF-8 or
  // GB18030, so this buffer is large enough; the unused tail is cut off at the end.
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1)) {
      if (errno != EILSEQ && errno != EINVAL) break;
      // iconv stops with in at the offending byte. Stepping over it is what lets the loop move on;
      // otherwise the same error would repeat forever.
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

// GB18030 contains GBK, so GBK text decodes the same and four-byte characters work as well.
std::string gbk_to_utf8(const char* text) { return text ? Iconv("UTF-8", "GB18030", text) : std::string(); }

void create_uuid_string(char* buffer, int size) {
  // 32 digits, 4 hyphens and the closing zero need 37 characters; a smaller buffer is left
  // untouched.
  if (!buffer || size < 37) return;
  // Random bytes from the system: two ids made in one second never repeat each other.
  unsigned char bytes[32];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    for (auto& b : bytes) b = static_cast<unsigned char>(rand());
  const int groups[] = {8, 4, 4, 4, 12};
  int pos = 0, k = 0;
  for (int g = 0; g < 5; ++g) {
    if (g) buffer[pos++] = '-';
    for (int i = 0; i < groups[g]; ++i) buffer[pos++] = kHexUpper[bytes[k++] & 15];
  }
  buffer[pos] = '\0';
}

// Writes length digits and a closing zero, so the buffer needs length + 1 characters. If the
// random source fails, the result is an empty string and no weaker digits are used.
char* random_hex_string(char* buffer, int length) {
  if (!buffer || length < 0) return buffer;
  // From the system's random source: these digits serve as nonces of signed addresses.
  for (int i = 0; i < length;) {
    unsigned char bytes[64];
    int want = std::min(length - i, static_cast<int>(sizeof bytes));
    ssize_t got = getrandom(bytes, static_cast<size_t>(want), 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      buffer[0] = '\0';
      return buffer;
    }
    // getrandom may deliver less than asked for, so only the bytes received are used. Each gives
    // one digit from its low four bits, which keeps all sixteen digits equally likely.
    for (ssize_t k = 0; k < got; ++k) buffer[i++] = kHexUpper[bytes[k] & 15];
  }
  buffer[length] = '\0';
  return buffer;
}

namespace {
std::atomic<unsigned> g_sequence{0};
std::atomic<int64_t> g_clipboardId{0};
}  // namespace

// The counter is unsigned so that it may wrap without undefined behaviour. 0 is skipped after a
// wrap, and numbers past 2147483647 come out negative.
int next_sequence_id() {
  int v = static_cast<int>(++g_sequence);
  if (v == 0) v = static_cast<int>(++g_sequence);
  return v;
}

int64_t next_clipboard_entry_id() { return ++g_clipboardId; }

// Wall-clock time, which can jump when the system clock is set; not suited to measuring durations.
int64_t current_time_ms() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t epoch_time_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The date comes from start alone, and only hour and minute from end: 2024-03-05 09:30:00 and
// 2024-03-05 11:00:00 give "2024.03.05 09:30-11:00". Null or unreadable fields show as zeros.
std::wstring format_time_range(const char* start, const char* end) {
  int a[6] = {0}, b[6] = {0};
  if (start) sscanf(start, "%d-%d-%d %d:%d:%d", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
  if (end) sscanf(end, "%d-%d-%d %d:%d:%d", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
  // Room for seven numbers of eleven characters (-2147483648) and the six separators: a time text
  // from a reply with fields that long is shown whole, never cut without its end.
  wchar_t buf[128];
  const int n = swprintf(buf, sizeof buf / sizeof buf[0], L"%04d.%02d.%02d %02d:%02d-%02d:%02d", a[0], a[1], a[2],
                         a[3], a[4], b[3], b[4]);
  return n < 0 ? std::wstring() : std::wstring(buf, static_cast<size_t>(n));
}

// Takes the first run of digits and a minus directly before it: "ab-12c3" gives -12. Text without
// digits gives 0.
int parse_first_int(const std::string& text) {
  size_t i = text.find_first_of("0123456789");
  if (i == std::string::npos) return 0;
  bool negative = i > 0 && text[i - 1] == '-';
  int64_t v = 0;
  for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > INT32_MAX) v = INT32_MAX;  // larger numbers stop at the largest int
  }
  return static_cast<int>(negative ? -v : v);
}

// Joins all digits and skips everything else, so "1a2-3" gives 123 and a text without digits gives
// 0.
int64_t parse_digits(const std::string& text) {
  uint64_t v = 0;
  for (unsigned char c : text) {
    if (!isdigit(c)) continue;
    unsigned d = c - '0';
    // Tested before multiplying, because an unsigned overflow would wrap unnoticed; -1 reports a
    // number too large for 64 bits.
    if (v > (UINT64_MAX - d) / 10) return -1;
    v = v * 10 + d;
  }
  return static_cast<int64_t>(v);
}

std::string bytes_to_hex(const unsigned char* data, int length, bool upper) {
  std::string out;
  const char* digits = upper ? kHexUpper : "0123456789abcdef";
  // Null data or a length of 0 or less gives an empty text.
  for (int i = 0; data && i < length; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

std::string sha1_hex(const char* text, bool upper) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::string t = text ? text : "";
  EVP_Digest(t.data(), t.size(), digest, &len, EVP_sha1(), nullptr);
  return bytes_to_hex(digest, static_cast<int>(len), upper);
}

bool is_ipv4_address(const char* text) {
  // Strictly four dotted decimal numbers of 0-255 without leading zeros and nothing else: no
  // octal or hexadecimal parts, no blanks and nothing after them (such a text enters shell
  // commands on the phones). 255.255.255.255 stays refused, as the platform's parser refuses it.
  if (!text) return false;
  int parts = 0;
  const char* p = text;
  for (;;) {
    int value = 0, digits = 0;
    while (*p >= '0' && *p <= '9') {
      // Reached only when another digit follows a single 0, so "0" passes and "01" does not.
      if (digits == 1 && value == 0) return false;  // a leading zero
      value = value * 10 + (*p - '0');
      if (++digits > 3 || value > 255) return false;
      ++p;
    }
    // Catches an empty part, as in "1..2.3", after a final dot or in an empty text.
    if (digits == 0) return false;
    ++parts;
    if (*p == '\0') break;
    if (*p != '.' || parts == 4) return false;
    ++p;
  }
  return parts == 4 && std::strcmp(text, "255.255.255.255") != 0;
}

// Accepts dotted names only: "localhost" fails for its single label, and an IPv4 address fails
// because the last label must be letters. One final dot is allowed, but it counts towards the 253
// characters.
bool is_valid_host_name(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  std::string n = name;
  if (n.back() == '.') n.pop_back();
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (!isalnum(c) && c != '-' && c != '.') return false;
  std::vector<std::string> labels;
  size_t start = 0;
  for (;;) {
    size_t dot = n.find('.', start);
    labels.push_back(n.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 2) return false;
  // An empty label comes from two dots in a row or a dot at the front.
  for (const auto& l : labels)
    if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  const std::string& last = labels.back();
  if (last.size() < 2) return false;
  for (unsigned char c : last)
    if (!isalpha(c)) return false;
  return true;
}

// Meant for whole addresses: separators such as / ? & = stay as they are, so a value containing
// them is not shielded. "a b%" becomes "a+b%25", and other UTF-8 bytes are escaped one by one.
std::string url_encode(const std::string& text) {
  static const std::string kKeep = "!#$&'()*+,-./:;=?@_~";
  std::string out;
  for (unsigned char c : text) {
    if (c == ' ') {
      out.push_back('+');
    } else if (isalnum(c) && c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (kKeep.find(static_cast<char>(c)) != std::string::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 15]);
    }
  }
  return out;
}

// Turns + into a space and %XX into its byte, so "a%20b+c" gives "a b c". A % without two hex
// digits after it is copied unchanged.
std::string url_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Returns what follows the last slash, and an empty text if there is none. Decoding comes first,
// so an escaped %2F also counts as a slash.
std::wstring url_decode_to_wide(const std::string& text) {
  std::wstring w = utf8_to_wide(url_decode(text));
  auto slash = w.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring() : w.substr(slash + 1);
}

// Returns a pointer into text, valid only as long as text is. An empty pattern matches at the
// start.
const char* stristr(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  if (!*pattern) return text;
  for (; *text; ++text) {
    const char *a = text, *b = pattern;
    while (*a && *b && tolower(static_cast<unsigned char>(*a)) == tolower(static_cast<unsigned char>(*b))) ++a, ++b;
    if (!*b) return text;
  }
  return nullptr;
}

const wchar_t* wcsistr(const wchar_t* text, const wchar_t* pattern) {
  if (!text || !pattern) return nullptr;
  if (!*pattern) return text;
  // Only A to Z are folded, so the match does not depend on the locale; accented letters must
  // match exactly.
  auto low = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; };
  for (; *text; ++text) {
    const wchar_t *a = text, *b = pattern;
    while (*a && *b && low(*a) == low(*b)) ++a, ++b;
    if (!*b) return text;
  }
  return nullptr;
}

// Characters outside GBK come out as four-byte GB18030 sequences; malformed UTF-8 bytes are
// dropped by Iconv.
std::string utf8_to_gbk(const std::string& text) { return Iconv("GB18030", "UTF-8", text); }
