/*
 * Checks the Device record by itself, with no FleetControl or bridge behind it. The JSON text is
 * parsed back, so the checks rest on member values and types, and a member added to toJson breaks
 * the count of six. The state marks are then applied in turn to show that connected and pending
 * are separate flags.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include "fake_bridge.h"

using namespace fleet_test;

TEST(DeviceRecord, FreshDeviceJsonHasSixMembersAndIsIndented) {
  Device d(phone("P1", 640, 1136));
  const std::string text = d.toJson();
  EXPECT_NE(text.find("\n  \""), std::string::npos) << text;  // two-blank indentation
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string err;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  ASSERT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << err;
  EXPECT_EQ(v.size(), 6u);
  EXPECT_EQ(v["padCode"].asString(), "P1");
  EXPECT_EQ(v["sessionId"].asString(), "s-P1");
  EXPECT_EQ(v["masterWidth"].asInt(), 640);
  EXPECT_EQ(v["masterHeight"].asInt(), 1136);
  EXPECT_EQ(v["connCtrlType"].asInt(), 0);
  EXPECT_TRUE(v["connected"].isBool());
  EXPECT_FALSE(v["connected"].asBool());
}

TEST(DeviceRecord, StateMarksKeepPendingAndStampTime) {
  Device d(phone("P1"));
  const auto born = d.lastStateChange();
  d.markReconnectPending();
  EXPECT_EQ(d.lastStateChange(), born);  // pending is not stamped
  d.markConnected();
  EXPECT_TRUE(d.isConnected());
  EXPECT_TRUE(d.isReconnectPending());  // connected does not clear pending
  // Greater or equal, because two clock readings this close together may be the same.
  EXPECT_GE(d.lastStateChange(), born);
  d.markDisconnected();
  EXPECT_FALSE(d.isConnected());
  EXPECT_TRUE(d.isReconnectPending());
  Device copy = d;
  EXPECT_TRUE(copy.isReconnectPending());
  EXPECT_EQ(copy.padCode, "P1");
}
