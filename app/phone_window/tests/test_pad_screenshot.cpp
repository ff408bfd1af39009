// The phone window's screenshot chain: request bodies per phone kind and file names, and the chain
// end to end against the stand-in service's screenshot routes over HTTPS on loopback (request and
// poll on the misc thread, the wait on the timer thread, the download on the HTTP thread).
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/config_manager.h"
#include "core/data_records.h"
#include "core/main_thread.h"
#include "core_env.h"
#include "nbase/thread_manager.h"
#include "phone_window/pad_screenshot.h"

using core_test::CoreEnv;

namespace {

// Exercises the screenshot helpers as plain functions, then runs PadScreenshot through its
// replaceable Services. The fixture starts from the default services and swaps the folder, clock
// and folder opener; the last two tests stub the steps by hand. Its callbacks record finished
// downloads and folder openings from other threads under one mutex, and the tests wait on its
// condition variable. The service side is shared through CoreEnv, so a test sets its switches
// before reqDeviceImg() and compares request counts with a number read beforehand.
auto* const g_env = ::testing::AddGlobalTestEnvironment(new CoreEnv(true));

// An empty indentation makes the writer put everything on one line without spaces. Json::Value
// keeps object members sorted by key, so the expected strings list theirs alphabetically, not in
// the order the code sets them.
std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

TEST(ScreenshotParts, BodiesPerPhoneKind) {
  struct Case {
    int type;
    const char* body;
  } cases[] = {
      {1, R"({"instanceCodes":["AC1"],"quality":1})"},
      {2, R"({"instanceCodes":["AC1"],"pictureQuality":100,"quality":0})"},
      {4, R"({"instanceCodes":["AC1"],"quality":100})"},
      {8, R"({"fullQuality":100,"instanceCodes":["AC1"],"quality":0,"scale":5})"},
      {16, R"({"instanceCodes":["AC1"],"quality":0})"},
  };
  // Streaming the type names the failing row, since all kinds share this one check.
  for (const Case& c : cases) EXPECT_EQ(Compact(pad_shot::request_body("AC1", c.type)), c.body) << c.type;
  EXPECT_EQ(Compact(pad_shot::info_body("AC1", "t-9")), R"({"instanceCode":"AC1","taskId":"t-9"})");
}

TEST(ScreenshotParts, NamesRepliesAndAddresses) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 125, 2 and 2 give 2 March 2025. The other
  // fields are padded to two digits: 20250302, then 090503, then the bare millisecond 7.
  t.tm_year = 125;
  t.tm_mon = 2;
  t.tm_mday = 2;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ(pad_shot::file_stamp(t, 7), "202503020905037");  // the millisecond is not padded
  EXPECT_EQ(pad_shot::file_stamp(t, 999), "20250302090503999");
  Json::Value reply;
  Json::Reader().parse(R"({"data":[{"instanceCode":"A","taskId":"t","url":"u"}]})", reply);
  EXPECT_EQ(pad_shot::read_reply(reply).url, "u");
  // An empty data array must read as empty fields rather than fail, and below a url of the wrong
  // JSON type (the number 5) must read as no url, not as the text "5".
  Json::Reader().parse(R"({"data":[]})", reply);
  EXPECT_EQ(pad_shot::read_reply(reply).taskId, "");
  Json::Reader().parse(R"({"data":[{"url":5}]})", reply);
  EXPECT_EQ(pad_shot::read_reply(reply).url, "");
  for (const char* ok : {"https://h/x.png", "http://h/x.png", "HTTPS://H/X"}) EXPECT_TRUE(pad_shot::fetchable(ok)) << ok;
  for (const char* bad : {"file:///etc/passwd", "ftp://h/x", "", "/tmp/x.png", "httpx://h", "data:image/png,"})
    EXPECT_FALSE(pad_shot::fetchable(bad)) << bad;
}

