// Tools run as child processes, the package-dump tool's badging lines, the virtual-key table,
// QR-code pictures and small text helpers of the desktop client.
#pragma once

#include <string>
#include <vector>

// Runs program (an absolute path) with args (no shell), stdout and stderr captured; empty text
// when it cannot be started.
std::string run_process_output(const std::string& program, const std::vector<std::string>& args);
// "dump badging <apk>" through the package-dump tool found by absolute path ("" when none is
// installed).
std::string run_package_dump(const std::string& apkPath);
std::string package_dump_tool();
// One value of the badging text, e.g. ("package", "name"), ("application:", "label=").
std::string get_badging_value(const std::string& text, const std::string& key, const std::string& subkey);

// Android key code of a Windows virtual key; -1 for keys without one.
int android_key_code(int virtualKey);

// The text as a QR code in a 24-bit BMP, 8 x 8 pixels per module, stored the right way up.
bool save_qrcode_bmp(const std::string& text, const std::string& path, bool highCorrection);

bool split_string(const std::string& text, const std::string& delimiters, std::vector<std::string>& out);
void trim_chars(std::string& text, const std::string& leading, const std::string& trailing);
std::string substring_after_last_of(const std::string& text, const std::string& chars);
