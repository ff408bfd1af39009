// Device lists: what the synthetic devices list, unique names, format checks and de-duplication,
// classes without devices, and the machine's own V4L2/ALSA sources finding nothing.

#include "capture_test_util.h"
#include "device_list.h"

#include "capture/capture_object.h"
#include "capture/synthetic_devices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace capture;
using capture_test::LogWatch;

namespace {

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// environment and deletes it.
const auto* const g_env = testing::AddGlobalTestEnvironment(new capture_test::LogEnv);

// Fresh lists from the given synthetic devices for every test.
class Devices : public testing::Test {
protected:
  // Swaps in new sources and drops earlier lists, so a test can call it after creating a LogWatch
  // and see the messages of its own listing.
  void Use(const SyntheticDeviceSet& set) {
    detail::ResetDeviceListsForTest(detail::MakeSyntheticCameraSource(set.cameras),
                                    detail::MakeSyntheticMicSource(set.microphones));
  }
  // Leaves no synthetic devices behind for the next test.
  void TearDown() override { detail::ResetDeviceListsForTest(nullptr, nullptr); }

  static std::vector<stCaptureDeviceInfo> List(emMEDIA_TYPE type) {
    // The count and the pointer start with values no listing would give, so the checks below show
    // that the call sets both, even for an empty class.
    unsigned count = 99;
    stCaptureDeviceInfo* list = reinterpret_cast<stCaptureDeviceInfo*>(1);
    EXPECT_EQ(ICacpInterface::GetCaptureDevices(type, count, &list), 0);
    if (count == 0) {
      EXPECT_EQ(list, nullptr);
      return {};
    }
    return std::vector<stCaptureDeviceInfo>(list, list + count);
  }
};

// Without an id the display name is made from the friendly name. Cameras sharing a friendly name
// therefore need ids of their own to be told apart.
SyntheticCamera Camera(const std::string& name, std::vector<SyntheticVideoFormat> formats, const std::string& id = "") {
  return SyntheticCamera{id.empty() ? "cam:" + name : id, name, std::move(formats)};
}

TEST_F(Devices, DefaultSyntheticDevices) {
  Use(DefaultSyntheticDevices());
  auto cameras = List(MEDIA_TYPE_VIDEO);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_STREQ(cameras[0].friendlyName, "Synthetic Camera");
  ASSERT_EQ(cameras[0].paramCount, 10u);
  // Follows the subtype order in DefaultSyntheticDevices. The sizes are the outer loop there, so
  // the kind repeats every five entries and the size changes at index 5.
  const int kinds[] = {CAPTURE_TYPE_YUY2, CAPTURE_TYPE_NV12, CAPTURE_TYPE_RGB24, CAPTURE_TYPE_MJPG, CAPTURE_TYPE_H264};
  for (int i = 0; i < 10; ++i) {
    const stVideoCaptureParam& f = cameras[0].params[i].video;
    EXPECT_EQ(f.capsIndex, i);
    EXPECT_EQ(f.captureType, kinds[i % 5]);
    // 333333 units of 100 ns, cut to whole milliseconds.
    EXPECT_EQ(f.frameInterval, 33);
    EXPECT_EQ(f.width, i < 5 ? 640 : 1280);
    EXPECT_EQ(f.height, i < 5 ? 480 : 720);
  }

  auto mics = List(MEDIA_TYPE_AUDIO);
  ASSERT_EQ(mics.size(), 1u);
  EXPECT_STREQ(mics[0].friendlyName, "Synthetic Microphone");
  ASSERT_EQ(mics[0].paramCount, 6u);
  const stAudioCaptureParam& first = mics[0].params[0].audio;
  EXPECT_EQ(first.channels, 2);
  EXPECT_EQ(first.samplesPerSec, 48000);
  EXPECT_EQ(first.bitsPerSample, 16);
  // 48000 sample frames of 2 channels with 2 bytes each.
  EXPECT_EQ(first.avgBytesPerSec, 192000);
  // The list leaves the buffer length open; the synthetic microphone takes zero as a fiftieth of a
  // second.
  EXPECT_EQ(first.samplesPerBuffer, 0);
  EXPECT_EQ(first.captureType, CAPTURE_TYPE_PCM);
  // The last of three rates by two channel counts, with mono after stereo.
  EXPECT_EQ(mics[0].params[5].audio.samplesPerSec, 16000);
  EXPECT_EQ(mics[0].params[5].audio.channels, 1);
  // Any nonzero type means microphones.
  EXPECT_EQ(List(7).size(), 1u);
}

// Repeated friendly names get a suffix from one counter per class, while first occurrences stay as
// they are and use no number.
TEST_F(Devices, RepeatedNamesGetTheClassCounter) {
  const SyntheticVideoFormat yuy2{640, 480, 333333, MEDIASUBTYPE_YUY2};
  SyntheticDeviceSet set;
  set.cameras = {Camera("USB Camera", {yuy2}, "a"), Camera("USB Camera", {yuy2}, "b"), Camera("Other", {yuy2}, "c"),
                 Camera("USB Camera", {yuy2}, "d"),
                 // the counter is the class's, not the name's; a made name is not compared again
                 Camera("Other", {yuy2}, "e"), Camera("USB Camera_1", {yuy2}, "f")};
  set.microphones = {{"m1", "USB Camera", {{1, 16000, 16, MEDIASUBTYPE_PCM}}},
                     {"m2", "USB Camera", {{1, 16000, 16, MEDIASUBTYPE_PCM}}}};
  Use(set);
  auto cameras = List(MEDIA_TYPE_VIDEO);
  std::vector<std::string> names;
  for (const auto& c : cameras) names.push_back(c.friendlyName);
  // The two repeats of "USB Camera" take 1 and 2, and the repeated "Other" takes 3. The last
  // camera's own name equals the already made "USB Camera_1", so it gets 4 on top.
  EXPECT_EQ(names, (std::vector<std::string>{"USB Camera", "USB Camera_1", "Other", "USB Camera_2", "Other_3",
                                             "USB Camera_1_4"}));
  // Each class counts from 1.
  auto mics = List(MEDIA_TYPE_AUDIO);
  ASSERT_EQ(mics.size(), 2u);
  EXPECT_STREQ(mics[1].friendlyName, "USB Camera_1");

  // Init finds the second camera under its made name.
  auto capture = ICacpInterface::Create(MEDIA_TYPE_VIDEO);
  ASSERT_EQ(capture->Init(MEDIA_TYPE_VIDEO, &cameras[1], &cameras[1].params[0]), 0);
  capture->UnInit();
  // A record whose name was not made by the list does not find the device.
  stCaptureDeviceInfo renamed = cameras[1];
  // The record now has the first camera's friendly name with the second one's display name "b", so
  // no single device matches both.
  std::strcpy(renamed.friendlyName, "USB Camera");
  LogWatch log;
  EXPECT_EQ(capture->Init(MEDIA_TYPE_VIDEO, &renamed, &cameras[1].params[0]), -1);
  EXPECT_TRUE(log.Has("[CAPTURE]No video capture device was detected on your system"));
}

// Seven formats go in and four come out. Entries 1 and 3 repeat earlier ones after conversion and
// entry 4 is of an unknown kind; the survivors keep their original caps indexes 0, 2, 5 and 6,
// because SetFormat counts in the source's own list.
TEST_F(Devices, VideoFormatChecks) {
  SyntheticDeviceSet set;
  set.cameras = {Camera("Cam", {
                                   {640, 480, 333333, MEDIASUBTYPE_YUY2},
                                   {640, 480, 333334, MEDIASUBTYPE_YUY2},  // same in whole milliseconds
                                   {320, -240, 666666, MEDIASUBTYPE_NV12}, // bottom-up
                                   {320, 240, 666666, MEDIASUBTYPE_NV12},  // the same once positive
                                   {640, 480, 333333, SubtypeFromFourcc(0x30323449)}, // 'I420'
                                   {640, 480, 333333, MEDIASUBTYPE_MJPG},
                                   {640, 480, 500000, MEDIASUBTYPE_YUY2},
                               })};
  LogWatch log;
  Use(set);
  auto cameras = List(MEDIA_TYPE_VIDEO);
  ASSERT_EQ(cameras.size(), 1u);
  ASSERT_EQ(cameras[0].paramCount, 4u);
  struct Want {
    int capsIndex, width, height, type;
    int64_t interval;
  } want[] = {{0, 640, 480, CAPTURE_TYPE_YUY2, 33},
              {2, 320, 240, CAPTURE_TYPE_NV12, 66},
              {5, 640, 480, CAPTURE_TYPE_MJPG, 33},
              {6, 640, 480, CAPTURE_TYPE_YUY2, 50}};
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const stVideoCaptureParam& f = cameras[0].params[i].video;
    EXPECT_EQ(f.capsIndex, want[i].capsIndex);
    EXPECT_EQ(f.width, want[i].width);
    EXPECT_EQ(f.height, want[i].height);
    EXPECT_EQ(f.captureType, want[i].type);
    EXPECT_EQ(f.frameInterval, want[i].interval);
  }
  const std::string text = log.Since();
  EXPECT_NE(text.find("[W]"), std::string::npos);
  // The four characters are stored lowest byte first: 'I', '4', '2', '0' are 49, 34, 32, 30 in
  // hex, which reads 30323449 as a number.
  EXPECT_NE(text.find("[CAPTURE]Unknown subtype[{30323449-0000-0010-8000-00AA00389B71}]"), std::string::npos);
  EXPECT_NE(text.find("[CAPTURE][0][640*480][33][1][{32595559-0000-0010-8000-00AA00389B71}]"), std::string::npos);
  EXPECT_NE(text.find("[CAPTURE][camera] name:Cam"), std::string::npos);
}

