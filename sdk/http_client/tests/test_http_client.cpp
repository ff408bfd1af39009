// End-to-end tests of the frame and the transfer handle against the stand-in HTTP(S) server.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "async_resolver/async_resolver_interface.h"
#include "base/base_log_interface.h"
#include "sim/http_server.h"
#include "sim/test_ca.h"
#include "test_helpers.h"

// The stand-in server runs in Debian's prebuilt cpp-httplib, which ThreadSanitizer cannot see into.
extern "C" const char* __tsan_default_suppressions() {
  // ThreadSanitizer reads this text at start-up, one "type:pattern" rule per line. The first rule
  // ignores intercepted calls made from the library, the second drops race reports whose stacks
  // pass through it.
  return "called_from_lib:libcpp-httplib.so\nrace:libcpp-httplib.so\n";
}

namespace {

using namespace http_client_test;
using http_client::IHttpClient;
using http_client::IHttpHandleInterface;

// Collects what transfers report from another thread so that the test thread can wait for it and
// check it. One recorder may serve several handles: their results are then kept together in the
// order in which they finished, with nothing to tell which handle gave which.
class Recorder : public http_client::IHttpHandleNotic {
 public:
  // The hook is copied under the lock and called after it is released, so it may call results() or
  // delete the handle without blocking on m_. Waiters are woken before the hook runs, so a return
  // from WaitCount does not mean that the hook has ended.
  void OnHttpFinish(std::shared_ptr<IHttpHandleInterface> handle, int result, void* user) override {
    std::function<void(std::shared_ptr<IHttpHandleInterface>, int)> hook;
    {
      std::lock_guard<std::mutex> lock(m_);
      results_.push_back(result);
      finish_tid_ = base::GetTid();
      user_ = user;
      hook = on_finish;
    }
    cv_.notify_all();
    if (hook) hook(handle, result);
  }
  // Each call overwrites the one before, so after the transfer the fields hold the last report;
  // only progress_calls_ adds up.
  void OnHttpProgress(const char* seq, const char* url, int64_t, int64_t downloaded, int64_t,
                      int64_t, void*) override {
    std::lock_guard<std::mutex> lock(m_);
    ++progress_calls_;
    progress_seq_ = seq;
    progress_url_ = url;
    downloaded_ = downloaded;
  }
  // Follows libcurl's read callback: the buffer holds size * count bytes and the return value is
  // the number copied, with 0 for the end of the body. 100000 bytes read through a 65536-byte
  // buffer go out as 65536 and then 34464. upload_pos_ is not rewound, so a second upload on the
  // same recorder would find nothing left.
  size_t OnHttpRead(std::shared_ptr<IHttpHandleInterface>, char* buffer, size_t size,
                    size_t count, void*) override {
    size_t n = std::min(size * count, upload_.size() - upload_pos_);
    memcpy(buffer, upload_.data() + upload_pos_, n);
    upload_pos_ += n;
    return n;
  }
  // Waits for the total number of results, not for new ones. The total never falls, so a finish
  // that came before this call still counts.
  bool WaitCount(size_t n, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return results_.size() >= n; });
  }
  std::vector<int> results() {
    std::lock_guard<std::mutex> lock(m_);
    return results_;
  }
  long finish_tid() {
    std::lock_guard<std::mutex> lock(m_);
    return finish_tid_;
  }

  std::function<void(std::shared_ptr<IHttpHandleInterface>, int)> on_finish;  // set before use
  // Not guarded by m_: a test has to fill upload_ before it adds the transfer, and from then on
  // OnHttpRead moves upload_pos_.
  std::string upload_;
  size_t upload_pos_ = 0;
  // Public because tests lock it themselves to read the progress fields, which have no accessor of
  // their own.
  std::mutex m_;
  int progress_calls_ = 0;
  std::string progress_seq_, progress_url_;
  int64_t downloaded_ = 0;

 private:
  std::condition_variable cv_;
  std::vector<int> results_;
  long finish_tid_ = 0;
  void* user_ = nullptr;
};

// Gives the handle back to the frame and waits until the release has run: the done callback
// comes before the release, so a second record (executed in order) marks its end.
void Delete(const std::shared_ptr<IHttpClient>& frame, const std::shared_ptr<IHttpHandleInterface>& h) {
  Latch<int> done, barrier;
  ASSERT_EQ(frame->DelHttpReq(h, true, [&](std::shared_ptr<IHttpHandleInterface>, void*, int r) { done.Set(r); },
                              nullptr), 0);
  // This timer is never added to the frame. Its delete serves only as a record queued behind the
  // handle's delete, so when its callback runs, the handle's release is over.
  auto marker = http_client::ITimerHandleInterface::Create(nullptr, nullptr, 1, 0, nullptr);
  ASSERT_EQ(frame->DelTimerReq(marker, true, [&](auto, void*, int r) { barrier.Set(r); }, nullptr), 0);
  // Starts at a value other than 0, so only a result that the callback delivered can satisfy the
  // check below.
  int r = -5;
  ASSERT_TRUE(done.Wait(r));
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(barrier.Wait(r));
}

// A port with nothing listening on it.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // sin_port stays 0, which asks the kernel to pick a free port, and getsockname reads back its
  // choice. The socket is closed without a listen call, so a connection to that port is refused
  // unless another process takes it in the meantime.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Registers the answers that the tests compare word for word, so changing a body here breaks
// checks further down. There is no route for "/missing" on purpose of the 404 case. The tests call
// this before they start the server.
void AddRoutes(sim::HttpServer& server) {
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello world", "text/plain");
  });
  server.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("broken", "text/plain");
  });
  server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    // Joining the body and the header lets one reply prove that both arrived: body {"a":1} with
    // "X-Test: abc" comes back as {"a":1}|abc.
    res.set_content(req.body + "|" + req.get_header_value("X-Test"), "text/plain");
  });
  server.Put("/upload", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("got " + std::to_string(req.body.size()), "text/plain");
  });
  server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'b'), "application/octet-stream");
  });
  // A body of the length in the path, sent a megabyte at a time (with no length: without end).
  server.Get(R"(/sized/(\d*))", [](const httplib::Request& req, httplib::Response& res) {
    // Held by a shared_ptr that the providers capture by value, because they are still called
    // after this handler has returned.
    auto chunk = std::make_shared<std::string>(size_t{1} << 20, 's');
    const std::string n = req.matches[1];
    // The pattern also matches no digits, so "/sized/" gets here with an empty n. Its provider
    // never marks the body as done, so data flows until a write fails because the client has gone.
    if (n.empty()) {
      res.set_chunked_content_provider("application/octet-stream", [chunk](size_t, httplib::DataSink& sink) {
        return sink.write(chunk->data(), chunk->size());
      });
      return;
    }
    res.set_content_provider(std::stoull(n), "application/octet-stream",
                             [chunk](size_t, size_t length, httplib::DataSink& sink) {
                               // The provider is called again until the announced length has been
                               // sent, and length is what remains. The minimum cuts the last piece
                               // to fit: 1048577 bytes go out as 1048576 and then 1.
                               return sink.write(chunk->data(), std::min(chunk->size(), length));
                             });
  });
}

