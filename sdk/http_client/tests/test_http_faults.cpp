// Failures of the libraries under a frame, made on purpose: this program puts its own
// curl_share_setopt and pthread_create in front of the real ones and fails them on request.
// It also puts its own pthread_setname_np and pthread_join there, to hold a new loop thread
// before its loop runs until the thread is joined.
#include <dlfcn.h>
#include <pthread.h>

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "base/base_log_interface.h"
#include "test_helpers.h"

namespace {

std::atomic<int> g_failShareOption{-1};  // a CURLSHoption to refuse, or -1
std::atomic<bool> g_failThreads{false};

// The hold of a loop thread ("Http") between its naming and its loop, armed by a test.
std::mutex g_holdMutex;
std::condition_variable g_holdCond;
bool g_holdArmed = false;     // guarded by g_holdMutex
bool g_holding = false;       // guarded by g_holdMutex: a loop thread waits in the hold
pthread_t g_heldThread{};     // guarded by g_holdMutex

void ReleaseHold() {
  std::lock_guard<std::mutex> lock(g_holdMutex);
  g_holdArmed = false;
  g_holdCond.notify_all();
}

}  // namespace

extern "C" CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  using Real = CURLSHcode (*)(CURLSH*, CURLSHoption, ...);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "curl_share_setopt"));
  va_list args;
  va_start(args, option);
  void* value = va_arg(args, void*);  // every option takes one long, pointer or function
  va_end(args);
  if (static_cast<int>(option) == g_failShareOption.load()) return CURLSHE_BAD_OPTION;
  return real(share, option, value);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
  if (g_failThreads.load()) return EAGAIN;
  return real(thread, attr, start, arg);
}