// A chain with the program's services but a folder of its own, a fixed clock and a folder opener
// that only counts.
class ScreenshotChain : public ::testing::Test {
 protected:
  void SetUp() override {
    CoreEnv::Get()->face().ClearFaults();
    folder = CoreEnv::Get()->root() + "/shots-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A folder left by an earlier run would break the tests that compare the exact file list. It
    // is not created again here.
    std::filesystem::remove_all(folder);
    for (auto* t : {&ui_, &timer_, &misc_, &http_}) t->Start();
  }
  void TearDown() override {
    // The threads must stop here and not in their destructors: mutex_, cv_ and the two lists are
    // declared after them, so they are destroyed first, while the callbacks still use them.
    for (auto* t : {&misc_, &timer_, &http_, &ui_}) t->Stop();
    // The switches live in the shared service, so they go back to their defaults for the next
    // test; the first chain test sets none and relies on that.
    CoreEnv::Get()->face().SetScreenshotSwitches({});
  }
  PadScreenshot::Services Services() {
    PadScreenshot::Services s = PadScreenshot::DefaultServices();
    s.folder = folder;
    s.now = [](std::tm* t, int* ms) {
      *t = std::tm{};
      t->tm_year = 125;
      t->tm_mon = 2;
      t->tm_mday = 2;
      t->tm_hour = 9;
      t->tm_min = 5;
      t->tm_sec = 3;
      *ms = 7;
    };
    // The capture copies the original download before the assignment replaces it, so the wrapper
    // calls the real one and not itself.
    s.download = [this, orig = s.download](const std::string& url, const std::string& path,
                                           std::function<void(bool)> done) {
      orig(url, path, [this, done](bool ok) {
        // The chain's own handler runs before the result is recorded, so once WaitDownloads()
        // returns, that handler has returned too. It runs outside the lock because a handler that
        // opened the folder on this thread would lock mutex_ a second time.
        done(ok);
        std::lock_guard<std::mutex> hold(mutex_);
        downloads_.push_back(ok);
        cv_.notify_all();
      });
    };
    s.openFolder = [this](const std::string& f) {
      std::lock_guard<std::mutex> hold(mutex_);
      opened_.push_back(f);
      cv_.notify_all();
    };
    return s;
  }
  bool WaitOpened(size_t n, int ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate is checked before waiting, so an opening that came earlier still counts. The
    // result is false if fewer than n came within ms.
    return cv_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return opened_.size() >= n; });
  }
  bool WaitDownloads(size_t n, int ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return downloads_.size() >= n; });
  }
  size_t Opened() {
    std::lock_guard<std::mutex> hold(mutex_);
    return opened_.size();
  }
  std::shared_ptr<PadInfo> Pad(int type) {
    auto pad = std::make_shared<PadInfo>();
    pad->instanceCode = "AC00001";
    pad->supplierType = type;
    return pad;
  }
  static std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. The sort below is needed because directory order is unspecified.
    for (auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The route constants lack the "/api" prefix. The count runs on across tests, so callers take
  // differences.
  static uint64_t Count(const char* path) { return CoreEnv::Get()->face().Count(std::string("/api") + path); }
  // Waits until the given thread has run a task posted now, and so the tasks queued before it.
  // Calling it from that same thread would block for good.
  void Drain(int thread) {
    std::promise<void> done;
    ASSERT_TRUE(nbase::ThreadManager::PostTask(thread, [&] { done.set_value(); }));
    done.get_future().wait();
  }

  std::string folder;
  MiscThread ui_{THREAD_UI, "MainThread"};
  MiscThread timer_{THREAD_TIMER, "timer thread"};
  MiscThread misc_{THREAD_MISC, "misc thread"};
  MiscThread http_{THREAD_HTTP, "http thread"};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> opened_;
  std::vector<bool> downloads_;
};