// Gives each test its own server and a started frame with multiplexing and sharing off. TearDown
// stops the frame before the members are destroyed, so the server outlives every transfer that
// talks to it.
class HttpTransferTest : public FrameTest {
 protected:
  void SetUp() override {
    AddRoutes(server_);
    ASSERT_TRUE(server_.Start());
    StartFrame();
  }
  // Runs one transfer to completion; returns its OnHttpFinish result (or -99 on time-out).
  int Run(const std::shared_ptr<IHttpHandleInterface>& h, Recorder& rec, size_t nth = 1) {
    // -98 marks an add that the frame refused and -99 a finish that did not come in WaitCount's 30
    // s. Neither can be mistaken for the 0 or -2 that the tests expect.
    if (frame_->AddHttpReq(h, true, nullptr, nullptr) != 0) return -98;
    if (!rec.WaitCount(nth)) return -99;
    // The recorder keeps earlier results, so running a handle a second time on the same recorder
    // takes nth = 2, which waits for two results and reads the one at index 1.
    return rec.results()[nth - 1];
  }
  std::shared_ptr<IHttpHandleInterface> Make(const std::string& url, int method,
                                             const std::shared_ptr<Recorder>& rec,
                                             int timeout_ms = 20000) {
    auto h = IHttpHandleInterface::Create();
    // EXPECT is used because a failing ASSERT does a plain return, which does not compile in a
    // function that returns a value.
    EXPECT_EQ(h->Init(url.c_str(), nullptr, method, rec, 10000, timeout_ms, &user_tag_), 0);
    return h;
  }
  sim::HttpServer server_;
  // Only its address matters: it is handed in as the user pointer and compared with what
  // GetUserData returns.
  int user_tag_ = 7;
};

// Follows one handle through its life. The sequence text and user pointer can be read before the
// add, and the reply stays readable after the finish until Delete. After that the response code
// reads -1. The recorded thread id must differ from the test's own, as the finish is reported on
// the loop thread.
TEST_F(HttpTransferTest, GetReportsBodyStatusAndFinishesOnTheLoopThread) {
  auto rec = std::make_shared<Recorder>();
  auto h = Make(server_.BaseUrl() + "/hello", http_client::kHttpGet, rec);
  EXPECT_EQ(h->GetRequestSeq(), "");
  EXPECT_EQ(h->GetUserData(), &user_tag_);
  ASSERT_EQ(Run(h, *rec), 0);
  EXPECT_EQ(h->GetResponseCode(), 200);
  EXPECT_EQ(h->GetResponseData(), "hello world");
  EXPECT_NE(rec->finish_tid(), base::GetTid());
  Delete(frame_, h);
  EXPECT_EQ(h->GetResponseCode(), -1);  // released
}

// A result of 0 says that the exchange completed, not that the server agreed to the request.
// Callers have to look at GetResponseCode to see a 404 or a 500.
TEST_F(HttpTransferTest, HttpErrorStatusesStillFinishAsCompletedTransfers) {
  struct Case { const char* path; int status; };
  for (const Case& c : {Case{"/missing", 404}, Case{"/fail", 500}}) {
    SCOPED_TRACE(c.path);
    auto rec = std::make_shared<Recorder>();
    auto h = Make(server_.BaseUrl() + c.path, http_client::kHttpGet, rec);
    EXPECT_EQ(Run(h, *rec), 0);
    EXPECT_EQ(h->GetResponseCode(), c.status);
    Delete(frame_, h);
  }
}

// Three different causes end in the same -2, so a caller cannot tell them apart by the result. In
// the slow case the handle's limit is 300 ms and the answer would take 3000 ms; the 2900 ms bound
// shows that the limit ended the transfer, not the answer.
TEST_F(HttpTransferTest, FailedTransfersFinishWithMinusTwo) {
  // refused, timed out, dropped mid-answer
  server_.SetFault("/slow", {.delay_ms = 3000});
  server_.SetFault("/drop", {.drop = true});
  struct Case { std::string url; int timeout_ms; };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", 20000},
      {server_.BaseUrl() + "/slow", 300},
      {server_.BaseUrl() + "/drop", 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto rec = std::make_shared<Recorder>();
    auto h = Make(c.url, http_client::kHttpGet, rec, c.timeout_ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(h, *rec), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2900ms);  // well before the server's 3 s
    Delete(frame_, h);
  }
}

TEST_F(HttpTransferTest, PostSendsBodyAndHeadersAndKeepsThemForRetries) {
  auto rec = std::make_shared<Recorder>();
  auto h = IHttpHandleInterface::Create();
  ASSERT_EQ(h->Init((server_.BaseUrl() + "/echo").c_str(), "seq-1", http_client::kHttpPost, rec,
                    10000, 20000, nullptr), 0);
  // Two calls on purpose: the request must carry the lines of both, while GetStoredList below
  // gives back only those of the last call.
  ASSERT_EQ(h->SetHeaders({"X-Other: 1"}), 0);
  ASSERT_EQ(h->SetHeaders({"X-Test: abc", "Content-Type: application/json"}), 0);
  ASSERT_EQ(h->SetPostFields("{\"a\":1}"), 0);
  EXPECT_EQ(h->SetUploadData(10), -1);  // not an upload handle
  ASSERT_EQ(Run(h, *rec), 0);
  EXPECT_EQ(h->GetResponseData(), "{\"a\":1}|abc");
  auto seen = server_.LastRequest();
  // The server counts the header once, so a line from the earlier call is neither lost nor sent
  // twice.
  EXPECT_EQ(seen.headers.count("X-Other"), 1u);  // both calls' lines were sent
  std::string text;
  h->GetStoredText(text);
  EXPECT_EQ(text, "{\"a\":1}");
  std::list<std::string> lines;
  h->GetStoredList(lines);
  EXPECT_EQ(lines, (std::list<std::string>{"X-Test: abc", "Content-Type: application/json"}));
  EXPECT_EQ(h->GetRequestSeq(), "seq-1");
  Delete(frame_, h);
}

