// Text, time and hashing helpers of the desktop client.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::wstring& text);
// UTF-8 to code page 936 (GB18030); characters it cannot hold are dropped.
std::string utf8_to_gbk(const std::string& text);

// Code page 936 (GB18030) to UTF-8, cut at the first zero.
std::string gbk_to_utf8(const char* text);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" of random upper-case hex digits (buffer of at least 37
// bytes); ids made in the same second differ.
void create_uuid_string(char* buffer, int size);
// length random upper-case hex digits and a zero; returns buffer.
char* random_hex_string(char* buffer, int length);
// Process-wide counters: never 0.
int next_sequence_id();
int64_t next_clipboard_entry_id();

int64_t current_time_ms();
int64_t epoch_time_ms();
// "YYYY.MM.DD hh:mm-hh:mm" of two "YYYY-MM-DD hh:mm:ss" texts.
std::wstring format_time_range(const char* start, const char* end);

// The first run of digits, negative when "-" stands right before it; 0 without digits.
int parse_first_int(const std::string& text);
// All digits of the text joined into one number; -1 past 2^64-1; 0 without digits.
int64_t parse_digits(const std::string& text);

std::string bytes_to_hex(const unsigned char* data, int length, bool upper);
std::string sha1_hex(const char* text, bool upper);

bool is_ipv4_address(const char* text);
bool is_valid_host_name(const std::string& name);

std::string url_encode(const std::string& text);
// A "%" without two hex digits after it stays as it is.
std::string url_decode(const std::string& text);
// The decoded text's part after its last "/" as wide text; empty when it has no "/".
std::wstring url_decode_to_wide(const std::string& text);

const char* stristr(const char* text, const char* pattern);
const wchar_t* wcsistr(const wchar_t* text, const wchar_t* pattern);

// MD5 of a text as 32 lower-case hex digits.
std::string md5_hex(const std::string& data);

// "YYYY-MM-DD hh:mm:ss" of a local time.
std::string format_local_time(time_t t);
// The local time "%d-%d-%d %d:%d:%d" (year, month, day, hour, minute, second) in seconds since
// 1970, read with daylight saving off; 0 for a text without all six numbers or a year outside
// 1..9999.
time_t parse_time_text(const char* text);

// A resource file of the program: from the zipped theme when the UI kit reads one (the entry
// folder + name; false when missing or empty), else the disk file "../" + folder + name beside
// the program's folder (name alone when absolute) of 1 to 4,194,304 bytes. out is emptied on
// failure.
bool read_resource_file(const wchar_t* name, std::string& out, std::wstring folder);
// The picture at source saved at target as a 32-bit RGBA PNG; whether the save succeeded. A
// picture with a side over 32767 pixels or more than 64 M pixels in all is refused (false) from
// its declared size, as is it by resize_image_to_png.
bool convert_image_to_png(const std::wstring& source, const std::wstring& target);
// The picture at source scaled into width x height (its own size when either is below 1), over a
// fully transparent white background, saved at target as PNG; false for an empty path, a source
// that cannot be loaded or a failed save.
bool resize_image_to_png(const std::wstring& source, const std::wstring& target, int width, int height);
// Seconds from the local time "YYYY-MM-DD hh:mm:ss" to now; 0 for text that does not parse;
// INT64_MAX (older than any limit) for a date outside years 1-9999 or a field out of its range.
int64_t seconds_since(const std::string& localTime, time_t now = time(nullptr));

// Creation time of a folder or file in seconds since 1970 (birth time where the file system keeps
// one, else its modification time); 0 when it does not exist.
int64_t file_creation_time(const std::string& path);
// A file the user chose, opened for reading: a FIFO or a device never makes the call wait, and
// anything but a regular file (links followed) is refused with -1 and errno EINVAL. The descriptor
// (close-on-exec) then reads as any other; the caller closes it.
int open_regular_file(const std::string& path);
// A file the user chose, opened for writing from its start: created when missing (0666 less the
// umask), emptied only once it is known to be a regular file (links followed). A FIFO or a device
// never makes the call wait, and anything but a regular file is refused with -1 and errno EINVAL,
// left as it was. The descriptor (close-on-exec) then writes as any other; the caller closes it.
int create_regular_file(const std::string& path);
// data as the whole of the file the user chose, opened as create_regular_file opens it; false when
// it cannot be opened, is refused, or a write or the close fails.
bool write_regular_file(const std::string& path, const std::string& data);
// mkdir -p; "already exists" counts as success.
bool create_directories(const std::string& path);
// rm -r without following symbolic links; a missing path counts as success.
bool remove_tree(const std::string& path);
