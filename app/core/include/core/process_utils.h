// Tools run as child processes, the package-dump tool's badging lines, the virtual-key table,
// QR-code pictures and small text helpers of the desktop client.
#pragma once

#include <string>
#include <vector>

// Runs program (an absolute path) with args (no shell), stdout and stderr captured; empty text
// when it cannot be started.
std::string run_process_output(const std::string& program, const std::vector<std::string>& args);
// The same with limits: the program is killed after timeoutMs, and at most maxBytes of its output
// are kept (the rest is read and dropped, so it never blocks on a full pipe). *finished tells
// whether it ended by itself within the time.
std::string run_process_output_limited(const std::string& program, const std::vector<std::string>& args,
                                       int timeoutMs, size_t maxBytes, bool* finished = nullptr);
// "dump badging <apk>" through the package-dump tool found by absolute path ("" when none is
// installed), at most 10 s and 1 MiB of output.
std::string run_package_dump(const std::string& apkPath);
std::string package_dump_tool();
// Another package-dump tool (absolute path; empty: the system's again). Tests.
void set_package_dump_tool(const std::string& path);
// One value of the badging text, e.g. ("package", "name"), ("application:", "label=").
std::string get_badging_value(const std::string& text, const std::string& key, const std::string& subkey);

// Android key code of a Windows virtual key; -1 for keys without one.
int android_key_code(int virtualKey);

// The text as a QR code in a 24-bit BMP, 8 x 8 pixels per module, stored the right way up.
bool save_qrcode_bmp(const std::string& text, const std::string& path, bool highCorrection);

// "YYYY/MM/DD hh:mm:ss" of the local time, or without time "YYYYMMDD" of the UTC date.
std::string current_date_text(bool withTime);
// Remaining-time texts: "1天2时3分", "2时5分", "2时5秒", "3分7秒", "45秒" ...
std::wstring duration_text(int seconds);
// The same with two-digit numbers: "1天01时01分", "02时05分", "03分", "03分00秒", "59秒" ...
std::wstring duration_text_padded(int seconds);
// format filled with seconds / 3600 and (seconds mod 3600) / 60.
std::wstring format_hours_minutes(const std::wstring& format, int seconds);

// Opens a web address (http or https) or an existing document or folder (absolute path, or a
// file: address) with the desktop's opener, run by absolute path with an argument vector; other
// schemes, relative paths, missing files, program files and desktop entries are refused. True
// when the opener was started. What the opener prints goes to "opener.log" in the log folder.
bool open_with_shell(const std::wstring& target);
// The same with a given opener program (absolute path); what it prints is appended to outputLog
// (not followed when it is a link), or dropped when that is empty or cannot be opened.
bool open_with_opener(const std::string& opener, const std::wstring& target, const std::string& outputLog = "");

bool split_string(const std::string& text, const std::string& delimiters, std::vector<std::string>& out);
void trim_chars(std::string& text, const std::string& leading, const std::string& trailing);
std::string substring_after_last_of(const std::string& text, const std::string& chars);
