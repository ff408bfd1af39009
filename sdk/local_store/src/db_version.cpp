/*
 * Parses three-part version texts and orders them. The comparison sends both texts through the
 * parser first and reports unparsable input apart from the ordering results.
 */
#include "db_version.h"

#include <stdexcept>
#include <vector>

namespace local_store {

namespace {

bool ReadInt(const std::string& token, int& out) {
    try {
        out = std::stoi(token);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    } catch (const std::out_of_range&) {
        return false;
    }
}

}  // namespace

bool VersionSplit(const std::string& text, DbVersion& out) {
    // Every "." separates, so "1.26.0." has four parts and fails.
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '.') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.size() != 3) {
        return false;
    }
    DbVersion v;
    if (!ReadInt(parts[0], v.major) || !ReadInt(parts[1], v.minor) || !ReadInt(parts[2], v.patch)) {
        return false;
    }
    // Assigned only after all three parts have been read, so a failed call leaves the caller's
    // value untouched.
    out = v;
    return true;
}

int VersionCompareTexts(const std::string& a, const std::string& b) {
    DbVersion va, vb;
    if (!VersionSplit(a, va) || !VersionSplit(b, vb)) {
        return -1;
    }
    const int left[] = {va.major, va.minor, va.patch};
    const int right[] = {vb.major, vb.minor, vb.patch};
    for (int i = 0; i < 3; ++i) {
        if (left[i] != right[i]) {
            // The first differing part decides: 1.20.3 against 1.26.0 stops at 20 < 26 and gives
            // 1, whatever the patch numbers are.
            return left[i] < right[i] ? 1 : 2;
        }
    }
    return 0;
}

}  // namespace local_store
