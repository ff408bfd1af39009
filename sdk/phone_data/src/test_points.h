// The points of phone_data_test_hooks.h, as the object passes them.
#pragma once

namespace phone_data {

// Runs the test's hook, when one is set, with the point's name.
void TestPoint(const char* point);

}  // namespace phone_data
