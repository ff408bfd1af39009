#include <gtest/gtest.h>
TEST(MacroRecordsPlaceholder, Builds) {}