// Here the body is not stored in the handle: the size is announced with SetUploadData and the
// bytes are pulled through Recorder::OnHttpRead while the transfer runs. The reply "got 100000" is
// the server's own count of what reached it.
TEST_F(HttpTransferTest, UploadTakesItsBodyFromTheNotice) {
  auto rec = std::make_shared<Recorder>();
  rec->upload_ = std::string(100000, 'u');
  auto h = Make(server_.BaseUrl() + "/upload", http_client::kHttpUpload, rec);
  EXPECT_EQ(h->SetPostFields("x"), -1);  // not a POST handle
  ASSERT_EQ(h->SetUploadData(static_cast<int64_t>(rec->upload_.size())), 0);
  ASSERT_EQ(Run(h, *rec), 0);
  EXPECT_EQ(h->GetResponseData(), "got 100000");
  Delete(frame_, h);
}

TEST_F(HttpTransferTest, OutputFileTakesTheBodyAndProgressNamesTheRequest) {
  // The process id in the name keeps test processes that run side by side out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("http_out_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "big.bin").string();
  auto rec = std::make_shared<Recorder>();
  auto h = IHttpHandleInterface::Create();
  ASSERT_EQ(h->Init((server_.BaseUrl() + "/big").c_str(), "seq-big", http_client::kHttpGet, rec,
                    10000, 20000, nullptr), 0);
  ASSERT_EQ(h->SetOutputFile(path.c_str()), 0);
  ASSERT_EQ(h->SetProgress(true), 0);
  ASSERT_EQ(Run(h, *rec), 0);
  // With an output file set, the body goes to the file and is not kept in memory as well. The
  // file's size is checked only after Delete, because the file is still open until then.
  EXPECT_EQ(h->GetResponseData(), "");
  Delete(frame_, h);  // closes the file
  EXPECT_EQ(std::filesystem::file_size(path), 1u << 20);
  {
    std::lock_guard<std::mutex> lock(rec->m_);
    EXPECT_GT(rec->progress_calls_, 0);
    EXPECT_EQ(rec->progress_seq_, "seq-big");
    EXPECT_EQ(rec->progress_url_, server_.BaseUrl() + "/big");
    // The last progress report must cover the whole body, 1 << 20 = 1048576 bytes, the same number
    // as the file's size.
    EXPECT_EQ(rec->downloaded_, 1 << 20);
  }
  EXPECT_EQ(h->SetOutputFile((dir / "no" / "such" / "dir.bin").c_str()), -1);  // released handle
  std::filesystem::remove_all(dir);
}

// "/dev/full" opens like any other file and fails only on writing. So SetOutputFile returns 0, and
// the error has to surface later as the transfer's result.
TEST_F(HttpTransferTest, OutputFileThatCannotBeWrittenFailsTheTransfer) {
  auto rec = std::make_shared<Recorder>();
  auto h = Make(server_.BaseUrl() + "/big", http_client::kHttpGet, rec);
  ASSERT_EQ(h->SetOutputFile("/dev/full"), 0);  // every write fails with "no space"
  EXPECT_EQ(Run(h, *rec), -2);
  Delete(frame_, h);
}

// Fetches the same megabyte for which the output file test sees progress calls, so a count of 0
// here comes from the switch and not from a body too short to report on.
TEST_F(HttpTransferTest, NoProgressCallsWhenProgressIsOff) {
  auto rec = std::make_shared<Recorder>();
  auto h = Make(server_.BaseUrl() + "/big", http_client::kHttpGet, rec);
  ASSERT_EQ(h->SetProgress(false), 0);
  ASSERT_EQ(Run(h, *rec), 0);
  {
    std::lock_guard<std::mutex> lock(rec->m_);
    EXPECT_EQ(rec->progress_calls_, 0);
  }
  Delete(frame_, h);
}

// A second run does not clear the stored reply: two bodies of 11 bytes leave 22. A caller that
// wants only the new body has to use a new handle or cut off the old part itself. The request
// count of 2 shows that the second run really went to the server.
TEST_F(HttpTransferTest, AFinishedHandleRunsAgainAndAppendsTheNewBody) {
  auto rec = std::make_shared<Recorder>();
  auto h = Make(server_.BaseUrl() + "/hello", http_client::kHttpGet, rec);
  ASSERT_EQ(Run(h, *rec, 1), 0);
  ASSERT_EQ(Run(h, *rec, 2), 0);
  EXPECT_EQ(h->GetResponseData(), "hello worldhello world");
  EXPECT_EQ(server_.RequestCount("/hello"), 2u);
  Delete(frame_, h);
}