// Entry 1 repeats entry 0 and entry 2 is not PCM, so the second format offered carries caps index
// 3.
TEST_F(Devices, AudioFormatChecks) {
  SyntheticDeviceSet set;
  set.microphones = {{"m", "Mic",
                      {
                          {2, 48000, 16, MEDIASUBTYPE_PCM},
                          {2, 48000, 16, MEDIASUBTYPE_PCM},               // repeated
                          {2, 48000, 32, SubtypeFromFourcc(0x00000003)}, // float: not offered, no message
                          {1, 44100, 8, MEDIASUBTYPE_PCM},
                      }}};
  LogWatch log;
  Use(set);
  auto mics = List(MEDIA_TYPE_AUDIO);
  ASSERT_EQ(mics.size(), 1u);
  ASSERT_EQ(mics[0].paramCount, 2u);
  EXPECT_EQ(mics[0].params[0].audio.capsIndex, 0);
  EXPECT_EQ(mics[0].params[1].audio.capsIndex, 3);
  // One channel of 8 bits is one byte per sample frame, so bytes per second equal the sample rate.
  EXPECT_EQ(mics[0].params[1].audio.avgBytesPerSec, 44100);
  const std::string text = log.Since();
  // The float format is dropped without a message, unlike an unknown video subtype, which is
  // reported.
  EXPECT_EQ(text.find("{00000003-"), std::string::npos);
  // The 4 after 192000 is the block size in bytes: 2 channels of 16 bits.
  EXPECT_NE(text.find("[CAPTURE]audio param:1|2|48000|192000|4|16|0|{00000001-0000-0010-8000-00AA00389B71}"),
            std::string::npos);
  EXPECT_NE(text.find("[CAPTURE][mic] name:Mic"), std::string::npos);
}

