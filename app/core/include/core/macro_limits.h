// The largest macro a ".plan" file carries from one installation to another: the file's size, and
// the commands of one recording ("延时" steps included). The phone window records no more, export
// writes no more and import takes no more, and the script engine's memory is sized for recordings
// of this length.
#pragma once

#include <cstddef>

inline constexpr size_t kMacroPlanFileMaxBytes = size_t{8} << 20;
inline constexpr int kMacroRecordMaxCommands = 100000;
// What one recording's text may take inside a plan file (written there as a JSON string), so that a
// plan of one step with it stays under the file's size.
inline constexpr size_t kMacroRecordMaxFileBytes = kMacroPlanFileMaxBytes - (size_t{64} << 10);