// A reply is kept up to the bound; one byte more, or a reply without end, fails the transfer
// instead of taking the memory, and what was kept stays within the bound.
TEST_F(HttpTransferTest, RepliesBeyondTheBodyBoundFailTheTransfer) {
  // Taken from the library's constant, so the cases move along when the bound is changed.
  const size_t bound = http_client::kMaxResponseBytes;
  struct Case {
    std::string path;
    int result;
  };
  const Case cases[] = {{"/sized/" + std::to_string(bound), 0},
                        {"/sized/" + std::to_string(bound + 1), -2},
                        {"/sized/", -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto rec = std::make_shared<Recorder>();
    // The limit is raised from Make's default of 20000 ms because a time-out would also finish
    // with -2 and could pass for the bound being enforced.
    auto h = Make(server_.BaseUrl() + c.path, http_client::kHttpGet, rec, 60000);
    EXPECT_EQ(Run(h, *rec), c.result);
    // Checked for failed transfers too: what was kept before the failure must not exceed the
    // bound. Only the case that fits must have exactly the bound.
    EXPECT_LE(h->GetResponseData().size(), bound);
    if (c.result == 0) {
      EXPECT_EQ(h->GetResponseData().size(), bound);
    }
    Delete(frame_, h);
  }
}

// The order of the calls matters. A setter before Init is refused, an Init that failed on a null
// URL does not use up the handle, and after a good Init another one is refused and the first URL
// stays.
TEST_F(HttpTransferTest, InitAndSetterRulesRefuseWrongUse) {
  auto rec = std::make_shared<Recorder>();
  auto h = IHttpHandleInterface::Create();
  EXPECT_EQ(h->SetHeaders({"A: b"}), -1);  // not initialised
  EXPECT_EQ(h->Init(nullptr, nullptr, 0, rec, 0, 0, nullptr), -1);
  ASSERT_EQ(h->Init((server_.BaseUrl() + "/hello").c_str(), nullptr, 0, rec, 0, 0, nullptr), 0);
  EXPECT_EQ(h->Init((server_.BaseUrl() + "/other").c_str(), nullptr, 0, rec, 0, 0, nullptr), -1);
  EXPECT_EQ(h->GetUrl(), server_.BaseUrl() + "/hello");
  EXPECT_EQ(h->SetHeaders({}), -1);  // nothing to send
  EXPECT_EQ(h->Stop(), -1);          // never added
  size_t sent = 0;
  EXPECT_EQ(h->SendWsData(std::make_shared<std::vector<char>>(3, 'x'), 1, &sent), -1);
  Delete(frame_, h);  // never added: released without a multi handle

  auto ws = IHttpHandleInterface::Create();
  EXPECT_EQ(ws->Init("ws://127.0.0.1:1/ws", nullptr, http_client::kHttpWebSocket, rec, 0, 0,
                     nullptr), -1);  // this libcurl has no WebSocket support
}

// The delayed answer keeps the transfer in flight, and waiting for the request count makes sure
// that the server has the request before Stop is called. Stop ends the transfer without an
// OnHttpFinish, so code that waits for a finish must not rely on one after Stop. The handle still
// has to be deleted.
TEST_F(HttpTransferTest, StopTakesARunningTransferOutWithoutFinish) {
  server_.SetFault("/hello", {.delay_ms = 2000});
  auto rec = std::make_shared<Recorder>();
  auto h = Make(server_.BaseUrl() + "/hello", http_client::kHttpGet, rec);
  ASSERT_EQ(frame_->AddHttpReq(h, true, nullptr, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return server_.RequestCount() == 1; }));
  EXPECT_EQ(h->Stop(), 0);
  EXPECT_FALSE(rec->WaitCount(1, 300ms));
  Delete(frame_, h);
}

