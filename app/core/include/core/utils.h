// Text, time and hashing helpers of the desktop client.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::wstring& text);
// UTF-8 to code page 936 (GB18030); characters it cannot hold are dropped.
std::string utf8_to_gbk(const std::string& text);

// MD5 of a text as 32 lower-case hex digits.
std::string md5_hex(const std::string& data);

// "YYYY-MM-DD hh:mm:ss" of a local time.
std::string format_local_time(time_t t);
// Seconds from the local time "YYYY-MM-DD hh:mm:ss" to now; 0 for text that does not parse.
int64_t seconds_since(const std::string& localTime, time_t now = time(nullptr));

// Creation time of a folder or file in seconds since 1970 (birth time where the file system keeps
// one, else its modification time); 0 when it does not exist.
int64_t file_creation_time(const std::string& path);
// mkdir -p; "already exists" counts as success.
bool create_directories(const std::string& path);
// rm -r without following symbolic links; a missing path counts as success.
bool remove_tree(const std::string& path);