// A device stays in the list even if every format is refused, with a zero count and a null params
// pointer, so callers must check paramCount before using params[0].
TEST_F(Devices, DeviceWithoutUsableFormatsIsListedEmpty) {
  SyntheticDeviceSet set;
  set.cameras = {Camera("Odd", {{640, 480, 333333, SubtypeFromFourcc(0x56595559)}})}; // 'YUYV' is not a kind
  Use(set);
  auto cameras = List(MEDIA_TYPE_VIDEO);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].paramCount, 0u);
  EXPECT_EQ(cameras[0].params, nullptr);
}

TEST_F(Devices, ClassWithoutDevicesAndASecondCall) {
  SyntheticDeviceSet set;
  set.cameras = {Camera("Cam", {{640, 480, 333333, MEDIASUBTYPE_YUY2}})};
  LogWatch log;
  Use(set);
  EXPECT_TRUE(List(MEDIA_TYPE_AUDIO).empty());
  // The 1 in brackets is what the source's List answers when it has no devices.
  EXPECT_TRUE(log.Has("[CAPTURE]CreateClassEnumerator for[mic] failed[1]"));
  EXPECT_FALSE(log.Has("for[camera]"));

  unsigned count1 = 0, count2 = 0;
  stCaptureDeviceInfo *list1 = nullptr, *list2 = nullptr;
  ICacpInterface::GetCaptureDevices(MEDIA_TYPE_VIDEO, count1, &list1);
  // A new watch, so the messages of the first listing do not count in the last check.
  LogWatch again;
  ICacpInterface::GetCaptureDevices(MEDIA_TYPE_VIDEO, count2, &list2);
  EXPECT_EQ(count1, 1u);
  EXPECT_EQ(count2, 1u);
  // The same pointers, not just equal contents: a second call hands out the list already made.
  EXPECT_EQ(list1, list2);
  EXPECT_EQ(list1->params, list2->params);
  EXPECT_EQ(again.Since().find("[CAPTURE]"), std::string::npos); // nothing listed again
}

TEST_F(Devices, SyntheticChoiceOnlyBeforeTheFirstListing) {
  // After a reset with null sources, a choice of synthetic devices is accepted again.
  detail::ResetDeviceListsForTest(nullptr, nullptr);
  ASSERT_EQ(UseSyntheticDevices(DefaultSyntheticDevices()), 0);
  EXPECT_EQ(List(MEDIA_TYPE_VIDEO).size(), 1u);
  // The refused empty set must not take effect either, so the listing below still has its one
  // camera.
  EXPECT_EQ(UseSyntheticDevices(SyntheticDeviceSet{}), -1);
  EXPECT_EQ(List(MEDIA_TYPE_VIDEO).size(), 1u);
}