TEST_F(HttpTransferTest, VerboseTraceKeepsSecretsOutOfTheLog) {
  auto logger = base::IBaseLogInterface::GetLogInstance(nullptr);
  auto dir = std::filesystem::temp_directory_path() / ("http_log_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The log is closed before its path is changed, and closed again at the end before the folder is
  // removed.
  logger->Close();
  ASSERT_EQ(logger->SetLogPath(dir.c_str()), 0);

  auto rec = std::make_shared<Recorder>();
  auto h = IHttpHandleInterface::Create();
  // The query, a header value and the body each carry a different secret. All three start with the
  // same word, so the single search at the end covers them all.
  ASSERT_EQ(h->Init((server_.BaseUrl() + "/echo?token=TOPSECRETQUERY").c_str(), nullptr,
                    http_client::kHttpPost, rec, 10000, 20000, nullptr), 0);
  ASSERT_EQ(h->SetVerbose(), 0);
  ASSERT_EQ(h->SetHeaders({"Platform-Request-Signature: TOPSECRETSIG"}), 0);
  ASSERT_EQ(h->SetPostFields("TOPSECRETBODY"), 0);
  ASSERT_EQ(Run(h, *rec), 0);
  Delete(frame_, h);
  // The file is read while the logger still has it open, so buffered lines have to be written out
  // first.
  logger->Flush();
  std::string path;
  logger->GetLogFilePath(path);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string log = text.str();
  // "TOPSECRETSIG" has 12 characters and "TOPSECRETBODY" has 13. Finding these two entries proves
  // that the trace was written; otherwise the search for the secret would also succeed on an empty
  // log.
  EXPECT_NE(log.find("Platform-Request-Signature: <12 bytes>"), std::string::npos);
  EXPECT_NE(log.find("[DATA_OUT][13]"), std::string::npos);
  EXPECT_EQ(log.find("TOPSECRET"), std::string::npos);
  logger->Close();
  std::filesystem::remove_all(dir);
}

TEST_F(HttpTransferTest, CachedHostNamesAreReachedThroughTheResolver) {
  auto resolver =
      async_resolver_interface::IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
  std::string url = "http://localhost:" + std::to_string(server_.Port()) + "/hello";
  for (int round = 0; round < 2; ++round) {  // uncached (lookup queued), then cached
    auto rec = std::make_shared<Recorder>();
    auto h = Make(url, http_client::kHttpGet, rec);
    EXPECT_EQ(Run(h, *rec), 0);
    EXPECT_EQ(h->GetResponseData(), "hello world");
    Delete(frame_, h);
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_socktype = SOCK_STREAM;
    // Polls until Resolve hands back a result directly, which means that the name is now cached.
    // Without this wait the second round might start while the lookup is still under way and
    // repeat the uncached case.
    ASSERT_TRUE(WaitFor([&] {
      std::shared_ptr<addrinfo> result;
      resolver->Resolve("localhost", &hints, nullptr, nullptr, result, nullptr);
      return result != nullptr;
    }));
  }
}

// Sets up its own frame because the fixture's server is created without a choice of host. The test
// therefore also has to delete the handle and stop the frame itself.
TEST(HttpIpv6, LiteralIpv6TargetsWork) {
  sim::HttpServer server({.host = "::1"});
  AddRoutes(server);
  // A server that cannot start on ::1 is taken to mean that the machine has no IPv6 loopback, so
  // the test is skipped rather than failed.
  if (!server.Start()) GTEST_SKIP() << "no IPv6 loopback here";
  auto frame = IHttpClient::Create();
  ASSERT_EQ(frame->Init(nullptr, false, false, 0), 0);
  ASSERT_EQ(frame->Start(true), 0);
  auto rec = std::make_shared<Recorder>();
  auto h = IHttpHandleInterface::Create();
  ASSERT_EQ(h->Init((server.BaseUrl() + "/hello").c_str(), nullptr, 0, rec, 10000, 20000, nullptr), 0);
  ASSERT_EQ(frame->AddHttpReq(h, true, nullptr, nullptr), 0);
  ASSERT_TRUE(rec->WaitCount(1));
  EXPECT_EQ(rec->results()[0], 0);
  EXPECT_EQ(h->GetResponseData(), "hello world");
  Delete(frame, h);
  EXPECT_EQ(frame->Stop(false), 0);
}

// ---- TLS ---------------------------------------------------------------------------------------

class HttpsTest : public FrameTest {
 protected:
  // Unlike the plain HTTP fixture, this one starts the frame with multiplexing and sharing on, so
  // the certificate rules are tested with connections that transfers may share.
  void SetUp() override {
    AddRoutes(server_);
    ASSERT_TRUE(server_.Start());
    StartFrame(true, true);
  }
  void TearDown() override {
    // The CA file and the insecure switch apply to the whole process, so they are put back for the
    // next test. The frame is stopped first, so no transfer is running while they change.
    FrameTest::TearDown();
    http_client::SetTlsCaFile(nullptr);
    http_client::AllowInsecureTls(false);
  }
  // Runs GET url with setup applied; returns the finish result.
  int Get(const std::string& url, const std::function<void(IHttpHandleInterface&)>& setup) {
    // setup runs after Init and before the add, since setters are refused on a handle without
    // Init. The body is compared only when the result is 0, because a failed handshake leaves
    // none.
    auto rec = std::make_shared<Recorder>();
    auto h = IHttpHandleInterface::Create();
    EXPECT_EQ(h->Init(url.c_str(), nullptr, 0, rec, 10000, 20000, nullptr), 0);
    if (setup) setup(*h);
    EXPECT_EQ(frame_->AddHttpReq(h, true, nullptr, nullptr), 0);
    int result = rec->WaitCount(1) ? rec->results()[0] : -99;
    if (result == 0) {
      EXPECT_EQ(h->GetResponseData(), "hello world");
    }
    Delete(frame_, h);
    return result;
  }
  sim::HttpServer server_{{.tls = true}};
};

TEST_F(HttpsTest, UnverifiableCertificateFailsByDefault) {
  EXPECT_EQ(Get(server_.BaseUrl() + "/hello", nullptr), -2);
  EXPECT_EQ(Get(server_.LocalhostUrl() + "/hello", nullptr), -2);
}

// The handle's own CA has to be tried first. Once SetTlsCaFile has succeeded it holds until
// TearDown, and the first request would then pass even if SetSslVerify did nothing.
TEST_F(HttpsTest, TestCaMakesTheServerTrusted) {
  std::string ca = sim::TestCa::Shared()->CaFile();
  // per handle: as a file, and as a hashed-free folder it is only a folder, so use the file
  EXPECT_EQ(Get(server_.BaseUrl() + "/hello", [&](IHttpHandleInterface& h) {
              EXPECT_EQ(h.SetSslVerify(ca.c_str()), 0);
            }), 0);
  // process-wide
  ASSERT_EQ(http_client::SetTlsCaFile(ca.c_str()), 0);
  EXPECT_EQ(Get(server_.LocalhostUrl() + "/hello", nullptr), 0);
  EXPECT_EQ(http_client::SetTlsCaFile("/no/such/ca.pem"), -1);
}

// A folder of hashed CA certificates (the "<subject hash>.0" names OpenSSL looks up).
std::string HashedCaFolder(const std::string& dir, const std::string& pem) {
  std::filesystem::create_directories(dir);
  // The BIO reads straight from pem's memory without copying it, so pem must stay unchanged until
  // BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return "";
  char name[32];
  // OpenSSL finds a CA in a folder by file name alone: eight lower-case hex digits of the subject
  // hash, then a number that starts at 0. The zero padding is needed: hash 0x1a2b3c must become
  // "001a2b3c.0".
  snprintf(name, sizeof(name), "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  // The temporary stream is closed at the end of this statement, so the file is complete when the
  // function returns.
  std::ofstream(dir + "/" + name) << pem;
  return dir;
}

// The CA a transfer names is trusted beside the process CA file (and the system CAs), never in
// their place: on one frame, a server signed by the process CA and one signed by the transfer's CA
// are both reached by a transfer that names the second CA, as a file or as a folder.
TEST_F(HttpsTest, TransferCaIsAddedToTheProcessCa) {
  // A second CA, separate from the shared one, signs the other server. Each server can then be
  // verified through one of the two CAs only, which shows which CA a transfer used.
  auto own = sim::TestCa::Create("transfer CA");
  ASSERT_TRUE(own);
  sim::HttpServer other({.tls = true, .credentials = own->Server()});
  AddRoutes(other);
  ASSERT_TRUE(other.Start());
  std::string ownFile = own->CaFile();
  auto dir = std::filesystem::temp_directory_path() / ("http_ca_" + std::to_string(getpid()));
  std::string ownFolder = HashedCaFolder(dir.string(), own->CaPem());
  ASSERT_FALSE(ownFolder.empty());
  ASSERT_EQ(http_client::SetTlsCaFile(sim::TestCa::Shared()->CaFile().c_str()), 0);

  // The inner lambda copies ca, because the setups are stored in the table and run only later,
  // inside Get.
  auto withCa = [](const std::string& ca) {
    return [ca](IHttpHandleInterface& h) { EXPECT_EQ(h.SetSslVerify(ca.c_str()), 0); };
  };
  struct Case {
    const char* name;
    std::string url;
    std::function<void(IHttpHandleInterface&)> setup;
    int result;
  };
  // Both servers are tried with the transfer's CA as a file, as a folder and not at all. The last
  // row is the control: without its CA the other server must fail, although earlier transfers on
  // this frame have reached it. So neither the CA they named nor a shared connection they opened
  // may serve a transfer that does not name that CA.
  const Case cases[] = {
      {"process CA server, transfer CA file", server_.BaseUrl() + "/hello", withCa(ownFile), 0},
      {"transfer CA server, transfer CA file", other.BaseUrl() + "/hello", withCa(ownFile), 0},
      {"process CA server, transfer CA folder", server_.LocalhostUrl() + "/hello", withCa(ownFolder), 0},
      {"transfer CA server, transfer CA folder", other.LocalhostUrl() + "/hello", withCa(ownFolder), 0},
      {"process CA server, no transfer CA", server_.BaseUrl() + "/hello", nullptr, 0},
      {"transfer CA server, no transfer CA", other.BaseUrl() + "/hello", nullptr, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.url, c.setup), c.result) << c.name;
  // Without a process CA file the transfer's CA alone reaches its server and not the other.
  http_client::SetTlsCaFile(nullptr);
  EXPECT_EQ(Get(other.LocalhostUrl() + "/hello", withCa(ownFile)), 0);
  // The same request succeeded in the table above while the process CA was set, so the failure
  // here shows that it was the process CA that made it work.
  EXPECT_EQ(Get(server_.LocalhostUrl() + "/hello", withCa(ownFile)), -2);
  std::filesystem::remove_all(dir);
}

TEST_F(HttpsTest, NullVerifyKeepsCheckingUnlessInsecureIsAllowed) {
  // SetSslVerify(nullptr) returns 0 in both requests, so its result does not tell whether checking
  // is off. That takes AllowInsecureTls(true) as well; with the null alone the certificate is
  // still checked and the transfer ends with -2.
  auto off = [](IHttpHandleInterface& h) { EXPECT_EQ(h.SetSslVerify(nullptr), 0); };
  EXPECT_EQ(Get(server_.BaseUrl() + "/hello", off), -2);
  http_client::AllowInsecureTls(true);
  EXPECT_EQ(Get(server_.BaseUrl() + "/hello", off), 0);
}

TEST(HttpsHostName, CertificateForAnotherNameFailsEvenWithItsCa) {
  auto ca = sim::TestCa::Create();
  ASSERT_TRUE(ca);
  // The certificate is issued for "other.test", while the transfer goes to the server's localhost
  // URL. Its CA is named through SetSslVerify below, which leaves the wrong host name as the
  // reason for the failure.
  sim::HttpServer server({.tls = true, .credentials = ca->Issue("other", {"other.test"}, {})});
  AddRoutes(server);
  ASSERT_TRUE(server.Start());
  auto frame = IHttpClient::Create();
  ASSERT_EQ(frame->Init(nullptr, false, false, 0), 0);
  ASSERT_EQ(frame->Start(true), 0);
  auto rec = std::make_shared<Recorder>();
  auto h = IHttpHandleInterface::Create();
  ASSERT_EQ(h->Init((server.LocalhostUrl() + "/hello").c_str(), nullptr, 0, rec, 10000, 20000, nullptr), 0);
  std::string ca_file = ca->CaFile();
  ASSERT_EQ(h->SetSslVerify(ca_file.c_str()), 0);
  ASSERT_EQ(frame->AddHttpReq(h, true, nullptr, nullptr), 0);
  ASSERT_TRUE(rec->WaitCount(1));
  EXPECT_EQ(rec->results()[0], -2);
  Delete(frame, h);
  frame->Stop(false);
}

// ---- frame lifecycle ---------------------------------------------------------------------------

class StopNotice : public http_client::IHttpNotic {
 public:
  void OnHttpFrameStop(std::shared_ptr<IHttpClient> frame, uint64_t user) override {
    calls++;
    last_user = user;
    tid = base::GetTid();
  }
  // Atomic because the notice runs on the loop thread while the test reads the values from its
  // own.
  std::atomic<int> calls{0};
  std::atomic<uint64_t> last_user{0};
  std::atomic<long> tid{0};
};

TEST(HttpFrame, PhasesAcceptOnlyTheirOperations) {
  auto frame = IHttpClient::Create();
  auto h = IHttpHandleInterface::Create();
  EXPECT_EQ(frame->Start(false), -1);  // not initialised
  EXPECT_EQ(frame->Stop(false), -1);
  EXPECT_EQ(frame->AddHttpReq(h, false, nullptr, nullptr), -1);
  EXPECT_EQ(frame->AddHttpReq(nullptr, false, nullptr, nullptr), -1);

  auto notice = std::make_shared<StopNotice>();
  ASSERT_EQ(frame->Init(notice, true, true, 42), 0);
  EXPECT_EQ(frame->Init(notice, true, true, 42), -1);
  // Between Init and Start the frame still refuses stops, adds and deletes; only a running loop
  // takes them.
  EXPECT_EQ(frame->Stop(false), -1);                            // loop not running
  EXPECT_EQ(frame->AddHttpReq(h, false, nullptr, nullptr), -1);  // refused, logged
  EXPECT_EQ(frame->DelHttpReq(h, false, nullptr, nullptr), -1);  // silently
  auto start = std::chrono::steady_clock::now();
  // With no loop running the call must use up its whole time before it returns false, hence the
  // check for at least 25 ms.
  EXPECT_FALSE(frame->WaitRunning(25));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);

  ASSERT_EQ(frame->Start(true), 0);
  EXPECT_TRUE(frame->WaitRunning(0));
  EXPECT_EQ(frame->Start(true), 0);  // no second thread
  EXPECT_EQ(frame->Stop(false), 0);
  // Read without waiting: by the time Stop returns to the test thread, the notice has already been
  // called.
  EXPECT_EQ(notice->calls.load(), 1);
  EXPECT_EQ(notice->last_user.load(), 42u);
  EXPECT_NE(notice->tid.load(), base::GetTid());
  EXPECT_EQ(frame->Stop(false), -1);

  // A stopped frame runs again.
  ASSERT_EQ(frame->Init(notice, false, false, 43), 0);
  ASSERT_EQ(frame->Start(true), 0);
  EXPECT_EQ(frame->Stop(true), 0);
  EXPECT_EQ(notice->calls.load(), 2);
  // The second Init passed 43, so seeing it here shows that a new run does not keep the user value
  // of the last one.
  EXPECT_EQ(notice->last_user.load(), 43u);
}

// The owner's last chance to give back its transfers: deletes made in the stop notice, on the
// loop thread, run at once (passport drops its pending requests there).
class DeletingStopNotice : public http_client::IHttpNotic {
 public:
  // Runs on the loop thread and writes a plain vector without a lock. A test may read results only
  // once the stop is known to be over, and must fill handles before it asks for the stop.
  void OnHttpFrameStop(std::shared_ptr<IHttpClient> frame, uint64_t) override {
    for (auto& h : handles) results.push_back(frame->DelHttpReq(h, false, nullptr, nullptr));
  }
  std::vector<std::shared_ptr<IHttpHandleInterface>> handles;
  std::vector<int> results;
};

TEST(HttpFrame, DeletesInsideTheStopNoticeReleaseTransfers) {
  sim::HttpServer server;
  AddRoutes(server);
  // The 30 s delay holds the first request open, so it is sure to be in flight when Stop is
  // called.
  server.SetFault({.delay_ms = 30000});
  ASSERT_TRUE(server.Start());
  auto notice = std::make_shared<DeletingStopNotice>();
  auto frame = IHttpClient::Create();
  ASSERT_EQ(frame->Init(notice, true, true, 0), 0);
  ASSERT_EQ(frame->Start(true), 0);
  auto rec = std::make_shared<Recorder>();
  for (const char* path : {"/hello", "/fail"}) {
    auto h = IHttpHandleInterface::Create();
    ASSERT_EQ(h->Init((server.BaseUrl() + path).c_str(), nullptr, 0, rec, 2000, 60000, nullptr), 0);
    notice->handles.push_back(h);
  }
  ASSERT_EQ(frame->AddHttpReq(notice->handles[0], true, nullptr, nullptr), 0);  // in flight at stop
  ASSERT_TRUE(WaitFor([&] { return server.RequestCount() == 1; }));
  EXPECT_EQ(frame->Stop(false), 0);
  // Only the transfer in flight is reported, once, with -2. The second handle was never added and
  // gets no finish, yet both deletes in the notice return 0.
  EXPECT_EQ(rec->results(), std::vector<int>{-2});
  EXPECT_EQ(notice->results, (std::vector<int>{0, 0}));
  EXPECT_EQ(notice->handles[0]->GetResponseCode(), -1);  // released: no libcurl handle left
  EXPECT_EQ(notice->handles[1]->GetResponseCode(), -1);
}

// Stop made from inside libcurl's own read callback: libcurl refuses to let go of the transfer
// there, yet the transfer is reported once, the loop still ends and the stop notice can free it.
class StoppingReader : public Recorder {
 public:
  size_t OnHttpRead(std::shared_ptr<IHttpHandleInterface> h, char* buffer, size_t size,
                    size_t count, void* user) override {
    // exchange makes sure that Stop is called from the first read alone. Any later read only
    // delivers data, as the base class does.
    if (!stopped.exchange(true)) stop_rc = frame->Stop(false);
    return Recorder::OnHttpRead(h, buffer, size, count, user);
  }
  std::shared_ptr<IHttpClient> frame;
  std::atomic<bool> stopped{false};
  // Starts at a value that differs from the 0 and -1 the tests see from Stop, so a Stop that was
  // never made would show up in the check.
  std::atomic<int> stop_rc{-5};
};

TEST(HttpFrame, StopFromInsideALibcurlCallbackStillEnds) {
  sim::HttpServer server;
  AddRoutes(server);
  ASSERT_TRUE(server.Start());
  auto notice = std::make_shared<DeletingStopNotice>();
  auto frame = IHttpClient::Create();
  ASSERT_EQ(frame->Init(notice, false, false, 0), 0);
  ASSERT_EQ(frame->Start(true), 0);
  auto rec = std::make_shared<StoppingReader>();
  rec->frame = frame;
  rec->upload_ = std::string(1 << 20, 'u');
  auto h = IHttpHandleInterface::Create();
  ASSERT_EQ(h->Init((server.BaseUrl() + "/upload").c_str(), nullptr, http_client::kHttpUpload, rec,
                    2000, 60000, nullptr), 0);
  ASSERT_EQ(h->SetUploadData(static_cast<int64_t>(rec->upload_.size())), 0);
  notice->handles.push_back(h);
  ASSERT_EQ(frame->AddHttpReq(h, true, nullptr, nullptr), 0);
  // the stop notice runs on the (detached) loop thread once the loop has ended
  ASSERT_TRUE(WaitFor([&] { return frame->Init(nullptr, false, false, 0) == 0; }));
  // The successful Init above is the sign that the old run is over, as the frame refuses it until
  // then. Only after that may the notice's unguarded results be read from this thread.
  EXPECT_EQ(rec->stop_rc.load(), 0);
  EXPECT_EQ(rec->results(), std::vector<int>{-2});
  EXPECT_EQ(notice->results, std::vector<int>{0});
  // The recorder holds a reference to the frame. Dropping it lets the frame go even if something
  // still holds the recorder.
  rec->frame.reset();
}

// Stop is no way out here, as it returns -1 before Start. Dropping the last reference has to
// release what Init created.
TEST(HttpFrame, InitialisedButNeverStartedFrameIsReleased) {
  auto frame = IHttpClient::Create();
  ASSERT_EQ(frame->Init(nullptr, true, true, 0), 0);
  frame.reset();  // ASan reports a leak if the loop or libcurl handles stay
}

TEST(HttpFrame, StopCancelsQueuedAddsAndRunsQueuedDeletes) {
  sim::HttpServer server;
  AddRoutes(server);
  ASSERT_TRUE(server.Start());
  auto frame = IHttpClient::Create();
  ASSERT_EQ(frame->Init(nullptr, false, false, 0), 0);
  ASSERT_EQ(frame->Start(true), 0);

  auto rec = std::make_shared<Recorder>();
  auto queued = IHttpHandleInterface::Create();
  ASSERT_EQ(queued->Init((server.BaseUrl() + "/hello").c_str(), nullptr, 0, rec, 0, 0, nullptr), 0);
  auto deleted = IHttpHandleInterface::Create();
  ASSERT_EQ(deleted->Init((server.BaseUrl() + "/hello").c_str(), nullptr, 0, rec, 0, 0, nullptr), 0);

  // Block the loop in a timer callback while this thread queues work and asks for the stop.
  Latch<int> in_callback, release, add_result, del_result;
  // While this callback waits, the loop can run nothing else. The add and the delete made below
  // therefore stay queued until the stop has been asked for, which is the situation under test.
  auto timer = http_client::ITimerHandleInterface::Create(
      [&](std::shared_ptr<http_client::ITimerHandleInterface>, void*) {
        in_callback.Set(1);
        int unused;
        release.Wait(unused);
      },
      nullptr, 1, 0, nullptr);
  ASSERT_EQ(frame->AddTimerReq(timer, true, nullptr, nullptr), 0);
  int unused;
  ASSERT_TRUE(in_callback.Wait(unused));
  ASSERT_EQ(frame->AddHttpReq(queued, true, [&](auto, void*, int r) { add_result.Set(r); }, nullptr), 0);
  ASSERT_EQ(frame->DelHttpReq(deleted, true, [&](auto, void*, int r) { del_result.Set(r); }, nullptr), 0);
  // Stop waits for the loop, which is held in the timer callback. Called on this thread it would
  // never get to release.Set, so it needs a thread of its own.
  std::thread stopper([&] { EXPECT_EQ(frame->Stop(false), 0); });
  // Gives the other thread time to place its stop request. If the loop were let go before that,
  // the queued add could run as a normal transfer.
  std::this_thread::sleep_for(50ms);
  release.Set(1);
  stopper.join();  // bounded: the open timer is closed by the stop
  int r = 0;
  ASSERT_TRUE(add_result.Wait(r));
  // The two queued operations end differently: the add is cancelled with -1, while the delete is
  // still carried out and reports 0. The request count of 0 shows that the cancelled add never
  // reached the server.
  EXPECT_EQ(r, -1);
  ASSERT_TRUE(del_result.Wait(r));
  EXPECT_EQ(r, 0);
  EXPECT_EQ(server.RequestCount(), 0u);
  // The cancelled handle is still initialised and is released on the loop of a new run.
  ASSERT_EQ(frame->Init(nullptr, false, false, 0), 0);
  ASSERT_EQ(frame->Start(true), 0);
  // Delete waits for callbacks from the loop, so the frame had to be started again first.
  Delete(frame, queued);
  frame->Stop(false);
}

TEST(HttpFrame, StopFromTheLoopThreadRunsInsideTheCall) {
  auto frame = IHttpClient::Create();
  ASSERT_EQ(frame->Init(nullptr, false, false, 0), 0);
  ASSERT_EQ(frame->Start(true), 0);
  auto rec = std::make_shared<Recorder>();
  auto h = IHttpHandleInterface::Create();
  ASSERT_EQ(h->Init("http://127.0.0.1:1/", nullptr, 0, rec, 0, 0, nullptr), 0);
  Latch<int> add_result, stop_result;
  // All calls in this callback are made on the loop thread, in a fixed order. Stop has to do its
  // work and return 0 right there, because waiting for the loop to end would mean waiting for the
  // thread it runs on.
  auto timer = http_client::ITimerHandleInterface::Create(
      [&](std::shared_ptr<http_client::ITimerHandleInterface> t, void*) {
        // queued even on the loop thread (async), then cancelled by the stop made here
        frame->AddHttpReq(h, true, [&](auto, void*, int r) { add_result.Set(r); }, nullptr);
        frame->DelTimerReq(t, false, nullptr, nullptr);
        stop_result.Set(frame->Stop(false));
        // deletes still work on the loop after the stop
        frame->DelHttpReq(h, false, nullptr, nullptr);
      },
      nullptr, 1, 0, nullptr);
  ASSERT_EQ(frame->AddTimerReq(timer, true, nullptr, nullptr), 0);
  // Starts at neither 0 nor -1, so both checks below depend on values that the callback delivered.
  int r = 1;
  ASSERT_TRUE(stop_result.Wait(r));
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(add_result.Wait(r));
  EXPECT_EQ(r, -1);
  // Stop has returned inside the callback, but the loop ends only some time later, so the end is
  // polled for. After that the frame refuses adds.
  ASSERT_TRUE(WaitFor([&] { return !frame->WaitRunning(0); }));
  EXPECT_EQ(frame->AddHttpReq(h, false, nullptr, nullptr), -1);
  // The detached loop thread finishes its release on its own.
  ASSERT_TRUE(WaitFor([&] { return frame->Init(nullptr, false, false, 0) == 0; }));
  ASSERT_EQ(frame->Start(true), 0);
  EXPECT_EQ(frame->Stop(false), 0);
}

TEST(HttpFrame, StopEndsTransfersInFlightWithinBoundedTime) {
  sim::HttpServer server;
  AddRoutes(server);
  server.SetFault({.delay_ms = 30000});
  ASSERT_TRUE(server.Start());
  auto frame = IHttpClient::Create();
  ASSERT_EQ(frame->Init(nullptr, true, true, 0), 0);
  ASSERT_EQ(frame->Start(true), 0);
  auto rec = std::make_shared<Recorder>();
  // Deletes each handle from inside its own finish callback. This works with the recorder because
  // it calls the hook without holding m_. The lambda refers to the local frame, which has to
  // outlive the stop below.
  rec->on_finish = [&](std::shared_ptr<IHttpHandleInterface> h, int) {
    frame->DelHttpReq(h, false, nullptr, nullptr);  // on the loop thread: released at once
  };
  std::vector<std::shared_ptr<IHttpHandleInterface>> handles;
  for (int i = 0; i < 3; ++i) {
    auto h = IHttpHandleInterface::Create();
    ASSERT_EQ(h->Init((server.BaseUrl() + "/hello").c_str(), nullptr, 0, rec, 2000, 60000, nullptr), 0);
    ASSERT_EQ(frame->AddHttpReq(h, true, nullptr, nullptr), 0);
    handles.push_back(h);
  }
  // Two requests at the server are enough to go on. The third may still be at an earlier stage,
  // and it too is expected to end with -2.
  ASSERT_TRUE(WaitFor([&] { return server.RequestCount() >= 2; }));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(frame->Stop(false), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the server would answer after 30 s
  // Comparing the whole list shows that each of the three transfers is reported exactly once, even
  // though its handle is deleted during the report.
  EXPECT_EQ(rec->results(), (std::vector<int>{-2, -2, -2}));
}

TEST(HttpFrame, MultiplexedSharedFrameRunsManyTransfersAtOnce) {
  sim::HttpServer server;
  AddRoutes(server);
  ASSERT_TRUE(server.Start());
  auto frame = IHttpClient::Create();
  ASSERT_EQ(frame->Init(nullptr, true, true, 0), 0);
  ASSERT_EQ(frame->Start(true), 0);
  auto rec = std::make_shared<Recorder>();
  // Has to be a multiple of 3, as each of the three threads adds kCount / 3 handles. With 61 they
  // would add 20 each, 60 in all, and WaitCount would time out.
  constexpr int kCount = 60;
  std::vector<std::shared_ptr<IHttpHandleInterface>> handles;
  std::vector<std::thread> adders;
  std::mutex m;
  for (int t = 0; t < 3; ++t) {
    adders.emplace_back([&] {
      for (int i = 0; i < kCount / 3; ++i) {
        auto h = IHttpHandleInterface::Create();
        h->Init((server.BaseUrl() + "/hello").c_str(), nullptr, 0, rec, 2000, 10000, nullptr);
        EXPECT_EQ(frame->AddHttpReq(h, true, nullptr, nullptr), 0);
        // Guards only the shared vector. The add above is made without the lock, so the frame
        // really gets calls from three threads at once.
        std::lock_guard<std::mutex> lock(m);
        handles.push_back(h);
      }
    });
  }
  for (auto& t : adders) t.join();
  ASSERT_TRUE(rec->WaitCount(kCount, 20s));
  for (int r : rec->results()) EXPECT_EQ(r, 0);
  for (auto& h : handles) {
    EXPECT_EQ(h->GetResponseData(), "hello world");
    Delete(frame, h);
  }
  // 60 requests for 60 handles: none was lost and none was sent twice.
  EXPECT_EQ(server.RequestCount(), static_cast<uint64_t>(kCount));
  frame->Stop(false);
}

}  // namespace
