// Failures of the libraries under a frame, made on purpose: this program puts its own
// curl_share_setopt and pthread_create in front of the real ones and fails them on request.
#include <dlfcn.h>
#include <pthread.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/base_log_interface.h"
#include "test_helpers.h"

namespace {

std::atomic<int> g_failShareOption{-1};  // a CURLSHoption to refuse, or -1
std::atomic<bool> g_failThreads{false};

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

}  // namespace