TEST_F(ScreenshotChain, APictureReadyAtOnceIsSavedAsPngAndTheFolderOpens) {
  const uint64_t before = Count(pad_shot::kShotPath);
  auto shot = std::make_shared<PadScreenshot>(Pad(1), Services());
  shot->reqDeviceImg();
  ASSERT_TRUE(WaitOpened(1, 15000));
  EXPECT_EQ(opened_[0], folder);
  EXPECT_EQ(Files(folder), (std::vector<std::string>{"202503020905037.png"}));
  std::ifstream in(folder + "/202503020905037.png", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // A PNG file starts with one non-text byte followed by the letters PNG, hence offset 1.
  EXPECT_EQ(bytes.str().substr(1, 3), "PNG");
  EXPECT_EQ(Count(pad_shot::kShotPath) - before, 1u);
  auto seen = CoreEnv::Get()->face().Received(std::string("/api") + pad_shot::kShotPath);
  ASSERT_FALSE(seen.empty());
  Json::Value body;
  Json::Reader().parse(seen.back().body, body);
  EXPECT_EQ(body["quality"].asInt(), 1);
  EXPECT_EQ(body["instanceCodes"][0].asString(), "AC00001");
}

TEST_F(ScreenshotChain, APictureReadyAfterThePollIsConvertedAndItsDownloadFileRemoved) {
  sim::AppScreenshotSwitches sw;
  sw.url = sim::AppScreenshotSwitches::Url::kAfter;
  sw.afterMs = 500;
  CoreEnv::Get()->face().SetScreenshotSwitches(sw);
  const uint64_t polls = Count(pad_shot::kInfoPath);
  auto shot = std::make_shared<PadScreenshot>(Pad(16), Services());
  const auto t0 = std::chrono::steady_clock::now();
  shot->reqDeviceImg();
  ASSERT_TRUE(WaitOpened(1, 20000));
  // The picture is ready after 500 ms, yet the folder may not open before 1900 ms: the time
  // measured is the chain's pause before its poll, not the picture's delay.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
  EXPECT_EQ(Count(pad_shot::kInfoPath) - polls, 1u);
  // The download went to a .tmp path, and the list below holds just the .png, so the conversion
  // wrote the one and the other was removed.
  EXPECT_EQ(shot->lastTarget(), folder + "/202503020905037.tmp");
  EXPECT_EQ(Files(folder), (std::vector<std::string>{"202503020905037.png"}));
}

TEST_F(ScreenshotChain, AFailedDownloadNeitherConvertsNorOpensTheFolder) {
  sim::AppScreenshotSwitches sw;
  sw.missing = true;  // the picture's address answers 404
  CoreEnv::Get()->face().SetScreenshotSwitches(sw);
  std::atomic<int> converted{0};
  PadScreenshot::Services s = Services();
  // Returns true so that a conversion called by mistake would look successful and let the chain go
  // on, instead of hiding the mistake behind a second failure.
  s.convert = [&](const std::string&, const std::string&) {
    ++converted;
    return true;
  };
  auto shot = std::make_shared<PadScreenshot>(Pad(4), s);
  shot->reqDeviceImg();
  ASSERT_TRUE(WaitDownloads(1, 15000));
  EXPECT_FALSE(downloads_[0]);
  EXPECT_EQ(Opened(), 0u);
  EXPECT_EQ(converted.load(), 0);
  EXPECT_TRUE(Files(folder).empty());
}

TEST_F(ScreenshotChain, ATaskWithoutAPictureAfterThePollEndsSilently) {
  sim::AppScreenshotSwitches sw;
  sw.url = sim::AppScreenshotSwitches::Url::kNever;
  CoreEnv::Get()->face().SetScreenshotSwitches(sw);
  const uint64_t polls = Count(pad_shot::kInfoPath);
  auto shot = std::make_shared<PadScreenshot>(Pad(2), Services());
  shot->reqDeviceImg();
  // Waits up to 5 s (100 times 50 ms) for the first poll to reach the service.
  for (int i = 0; i < 100 && Count(pad_shot::kInfoPath) == polls; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // no second poll comes
  Drain(THREAD_MISC);
  EXPECT_EQ(Count(pad_shot::kInfoPath) - polls, 1u);
  EXPECT_EQ(Opened(), 0u);
  EXPECT_TRUE(shot->lastTarget().empty());
}

TEST_F(ScreenshotChain, AWindowClosedBeforeThePollDropsTheChain) {
  sim::AppScreenshotSwitches sw;
  sw.url = sim::AppScreenshotSwitches::Url::kAfter;
  sw.afterMs = 100;
  CoreEnv::Get()->face().SetScreenshotSwitches(sw);
  const uint64_t shots = Count(pad_shot::kShotPath), polls = Count(pad_shot::kInfoPath);
  {
    auto shot = std::make_shared<PadScreenshot>(Pad(1), Services());
    shot->reqDeviceImg();
    for (int i = 0; i < 100 && Count(pad_shot::kShotPath) == shots; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Drain(THREAD_MISC);  // the first reply has been handled: the poll waits on the timer thread
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // The timer thread is drained before the misc thread, since a late timer task could still post a
  // poll there; the other order could miss it.
  Drain(THREAD_TIMER);
  Drain(THREAD_MISC);
  EXPECT_EQ(Count(pad_shot::kInfoPath) - polls, 0u);
  EXPECT_EQ(Opened(), 0u);
}

// An address that is not http(s) (here a local file) is never fetched, whatever the reply says.
TEST(ScreenshotParts, OnlyHttpAddressesAreDownloaded) {
  PadScreenshot::Services s;
  int downloads = 0;
  s.request = [](const std::string&, const Json::Value&, std::function<void(const Json::Value&)> onReply) {
    Json::Value reply;
    Json::Reader().parse(R"({"code":200,"data":[{"taskId":"t","url":"file:///etc/passwd"}]})", reply);
    onReply(reply);
  };
  // Request and wait both call back at once on this thread, so the whole chain is over when
  // reqDeviceImg() returns and a plain int can count the downloads.
  s.later = [](int, std::function<void()> fn) { fn(); };
  s.download = [&](const std::string&, const std::string&, std::function<void(bool)>) { ++downloads; };
  s.now = [](std::tm* t, int* ms) {
    *t = std::tm{};
    *ms = 0;
  };
  auto pad = std::make_shared<PadInfo>();
  pad->instanceCode = "A";
  auto shot = std::make_shared<PadScreenshot>(pad, s);
  shot->reqDeviceImg();
  EXPECT_EQ(downloads, 0);
  EXPECT_TRUE(shot->lastTarget().empty());
}

// The window closes (lets go of the tool) while a reply is being handled on the request thread: the
// tool stays until that step returns, and the step finishes on it (here it starts the download).
TEST(ScreenshotParts, AWindowClosedWhileAReplyIsHandledKeepsTheToolUntilTheStepReturns) {
  // Reports the end of its owner. The clock callback holds it through a shared_ptr, because
  // std::function needs a copyable callable and all copies must share one sentinel.
  struct Sentinel {
    explicit Sentinel(std::atomic<bool>* g) : gone(g) {}
    ~Sentinel() { *gone = true; }
    std::atomic<bool>* gone;
  };
  std::atomic<bool> toolGone{false};
  std::mutex m;
  std::condition_variable cv;
  bool inStep = false, closed = false;
  std::atomic<int> downloads{0};
  std::thread replier;

  PadScreenshot::Services s;
  s.request = [&](const std::string&, const Json::Value&, std::function<void(const Json::Value&)> onReply) {
    // Replying from another thread lets reqDeviceImg() return while the reply is still being
    // handled. The callback is captured by value because the parameter ends with this call.
    replier = std::thread([onReply] {
      Json::Value reply;
      Json::Reader().parse(R"({"code":200,"data":[{"taskId":"t","url":"https://h/x.png"}]})", reply);
      onReply(reply);
    });
  };
  // The step's clock reading is where the reply is held while the window closes.
  s.now = [&, keep = std::make_shared<Sentinel>(&toolGone)](std::tm* t, int* ms) {
    *t = std::tm{};
    *ms = 0;
    std::unique_lock<std::mutex> hold(m);
    inStep = true;
    cv.notify_all();
    // The wait releases m, so the test thread can take it to see inStep and later set closed.
    cv.wait(hold, [&] { return closed; });
  };
  s.download = [&](const std::string&, const std::string&, std::function<void(bool)>) { ++downloads; };
  s.folder = ::testing::TempDir() + "shots-held";
  auto pad = std::make_shared<PadInfo>();
  pad->instanceCode = "A";
  auto shot = std::make_shared<PadScreenshot>(pad, s);
  s = PadScreenshot::Services();  // the tool holds the only copy of the services (and the sentinel)
  shot->reqDeviceImg();
  {
    std::unique_lock<std::mutex> hold(m);
    ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(10), [&] { return inStep; }));
  }
  // From here the test holds no reference, so the running step has to keep the tool alive itself.
  shot.reset();  // the window closes
  EXPECT_FALSE(toolGone) << "the tool went while its reply was being handled";
  {
    std::lock_guard<std::mutex> hold(m);
    closed = true;
  }
  cv.notify_all();
  // After the join the thread's copy of the reply callback is gone as well, so a toolGone still
  // false below would mean something else kept the tool.
  replier.join();
  EXPECT_EQ(downloads.load(), 1);
  EXPECT_TRUE(toolGone) << "the tool stays no longer than the step";
}

}  // namespace
