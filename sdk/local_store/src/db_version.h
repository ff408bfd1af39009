// Schema version texts "major.minor.patch" and their comparison.
#pragma once

#include <string>

namespace local_store {

// The schema version this library writes.
constexpr const char* kDbVersion = "1.26.0";

struct DbVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// Splits text at "." into exactly three parts, each read as a decimal int in the way of
// std::stoi (leading white space and a sign allowed, reading stops at the first non-digit).
// false when there are not exactly three parts or a part does not begin with an int.
bool VersionSplit(const std::string& text, DbVersion& out);

// 1 when a is older than b, 2 when a is newer, 0 when equal, -1 when either does not split.
int VersionCompareTexts(const std::string& a, const std::string& b);

}  // namespace local_store