extern "C" int pthread_setname_np(pthread_t thread, const char* name) {
  using Real = int (*)(pthread_t, const char*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_setname_np"));
  int rc = real(thread, name);
  if (pthread_equal(thread, pthread_self()) && std::string(name) == "Http") {
    std::unique_lock<std::mutex> lock(g_holdMutex);
    if (g_holdArmed) {
      g_holding = true;
      g_heldThread = pthread_self();
      g_holdCond.notify_all();
      g_holdCond.wait(lock, [] { return !g_holdArmed; });
      g_holding = false;
    }
  }
  return rc;
}

// Joining the held thread lets it go on: the joiner has done all it does before the join.
extern "C" int pthread_join(pthread_t thread, void** value) {
  using Real = int (*)(pthread_t, void**);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_join"));
  {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    if (g_holding && pthread_equal(thread, g_heldThread)) {
      g_holdArmed = false;
      g_holdCond.notify_all();
    }
  }
  return real(thread, value);
}

namespace {

using namespace http_client_test;

// The process log of one test, read back as text.
class LogCapture {
 public:
  LogCapture() {
    dir_ = std::filesystem::temp_directory_path() / ("http_faults_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    log_ = base::IBaseLogInterface::GetLogInstance(nullptr);
    log_->Close();
    log_->SetLogPath(dir_.c_str());
  }
  ~LogCapture() {
    log_->Close();
    std::filesystem::remove_all(dir_);
  }
  std::string Text() {
    log_->Flush();
    std::string path;
    log_->GetLogFilePath(path);
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<base::IBaseLogInterface> log_;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Without its user data or lock functions a share would be used unguarded by the frame's
// transfers: Init fails, releases what it made, and the frame can be initialised again.
TEST(HttpFrameFaults, InitFailsWhenTheShareCannotBeGuarded) {
  struct Case {
    CURLSHoption option;
    const char* line;
  };
  const Case cases[] = {
      {CURLSHOPT_USERDATA, "[HTTP_CLIENT]err[1:Unknown share option]curl_share_setopt CURLSHOPT_USERDATA failed"},
      {CURLSHOPT_LOCKFUNC, "[HTTP_CLIENT]err[1:Unknown share option]curl_share_setopt CURLSHOPT_LOCKFUNC failed"},
      {CURLSHOPT_UNLOCKFUNC, "[HTTP_CLIENT]err[1:Unknown share option]curl_share_setopt CURLSHOPT_UNLOCKFUNC failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    auto frame = http_client::IHttpClient::Create();
    g_failShareOption = c.option;
    EXPECT_EQ(frame->Init(nullptr, true, true, 0), -1);
    g_failShareOption = -1;
    EXPECT_EQ(frame->Start(true), -1) << "a failed Init leaves the frame not initialised";
    EXPECT_EQ(Count(log.Text(), c.line), 1u) << log.Text();

    ASSERT_EQ(frame->Init(nullptr, true, true, 0), 0);
    ASSERT_EQ(frame->Start(true), 0);
    EXPECT_EQ(frame->Stop(false), 0);
  }
  // A share left out by libcurl's choice is not a failure; a failed shared data kind is logged only.
  g_failShareOption = CURLSHOPT_SHARE;
  auto frame = http_client::IHttpClient::Create();
  EXPECT_EQ(frame->Init(nullptr, true, true, 0), 0);
  g_failShareOption = -1;
  ASSERT_EQ(frame->Start(true), 0);
  EXPECT_EQ(frame->Stop(false), 0);
}

// A loop thread that cannot be made: Start returns -1 instead of throwing, the frame stays
// initialised and starts once threads can be made again. Refusals carry the tag once.
TEST(HttpFrameFaults, StartWithoutAThreadFailsCleanly) {
  LogCapture log;
  auto frame = http_client::IHttpClient::Create();
  ASSERT_EQ(frame->Init(nullptr, false, false, 0), 0);
  g_failThreads = true;
  int rc = 0;
  EXPECT_NO_THROW(rc = frame->Start(true));
  g_failThreads = false;
  EXPECT_EQ(rc, -1);
  EXPECT_FALSE(frame->WaitRunning(0));
  auto timer = http_client::ITimerHandleInterface::Create(nullptr, nullptr, 1000, 0, nullptr);
  EXPECT_EQ(frame->AddTimerReq(timer, true, nullptr, nullptr), -1);

  ASSERT_EQ(frame->Start(true), 0);
  ASSERT_EQ(frame->AddTimerReq(timer, false, nullptr, nullptr), 0);
  Latch<int> stopped;
  ASSERT_EQ(frame->DelTimerReq(timer, true, [&](auto, void*, int r) { stopped.Set(r); }, nullptr), 0);
  int r = -5;
  ASSERT_TRUE(stopped.Wait(r));
  EXPECT_EQ(frame->Stop(false), 0);
  EXPECT_EQ(timer->StopTimer(nullptr, nullptr), -1);  // refused: its frame no longer runs

  std::string text = log.Text();
  EXPECT_EQ(Count(text, "[HTTP_CLIENT]start of the loop thread failed"), 1u) << text;
  EXPECT_EQ(Count(text, "[HTTP_CLIENT]Can not add timer req now"), 1u) << text;
  EXPECT_EQ(Count(text, "[HTTP_CLIENT][HTTP_CLIENT]"), 0u) << text;
}

// The process's threads named "Http".
int LoopThreads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == "Http") ++count;
  }
  return count;
}

class CountingStopNotice : public http_client::IHttpNotic {
 public:
  void OnHttpFrameStop(std::shared_ptr<http_client::IHttpClient> frame, uint64_t user) override {
    calls++;
    last_user = user;
    if (start_inside) start_rc = frame->Start(false);
  }
  std::atomic<int> calls{0};
  std::atomic<uint64_t> last_user{0};
  bool start_inside = false;
  std::atomic<int> start_rc{-5};
};

// A Stop right after Start, before the loop has run: the loop stops at its first iteration and
// the Stop joins it, instead of refusing and leaving the thread running for good.
TEST(HttpFrameStop, StopBeforeTheLoopRunsEndsTheThread) {
  const int before = LoopThreads();
  auto notice = std::make_shared<CountingStopNotice>();
  auto frame = http_client::IHttpClient::Create();
  ASSERT_EQ(frame->Init(notice, true, true, 7), 0);
  {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    g_holdArmed = true;
  }
  struct ReleaseAtEnd {
    ~ReleaseAtEnd() { ReleaseHold(); }
  } releaseAtEnd;
  ASSERT_EQ(frame->Start(false), 0);
  {
    std::unique_lock<std::mutex> lock(g_holdMutex);
    ASSERT_TRUE(g_holdCond.wait_for(lock, 10s, [] { return g_holding; }));
  }
  EXPECT_FALSE(frame->WaitRunning(0));
  // The join inside the stop lets the held thread go on into its loop.
  int rc = frame->Stop(false);
  ReleaseHold();
  if (rc != 0) {
    // Refused: end the run the way a caller that waited would, so the case ends clean.
    frame->WaitRunning(10000);
    frame->Stop(false);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(notice->calls.load(), 1);
  EXPECT_EQ(notice->last_user.load(), 7u);
  EXPECT_LE(LoopThreads(), before);  // a loop thread detached earlier may end meanwhile
  EXPECT_FALSE(frame->WaitRunning(0));
  EXPECT_EQ(frame->Stop(false), -1);
  // Released: the frame runs again.
  ASSERT_EQ(frame->Init(notice, false, false, 8), 0);
  ASSERT_EQ(frame->Start(true), 0);
  EXPECT_EQ(frame->Stop(false), 0);
  EXPECT_EQ(notice->calls.load(), 2);
}

// Many owners stop right after they start, without waiting: no loop thread is left behind.
TEST(HttpFrameStop, StartAndStopAtOnceLeaveNoLoopThread) {
  const int before = LoopThreads();
  for (int i = 0; i < 20; ++i) {
    auto frame = http_client::IHttpClient::Create();
    ASSERT_EQ(frame->Init(nullptr, true, true, 0), 0);
    ASSERT_EQ(frame->Start(false), 0);
    EXPECT_EQ(frame->Stop(i % 2 == 0), 0);
  }
  EXPECT_LE(LoopThreads(), before);  // a loop thread detached earlier may end meanwhile
}

// A Start while a stopped loop drains (here from the stop notice) starts no second loop thread
// on the loop being released.
TEST(HttpFrameStop, StartWhileTheLoopDrainsStartsNoSecondThread) {
  const int before = LoopThreads();
  auto notice = std::make_shared<CountingStopNotice>();
  notice->start_inside = true;
  auto frame = http_client::IHttpClient::Create();
  ASSERT_EQ(frame->Init(notice, false, false, 0), 0);
  ASSERT_EQ(frame->Start(true), 0);
  EXPECT_EQ(frame->Stop(false), 0);
  EXPECT_EQ(notice->calls.load(), 1);
  EXPECT_EQ(notice->start_rc.load(), 0);
  EXPECT_LE(LoopThreads(), before);  // a loop thread detached earlier may end meanwhile
  EXPECT_FALSE(frame->WaitRunning(0));
  notice->start_inside = false;
  ASSERT_EQ(frame->Init(notice, false, false, 0), 0);
  ASSERT_EQ(frame->Start(true), 0);
  EXPECT_EQ(frame->Stop(false), 0);
  EXPECT_LE(LoopThreads(), before);  // a loop thread detached earlier may end meanwhile
}

}  // namespace
