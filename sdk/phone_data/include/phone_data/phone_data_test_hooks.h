// Seams for phone_data's own tests.
#pragma once

#include <phone_data/phone_data_export.h>

#include <functional>

namespace phone_data {

// Runs hook with the name of a point the phone data object passes, on the thread that passes it, so
// that a test can hold that thread while it makes a race happen at that moment:
//   "session made"       a stream session's start: the manager has made the session, the object
//                        has not taken it yet;
//   "relay disconnected" a stream session's close notice (connection state 0) has reached the
//                        relay, which has not acted on it yet.
// Empty restores the default (nothing). Process-wide.
PHONE_DATA_EXPORT void SetTestPointHookForTest(std::function<void(const char* point)> hook);

}  // namespace phone_data