// Both names are longer than their fields, 300 and 280 bytes, and keep 255.
TEST_F(Devices, NamesAreCutTo255Bytes) {
  const std::string longName(300, 'n');
  SyntheticDeviceSet set;
  set.cameras = {Camera(longName, {{640, 480, 333333, MEDIASUBTYPE_YUY2}}, std::string(280, 'd'))};
  Use(set);
  auto cameras = List(MEDIA_TYPE_VIDEO);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(std::string(cameras[0].friendlyName), longName.substr(0, 255));
  EXPECT_EQ(std::strlen(cameras[0].displayName), 255u);
  auto capture = ICacpInterface::Create(MEDIA_TYPE_VIDEO);
  // The synthetic source compares whole display names, so the 255 bytes in the record would not
  // match its 280. Init has to find the device all the same.
  EXPECT_EQ(capture->Init(MEDIA_TYPE_VIDEO, &cameras[0], &cameras[0].params[0]), 0);
  capture->UnInit();
}

// The machine's own sources: a device folder without capture nodes (a plain file named like one
// included) gives empty lists, not an error.
TEST_F(Devices, MachineSourcesFindingNothingGiveEmptyLists) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  auto folder = std::filesystem::temp_directory_path() / ("capture_dev_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // Passes the name check, but a plain file does not answer the capability query, so the node is
  // not listed. "videoX" below already fails the name check.
  std::ofstream(folder / "video0") << "not a device";
  std::ofstream(folder / "videoX") << "not a node name";
  detail::ResetDeviceListsForTest(detail::MakeV4l2Source(folder.string()), detail::MakeAlsaSource());
  LogWatch log;
  EXPECT_TRUE(List(MEDIA_TYPE_VIDEO).empty());
  EXPECT_TRUE(log.Has("[CAPTURE]CreateClassEnumerator for[camera] failed[1]"));
  // ALSA: this machine may have sound cards; where it has none the list is empty.
  auto mics = List(MEDIA_TYPE_AUDIO);
  std::stringstream cards;
  cards << std::ifstream("/proc/asound/cards").rdbuf();
  // Without the file nothing is read into cards, so its absence is tested separately. Machines
  // with sound cards skip the checks below, as their list may hold anything.
  if (!std::filesystem::exists("/proc/asound/cards") || cards.str().find("no soundcards") != std::string::npos) {
    EXPECT_TRUE(mics.empty());
    EXPECT_TRUE(log.Has("[CAPTURE]CreateClassEnumerator for[mic] failed[1]"));
  }
  std::filesystem::remove_all(folder);

  // This machine's own /dev, where it has no video nodes.
  bool nodes = false;
  // Looks at the prefix only, which is wider than the source's own digits rule: a doubtful name
  // skips the check rather than failing it.
  for (const auto& entry : std::filesystem::directory_iterator("/dev"))
    nodes = nodes || entry.path().filename().string().rfind("video", 0) == 0;
  if (!nodes) {
    detail::ResetDeviceListsForTest(detail::MakeV4l2Source("/dev"), detail::MakeAlsaSource());
    EXPECT_TRUE(List(MEDIA_TYPE_VIDEO).empty());
  }

  // Init then has nothing to open.
  auto capture = ICacpInterface::Create(MEDIA_TYPE_AUDIO);
  stAudioCaptureParam format{2, 48000, 16, 960, CAPTURE_TYPE_PCM, MEDIASUBTYPE_PCM, 0, 192000};
  stCaptureDeviceInfo none{};
  // The expected message names video, the type passed to Init, though the object was created for
  // audio.
  EXPECT_EQ(capture->Init(MEDIA_TYPE_VIDEO, &none, &format), -1);
  EXPECT_TRUE(log.Has("[CAPTURE]Do not have [video] capture device"));
}

// The printed form has braces and upper-case hex digits. The last check shows that a GUID built
// from the four characters 'YUY2' is recognised just like the named constant.
TEST(GuidText, RegistryForm) {
  EXPECT_EQ(detail::GuidString(MEDIASUBTYPE_YUY2), "{32595559-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(detail::GuidString(MEDIASUBTYPE_RGB24), "{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
  EXPECT_EQ(detail::CaptureTypeOf(MEDIASUBTYPE_H264), CAPTURE_TYPE_H264);
  EXPECT_EQ(detail::CaptureTypeOf(SubtypeFromFourcc(0x32595559)), CAPTURE_TYPE_YUY2);
}

} // namespace
