// The service API client against the stand-in service's client API face, end to end over HTTPS.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/config_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/http_request.h"
#include "core/json_fields.h"
#include "core/main_thread.h"
#include "core/oss_client.h"
#include "core/static_tables.h"
#include "core/utils.h"
#include "core_env.h"
#include "nbase/thread_manager.h"
#include "sim/http_server.h"
#include "sim/storage_face.h"

#include <zlib.h>

#include <fstream>
#include <sstream>

using core_test::CoreEnv;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new CoreEnv(true));

std::string Url(const std::string& path) { return ConfigManager::GetInstance().getBaseUrl() + path; }

// Collects EVENT_SHOW_MESSAGE texts.
struct Messages {
  Messages() {
    reg->window = this;
    reg->callback = [this](void* data) {
      std::lock_guard<std::mutex> lock(mutex);
      texts.push_back(wide_to_utf8(*static_cast<std::wstring*>(data)));
    };
    EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, reg);
  }
  ~Messages() { EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, this); }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return texts;
  }
  std::shared_ptr<Event> reg = std::make_shared<Event>();
  std::mutex mutex;
  std::vector<std::string> texts;
};

struct Outcome {
  bool replied = false;
  std::vector<bool> attempts;
  Json::Value reply;
};

class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoreEnv::Get()->face().ClearFaults();
    CoreEnv::Get()->server().ClearFaults();
    net_.Start();
    ui_.Start();
  }
  void TearDown() override {
    net_.Stop();
    ui_.Stop();
    HttpManager::GetInstance().setSessionEndHandler(nullptr);
  }

  // Queues one request on the net thread and waits until the thread has run it.
  Outcome Run(const std::string& path, const std::string& method = "POST", bool showError = true,
              std::vector<std::string>* headers = nullptr) {
    auto out = std::make_shared<Outcome>();
    HttpManager::GetInstance().createRequest(
        Url(path),
        [out](const Json::Value& reply) {
          out->replied = true;
          out->reply = reply;
        },
        method, "{\"a\":1}\n", THREAD_NET, showError, headers, SOURCE_PC,
        [out](bool ok) { out->attempts.push_back(ok); }, "", 1);
    Drain(THREAD_NET);
    return *out;
  }

  static void Drain(int thread) {
    std::promise<void> done;
    EXPECT_TRUE(nbase::ThreadManager::PostTask(thread, [&] { done.set_value(); }));
    done.get_future().wait();
  }

  MiscThread net_{THREAD_NET, "net thread"};
  MiscThread ui_{THREAD_UI, "MainThread"};
};

TEST_F(ApiClientTest, SendsTheSixHeaderLinesInOrder) {
  UserInfo user;
  user.token = "tok-123";
  ConfigManager::GetInstance().setUserInfo(user);
  auto lines = HttpManager::GetInstance().commonHeaders(SOURCE_PC);
  auto& cfg = ConfigManager::GetInstance();
  std::vector<std::string> expected = {"Authorization: tok-123", "appVersion: 1.0.46", "appSource: 1",
                                       "channelCode: test-channel", "appDeviceId: " + cfg.getDeviceId(),
                                       "Content-Type: application/json"};
  EXPECT_EQ(lines, expected);

  CoreEnv::Get()->face().SetReply("/api/app/echo", 200, "", "{\"x\":5}");
  // The service keeps what it received for the whole program (also an earlier run's).
  const size_t earlier = CoreEnv::Get()->face().Received("/api/app/echo").size();
  Outcome o = Run("/app/echo");
  EXPECT_TRUE(o.replied);
  EXPECT_EQ(o.reply["data"]["x"].asInt(), 5);
  auto seen = CoreEnv::Get()->face().Received("/api/app/echo");
  ASSERT_EQ(seen.size(), earlier + 1);
  seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(earlier));
  auto header = [&](const char* name) {
    auto it = seen[0].headers.find(name);
    return it == seen[0].headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("Authorization"), "tok-123");
  EXPECT_EQ(header("appVersion"), "1.0.46");
  EXPECT_EQ(header("appSource"), "1");
  EXPECT_EQ(header("channelCode"), "test-channel");
  EXPECT_EQ(header("appDeviceId"), cfg.getDeviceId());
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, "{\"a\":1}\n");
  ConfigManager::GetInstance().setUserInfo(UserInfo{});
}

// One HTTP/1.1 exchange on loopback as the bytes go over the wire: the request's head as sent, a
// fixed success reply. The stand-in service's HTTP library drops a header line with an empty value
// while parsing, so the line is looked for here.
class RawExchange {
 public:
  RawExchange() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval tv{10, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[4096];
      while (head_.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head_.append(buf, static_cast<size_t>(n));
      }
      const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      if (send(c, reply, sizeof reply - 1, MSG_NOSIGNAL) < 0) {
      }
      close(c);
    });
  }
  ~RawExchange() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/app/raw"; }
  // The request's header lines, in the order sent (the request line left out).
  std::vector<std::string> Lines() {
    if (thread_.joinable()) thread_.join();
    std::vector<std::string> lines;
    size_t at = head_.find("\r\n");
    while (at != std::string::npos) {
      size_t next = head_.find("\r\n", at + 2);
      if (next == std::string::npos || next == at + 2) break;
      lines.push_back(head_.substr(at + 2, next - at - 2));
      at = next;
    }
    return lines;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
};

// Before sign-in the token is empty: the "Authorization" line still goes out, with an empty value,
// first of the six.
TEST_F(ApiClientTest, AuthorizationLineGoesOutEmptyBeforeSignIn) {
  ConfigManager::GetInstance().setUserInfo(UserInfo{});
  auto& cfg = ConfigManager::GetInstance();
  for (bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "queued request" : "blocking request");
    RawExchange raw;
    if (queued) {
      auto done = std::make_shared<std::promise<bool>>();
      HttpManager::GetInstance().createRequest(raw.Url(), nullptr, "POST", "{}", THREAD_NET, false, nullptr, SOURCE_PC,
                                               [done](bool ok) { done->set_value(ok); }, "", 0);
      EXPECT_TRUE(done->get_future().get());
    } else {
      EXPECT_TRUE(HttpManager::GetInstance().httpRequest(raw.Url(), parse_service_reply_status, "POST", "{}",
                                                         SOURCE_PC, nullptr));
    }
    std::vector<std::string> ours;
    for (const auto& line : raw.Lines()) {
      for (const char* name : {"Authorization:", "appVersion:", "appSource:", "channelCode:", "appDeviceId:",
                               "Content-Type:"})
        if (line.rfind(name, 0) == 0) ours.push_back(line);
    }
    std::vector<std::string> expected = {"Authorization:", "appVersion: 1.0.46", "appSource: 1",
                                         "channelCode: test-channel", "appDeviceId: " + cfg.getDeviceId(),
                                         "Content-Type: application/json"};
    EXPECT_EQ(ours, expected);
  }
}

TEST_F(ApiClientTest, OwnHeaderListReplacesTheCommonLines) {
  CoreEnv::Get()->face().SetReply("/api/app/own", 200, "");
  std::vector<std::string> own = {"X-Only: yes"};
  const size_t earlier = CoreEnv::Get()->face().Received("/api/app/own").size();
  Run("/app/own", "POST", true, &own);
  auto seen = CoreEnv::Get()->face().Received("/api/app/own");
  ASSERT_EQ(seen.size(), earlier + 1);
  EXPECT_EQ(seen.back().headers.count("appVersion"), 0u);
  EXPECT_EQ(seen.back().headers.count("X-Only"), 1u);
}

// How each kind of reply is judged: success, message published, attempts made.
TEST_F(ApiClientTest, ReplyJudgement) {
  struct Case {
    const char* name;
    sim::AppBodyFault fault;
    bool success;
    std::vector<std::string> messages;
  };
  auto env = [](int code, const char* msg) {
    sim::AppBodyFault f;
    f.replaceEnvelope = true;
    f.code = code;
    f.msg = msg;
    return f;
  };
  auto raw = [](const char* body) {
    sim::AppBodyFault f;
    f.rawBody = body;
    return f;
  };
  sim::AppBodyFault empty, html;
  empty.emptyBody = true;
  html.nonJson = true;
  const Case cases[] = {
      {"code 200", env(200, "anything"), true, {}},
      {"code 10002", env(10002, "whatever"), true, {}},
      {"code 0 OK", env(0, "OK"), true, {}},
      {"code 0 empty msg", env(0, ""), true, {}},
      {"code 0 ok lower case", env(0, "ok"), false, {"ok"}},
      {"code 0 other msg", env(0, "success"), false, {"success"}},
      {"code 500", env(500, "服务繁忙"), false, {"服务繁忙"}},
      // A missing "code" reads as 0, a missing "msg" as empty.
      {"empty object", raw("{}"), true, {}},
      {"msg OK without code", raw("{\"msg\":\"OK\"}"), true, {}},
      {"msg without code", raw("{\"msg\":\"x\"}"), false, {"x"}},
      {"code without msg", raw("{\"code\":200}"), true, {}},
      {"code 0 without msg", raw("{\"code\":0,\"data\":1}"), true, {}},
      {"code 500 without msg", raw("{\"code\":500}"), false, {}},
      {"code as text", raw("{\"code\":\"200\",\"msg\":\"\"}"), false, {}},
      {"msg as number", raw("{\"code\":0,\"msg\":5}"), false, {}},
      {"JSON array", raw("[1,2]"), false, {}},
      {"empty body", empty, false, {}},
      {"not JSON", html, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoreEnv::Get()->face().SetBodyFault("/api/app/judge", c.fault);
    Messages messages;
    uint64_t before = CoreEnv::Get()->face().Count("/api/app/judge");
    Outcome o = Run("/app/judge");
    EXPECT_EQ(o.replied, c.success);
    EXPECT_EQ(o.attempts, std::vector<bool>{c.success});  // no retry after an answer
    EXPECT_EQ(CoreEnv::Get()->face().Count("/api/app/judge") - before, 1u);
    EXPECT_EQ(messages.Get(), c.messages);
  }
}

// Numbers no 64-bit integer holds, or of the wrong kind, are failed replies: never the JSON
// library's exception on the net thread, never a success read as code 0.
TEST_F(ApiClientTest, CodesOutOfRangeAreFailedReplies) {
  struct Case {
    const char* body;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"{\"code\":9223372036854775808,\"msg\":\"\"}", {}},
      {"{\"code\":18446744073709551615,\"msg\":\"big\"}", {"big"}},
      {"{\"code\":1e19,\"msg\":\"\"}", {}},
      {"{\"code\":-1e19,\"msg\":\"OK\"}", {"OK"}},
      {"{\"code\":0.5,\"msg\":\"\"}", {}},
      {"{\"code\":\"200\",\"msg\":\"text\"}", {"text"}},
      {"{\"code\":true,\"msg\":\"\"}", {}},
      {"{\"code\":[200],\"msg\":\"\"}", {}},
      {"{\"code\":200,\"msg\":{\"a\":1}}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    sim::AppBodyFault f;
    f.rawBody = c.body;
    CoreEnv::Get()->face().SetBodyFault("/api/app/range", f);
    Messages messages;
    Outcome o = Run("/app/range");
    EXPECT_FALSE(o.replied);
    EXPECT_EQ(o.attempts, std::vector<bool>{false});
    EXPECT_EQ(messages.Get(), c.messages);
    Json::Value reply;
    ASSERT_TRUE(json_fields::Parse(c.body, reply));
    EXPECT_FALSE(service_reply_succeeded(reply, nullptr));
  }
  // The blocking path judges the same way.
  sim::AppBodyFault f;
  f.rawBody = "{\"code\":1e19,\"msg\":\"\"}";
  CoreEnv::Get()->face().SetBodyFault("/api/app/range", f);
  EXPECT_FALSE(HttpManager::GetInstance().httpRequest(Url("/app/range"), parse_service_reply_status, "POST", "{}",
                                                       SOURCE_PC, nullptr));
}

// A failed transfer is tried once more; the network error is the request's, shown once when the
// last attempt fails too and not at all when the retry goes through.
TEST_F(ApiClientTest, TransferFailureIsRetriedOnceAndReportedOnce) {
  CoreEnv::Get()->server().SetFault("/api/app/broken", sim::HttpFault{.status = 500});
  Messages messages;
  uint64_t before = CoreEnv::Get()->server().RequestCount("/api/app/broken");
  Outcome o = Run("/app/broken");
  EXPECT_FALSE(o.replied);
  EXPECT_EQ(o.attempts, (std::vector<bool>{false, false}));
  EXPECT_EQ(CoreEnv::Get()->server().RequestCount("/api/app/broken") - before, 2u);
  EXPECT_EQ(messages.Get(), (std::vector<std::string>{HttpManager::kNetworkError}));

  // showError false: the same attempts, nothing published.
  Messages quiet;
  o = Run("/app/broken", "POST", false);
  EXPECT_EQ(o.attempts.size(), 2u);
  EXPECT_TRUE(quiet.Get().empty());

  // The first attempt fails, the retry is answered: a success and no box.
  const std::string path = "/api/app/healing";
  CoreEnv::Get()->face().SetReply(path, 200, "", "1");
  CoreEnv::Get()->server().SetFault(path, sim::HttpFault{.status = 502});
  Messages healed;
  auto attempts = std::make_shared<std::vector<bool>>();
  auto shownAtFailure = std::make_shared<std::vector<bool>>();
  HttpManager::GetInstance().createRequest(
      Url("/app/healing"), nullptr, "POST", "{}", THREAD_NET, true, nullptr, SOURCE_PC,
      [attempts, shownAtFailure](bool ok) {
        attempts->push_back(ok);
        if (!ok) shownAtFailure->push_back(HttpManager::failureShown());
        if (attempts->size() == 1) CoreEnv::Get()->server().ClearFaults();
      },
      "", 1);
  Drain(THREAD_NET);
  EXPECT_EQ(*attempts, (std::vector<bool>{false, true}));
  EXPECT_EQ(*shownAtFailure, (std::vector<bool>{false})) << "the first attempt's failure is not shown";
  EXPECT_TRUE(healed.Get().empty());
  CoreEnv::Get()->face().ClearReply(path);

  // No retry asked for: the one attempt is the last, and its failure is shown.
  CoreEnv::Get()->server().SetFault("/api/app/broken", sim::HttpFault{.status = 500});
  Messages single;
  HttpManager::GetInstance().createRequest(Url("/app/broken"), nullptr, "POST", "{}", THREAD_NET, true, nullptr,
                                           SOURCE_PC, nullptr, "", 0);
  Drain(THREAD_NET);
  EXPECT_EQ(single.Get(), (std::vector<std::string>{HttpManager::kNetworkError}));
}

// A completion wrapped with onLastAttempt runs once per request, with the outcome of its last
// attempt, while the plain one runs after every attempt.
TEST_F(ApiClientTest, TheLastAttemptsCompletionRunsOncePerRequest) {
  struct Case {
    const char* what;
    int status;           // of the transfer fault (0: none)
    bool healAfterFirst;  // the fault goes after the first attempt
    const char* envelope; // a reply of the service instead (nullptr: the route's own)
    int retries;
    std::vector<bool> attempts, finals;
    uint64_t sent;
  };
  const Case cases[] = {
      {"both attempts fail", 502, false, nullptr, 1, {false, false}, {false}, 2},
      {"the retry succeeds", 502, true, nullptr, 1, {false, true}, {true}, 2},
      {"a success", 0, false, nullptr, 1, {true}, {true}, 1},
      {"the service refuses", 0, false, R"({"code":500,"msg":"busy"})", 1, {false}, {false}, 1},
      {"no retry asked for", 502, false, nullptr, 0, {false}, {false}, 1},
  };
  const std::string path = "/api/app/last";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CoreEnv::Get()->server().ClearFaults();
    CoreEnv::Get()->face().ClearFaults();
    CoreEnv::Get()->face().SetReply(path, 200, "", "1");
    if (c.status) CoreEnv::Get()->server().SetFault(path, sim::HttpFault{.status = c.status});
    if (c.envelope) {
      sim::AppBodyFault f;
      f.rawBody = c.envelope;
      CoreEnv::Get()->face().SetBodyFault(path, f);
    }
    const uint64_t before = CoreEnv::Get()->server().RequestCount(path);
    auto attempts = std::make_shared<std::vector<bool>>();
    auto finals = std::make_shared<std::vector<bool>>();
    auto replies = std::make_shared<int>(0);
    std::function<void(bool)> last = HttpManager::onLastAttempt([finals](bool ok) { finals->push_back(ok); });
    const bool heal = c.healAfterFirst;
    HttpManager::GetInstance().createRequest(
        Url("/app/last"), [replies](const Json::Value&) { ++*replies; }, "POST", "{}", THREAD_NET, false, nullptr,
        SOURCE_PC,
        [attempts, last, heal](bool ok) {
          attempts->push_back(ok);
          if (heal && attempts->size() == 1) CoreEnv::Get()->server().ClearFaults();
          last(ok);
        },
        "", c.retries);
    Drain(THREAD_NET);
    EXPECT_EQ(*attempts, c.attempts);
    EXPECT_EQ(*finals, c.finals);
    EXPECT_EQ(*replies, c.finals == std::vector<bool>{true} ? 1 : 0);
    EXPECT_EQ(CoreEnv::Get()->server().RequestCount(path) - before, c.sent);
    // Outside a completion the question has its neutral answer.
    EXPECT_TRUE(HttpManager::lastAttempt());
  }
  EXPECT_FALSE(static_cast<bool>(HttpManager::onLastAttempt(nullptr)));
  CoreEnv::Get()->face().ClearReply(path);
}

TEST_F(ApiClientTest, SessionEndsOncePerMessage) {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> ends;
  std::function<void()> closeIt;
  HttpManager::GetInstance().setSessionEndHandler(
      [&](const std::wstring& msg, const std::string& account, std::function<void()> closed) {
        std::lock_guard<std::mutex> lock(m);
        ends.emplace_back(wide_to_utf8(msg), account);
        closeIt = closed;
      });
  CoreEnv::Get()->face().RequireToken("good-token");
  Messages messages;
  // Two 401 replies in a row, then a 405 with showError off: one session end while its message is open.
  Run("/app/list");
  Run("/app/list");
  CoreEnv::Get()->face().SetBodyFault("/api/app/other", [] {
    sim::AppBodyFault f;
    f.replaceEnvelope = true;
    f.code = 405;
    f.msg = "账号在别处登录";
    return f;
  }());
  Run("/app/other", "POST", false);
  Drain(THREAD_UI);
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].first, "登录已失效，请重新登录");
  }
  EXPECT_TRUE(HttpManager::GetInstance().sessionEnding());
  EXPECT_TRUE(messages.Get().empty());  // session ends are not published as plain errors

  // Once the message is closed, the next 405 ends the session again, whatever showError says.
  {
    std::lock_guard<std::mutex> lock(m);
    closeIt();
  }
  EXPECT_FALSE(HttpManager::GetInstance().sessionEnding());
  Run("/app/other", "POST", false);
  Drain(THREAD_UI);
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1].first, "账号在别处登录");
    closeIt();
  }
  CoreEnv::Get()->face().RequireToken("");
}

// A session that has ended (signed out, or signed in again with another token) is not ended again
// by the late answers of requests it sent before: they fail without a second message, while a
// request of the session now current still ends it.
TEST_F(ApiClientTest, TheLateAnswersOfAnEndedSessionEndNothingMore) {
  std::atomic<int> ends{0};
  HttpManager::GetInstance().setSessionEndHandler(
      [&](const std::wstring&, const std::string&, std::function<void()> closed) {
        ++ends;
        closed();  // the message is closed at once: a later answer would show another
      });
  auto& cfg = ConfigManager::GetInstance();
  UserInfo before;
  cfg.getUserInfo(before);
  CoreEnv::Get()->face().RequireToken("good-token");
  for (const char* now : {"", "tok-2"}) {
    SCOPED_TRACE(std::string("token now: \"") + now + "\"");
    ends = 0;
    UserInfo user = before;
    user.token = "tok-1";
    cfg.setUserInfo(user);
    // Sent with tok-1, answered 401 after the session moved on.
    CoreEnv::Get()->server().SetFault("/api/app/list", sim::HttpFault{.delay_ms = 800});
    const uint64_t seen = CoreEnv::Get()->server().RequestCount("/api/app/list");
    std::promise<bool> done;
    HttpManager::GetInstance().createRequest(Url("/app/list"), nullptr, "POST", "{}", THREAD_NET, true, nullptr,
                                             SOURCE_PC, [&](bool ok) { done.set_value(ok); }, "", 0);
    for (int i = 0; i < 500 && CoreEnv::Get()->server().RequestCount("/api/app/list") == seen; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    user.token = now;
    cfg.setUserInfo(user);
    EXPECT_FALSE(done.get_future().get());
    Drain(THREAD_UI);
    EXPECT_EQ(ends.load(), 0) << "a late answer of the ended session ended it again";
    // A request of the session now current is answered 401 too, and ends it.
    CoreEnv::Get()->server().ClearFaults();
    Run("/app/list");
    Drain(THREAD_UI);
    EXPECT_EQ(ends.load(), 1);
  }
  cfg.setUserInfo(before);
  CoreEnv::Get()->face().RequireToken("");
}

// A request queued while a session was signed in that runs only after the session ended (the
// requests before it were slow) goes out with whatever token came after, an empty one here: its
// 401 belongs to the ended session too and shows no second message.
TEST_F(ApiClientTest, ARequestQueuedBeforeItsSessionEndedEndsNothingWhenItRunsAfter) {
  std::atomic<int> ends{0};
  HttpManager::GetInstance().setSessionEndHandler(
      [&](const std::wstring&, const std::string&, std::function<void()> closed) {
        ++ends;
        closed();
      });
  auto& cfg = ConfigManager::GetInstance();
  UserInfo before;
  cfg.getUserInfo(before);
  CoreEnv::Get()->face().RequireToken("good-token");
  UserInfo user = before;
  user.token = "tok-1";
  cfg.setUserInfo(user);
  CoreEnv::Get()->server().SetFault("/api/app/list", sim::HttpFault{.delay_ms = 2000});
  const uint64_t seen = CoreEnv::Get()->server().RequestCount("/api/app/list");
  std::promise<bool> first, queued;
  HttpManager::GetInstance().createRequest(Url("/app/list"), nullptr, "POST", "{}", THREAD_NET, true, nullptr,
                                           SOURCE_PC, [&](bool ok) { first.set_value(ok); }, "", 0);
  for (int i = 0; i < 500 && CoreEnv::Get()->server().RequestCount("/api/app/list") == seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Queued behind the slow one while tok-1 is signed in; the session ends before it runs.
  HttpManager::GetInstance().createRequest(Url("/app/other"), nullptr, "POST", "{}", THREAD_NET, true, nullptr,
                                           SOURCE_PC, [&](bool ok) { queued.set_value(ok); }, "", 0);
  user.token = "";
  cfg.setUserInfo(user);
  EXPECT_FALSE(first.get_future().get());
  EXPECT_FALSE(queued.get_future().get());
  Drain(THREAD_UI);
  EXPECT_EQ(ends.load(), 0) << "a request queued by the ended session ended it again";
  CoreEnv::Get()->server().ClearFaults();
  cfg.setUserInfo(before);
  CoreEnv::Get()->face().RequireToken("");
}

TEST_F(ApiClientTest, RequestToAThreadThatDoesNotRunIsDropped) {
  std::atomic<int> calls{0};
  HttpManager::GetInstance().createRequest(
      Url("/app/version/check"), [&](const Json::Value&) { ++calls; }, "POST", "", THREAD_MISC, true, nullptr,
      SOURCE_PC, [&](bool) { ++calls; }, "", 1);
  Drain(THREAD_NET);
  EXPECT_EQ(calls, 0);
}

TEST_F(ApiClientTest, BlockingRequestAndStatusParser) {
  CoreEnv::Get()->face().SetReply("/api/app/block", 0, "OK");
  EXPECT_TRUE(HttpManager::GetInstance().httpRequest(Url("/app/block"), parse_service_reply_status, "POST", "{}",
                                                     SOURCE_PC, nullptr));
  CoreEnv::Get()->face().SetReply("/api/app/block", 0, "nope");
  EXPECT_FALSE(HttpManager::GetInstance().httpRequest(Url("/app/block"), parse_service_reply_status, "POST", "{}",
                                                      SOURCE_PC, nullptr));
  CoreEnv::Get()->server().SetFault("/api/app/block", sim::HttpFault{.status = 503});
  int status = 0;
  HttpManager::GetInstance().httpRequest(
      Url("/app/block"), [&](HTTPRequest* r) { return status = parse_service_reply_status(r); }, "POST", "", SOURCE_PC,
      nullptr);
  EXPECT_EQ(status, 503);
}

TEST_F(ApiClientTest, TransferObjectMethodsAndTls) {
  struct Case {
    const char* method;
    const char* seenAs;
  };
  const Case cases[] = {{"POST", "POST"}, {"post", "GET"}, {"PUT", "PUT"}, {"DELETE", "DELETE"}, {"GET", "GET"}};
  CoreEnv::Get()->face().SetReply("/api/app/m", 200, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::unique_ptr<HTTPRequest> r(HTTPRequest::create(nullptr, Url("/app/m"), c.method));
    for (const auto& h : HttpManager::GetInstance().commonHeaders(SOURCE_PC)) r->addHeader(h.c_str());
    r->perform();
    EXPECT_EQ(r->getStatusCode(), 200);
    auto seen = CoreEnv::Get()->face().Received("/api/app/m");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, c.seenAs);
  }
  // The sim's certificate is trusted only through the configured CA file.
  HTTPRequest::setTls("", true);
  std::unique_ptr<HTTPRequest> r(HTTPRequest::create(nullptr, Url("/app/m"), "GET"));
  r->perform();
  EXPECT_EQ(r->getStatusCode(), 0);
  EXPECT_TRUE(r->getResponseBody().empty());
  HTTPRequest::setTls(sim::TestCa::Shared()->CaFile(), true);
}

// A request that must reach a verified peer checks its certificate and name whatever the process's
// switch says, still trusts the configured CA file, and goes over https only; its failure says that
// the peer could not be verified, also to createRequest's onDone.
TEST_F(ApiClientTest, VerifiedPeerOnlyWhateverTheSwitchSays) {
  CoreEnv::Get()->face().SetReply("/api/app/m", 200, "");
  const std::string ca = sim::TestCa::Shared()->CaFile();
  const std::string url = Url("/app/m");
  ASSERT_EQ(url.compare(0, 8, "https://"), 0);
  const std::string plain = "http://" + url.substr(8);
  struct Case {
    const char* name;
    std::string caFile;
    bool checks;
    std::string url;
    bool verifiedOnly;
    int status;
    bool unverified;
  };
  const Case cases[] = {
      {"trusted, checks off", ca, false, url, true, 200, false},
      {"trusted, checks on", ca, true, url, true, 200, false},
      {"untrusted, checks off", "", false, url, true, 0, true},
      {"untrusted, checks on", "", true, url, true, 0, true},
      {"plain http, checks on", ca, true, plain, true, 0, true},
      {"untrusted, checks off, no requirement: the switch holds", "", false, url, false, 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest::setTls(c.caFile, c.checks);
    std::unique_ptr<HTTPRequest> r(HTTPRequest::create(nullptr, c.url, "GET"));
    for (const auto& h : HttpManager::GetInstance().commonHeaders(SOURCE_PC)) r->addHeader(h.c_str());
    if (c.verifiedOnly) r->requireVerifiedPeer();
    r->perform();
    EXPECT_EQ(r->getStatusCode(), c.status);
    EXPECT_EQ(r->peerUnverified(), c.unverified);

    std::promise<std::pair<bool, bool>> done;
    HttpManager::GetInstance().createRequest(
        c.url, nullptr, "GET", "", THREAD_NET, false, nullptr, SOURCE_PC,
        [&](bool ok) { done.set_value({ok, HttpManager::peerUnverified()}); }, "", 0, c.verifiedOnly);
    auto outcome = done.get_future().get();
    EXPECT_EQ(outcome.first, c.status == 200);
    EXPECT_EQ(outcome.second, c.unverified);
  }
  HTTPRequest::setTls(ca, true);
}

// The reply body is bounded as it is kept, after a compressed reply is unpacked: a small gzip
// body that inflates beyond the bound fails the transfer (status 0, nothing kept) instead of
// filling memory, and so does a plain body of that size; a reply of exactly the bound is whole.
TEST(TransferBody, RepliesBeyondTheBoundFailWhateverTheyCameAs) {
  constexpr size_t kMax = HTTPRequest::kMaxReplyBytes;
  // "zeros" bytes of zero, gzip-packed (a few hundred kB for tens of MiB).
  auto gzipZeros = [](size_t zeros) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string block(1 << 20, '\0');
    std::string out(deflateBound(&z, 1 << 20) + 64, '\0'), packed;
    for (size_t left = zeros;;) {
      const size_t n = std::min(left, block.size());
      left -= n;
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
      z.avail_in = static_cast<uInt>(n);
      int rc;
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        packed.append(out.data(), out.size() - z.avail_out);
      } while (z.avail_out == 0 || (left == 0 && rc != Z_STREAM_END));
      if (left == 0) break;
    }
    deflateEnd(&z);
    return packed;
  };
  struct Case {
    const char* path;
    size_t bytes;  // the body the reply unpacks to
    bool gzip;
    bool kept;
  };
  const Case cases[] = {
      {"/packed-small", 1 << 20, true, true},
      {"/packed-at-bound", kMax, true, true},
      {"/packed-over-bound", kMax + 1, true, false},
      {"/packed-far-over-bound", 4 * kMax, true, false},
      {"/plain-over-bound", kMax + 1, false, false},
  };
  HTTPRequest::setTls(sim::TestCa::Shared()->CaFile(), true);
  sim::HttpServer server(sim::HttpServerOptions{.tls = true});
  for (const auto& c : cases) {
    // Served as it stands: an octet stream, which the server does not pack again.
    auto body = std::make_shared<std::string>(c.gzip ? gzipZeros(c.bytes) : std::string(c.bytes, '\0'));
    const bool gzip = c.gzip;
    server.Get(c.path, [body, gzip](const httplib::Request&, httplib::Response& res) {
      if (gzip) res.set_header("Content-Encoding", "gzip");
      res.set_content(*body, "application/octet-stream");
    });
  }
  ASSERT_TRUE(server.Start());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<HTTPRequest> r(HTTPRequest::create(nullptr, server.LocalhostUrl() + c.path, "GET"));
    r->perform();
    if (c.kept) {
      EXPECT_EQ(r->getStatusCode(), 200);
      EXPECT_EQ(r->getResponseBody().size(), c.bytes);
      EXPECT_FALSE(r->bodyTooLarge());
    } else {
      EXPECT_EQ(r->getStatusCode(), 0);
      EXPECT_TRUE(r->getResponseBody().empty());
      EXPECT_TRUE(r->bodyTooLarge());
    }
  }
  // A download of such a reply reports failure and writes no file.
  MiscThread http(THREAD_HTTP, "http thread");
  http.Start();
  const std::string path = CoreEnv::Get()->root() + "/bomb.bin";
  std::promise<bool> done;
  HttpManager::GetInstance().createDownloadFile(server.LocalhostUrl() + "/packed-far-over-bound", path,
                                                [&](bool ok, const std::string&) { done.set_value(ok); });
  EXPECT_FALSE(done.get_future().get());
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  server.Stop();
}

// Redirects are followed a few hops deep; a server that sends the client round in a loop ends the
// transfer as failed after a bounded number of hops, long before the total time-out.
TEST(TransferRedirects, FollowedButNotWithoutBound) {
  HTTPRequest::setTls(sim::TestCa::Shared()->CaFile(), true);
  // A short total time-out: without a bound the loop runs until it, with many hops on the way.
  HTTPRequest::setTimeouts(15, 4);
  sim::HttpServer server(sim::HttpServerOptions{.tls = true});
  server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  for (int i = 1; i <= 3; ++i)
    server.Get("/hop" + std::to_string(i), [i](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(i < 3 ? "/hop" + std::to_string(i + 1) : "/end");
    });
  server.Get("/end", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  ASSERT_TRUE(server.Start());
  {
    std::unique_ptr<HTTPRequest> r(HTTPRequest::create(nullptr, server.LocalhostUrl() + "/hop1", "GET"));
    r->perform();
    EXPECT_EQ(r->getStatusCode(), 200);
    EXPECT_EQ(r->getResponseBody(), "{}");
  }
  std::unique_ptr<HTTPRequest> r(HTTPRequest::create(nullptr, server.LocalhostUrl() + "/loop", "GET"));
  r->perform();
  EXPECT_EQ(r->getStatusCode(), 0);
  EXPECT_TRUE(r->getResponseBody().empty());
  EXPECT_GE(server.RequestCount("/loop"), 2u);
  EXPECT_LE(server.RequestCount("/loop"), 11u);
  server.Stop();
  HTTPRequest::setTimeouts(15, 50);
}

TEST_F(ApiClientTest, DownloadFileReportsEveryOutcome) {
  CoreEnv::Get()->face().SetReply("/api/common/file", 200, "", "{\"blob\":\"abc\"}");
  std::string dir = CoreEnv::Get()->root();
  struct Case {
    std::string url;
    std::string path;
    bool ok;
  };
  const Case cases[] = {{Url("/common/file"), dir + "/got.json", true},
                        {Url("/common/missing-route/x"), dir + "/no.json", true},  // 200 with a 404 envelope
                        {ConfigManager::GetInstance().getBaseUrl() + "/nothing", dir + "/none.json", false},
                        {Url("/common/file"), dir + "/no-such-folder/x.json", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " -> " + c.path);
    MiscThread http(THREAD_HTTP, "http thread");
    http.Start();
    std::promise<std::pair<bool, std::string>> done;
    HttpManager::GetInstance().createDownloadFile(c.url, c.path, [&](bool ok, const std::string& path) {
      done.set_value({ok, path});
    });
    auto got = done.get_future().get();
    EXPECT_EQ(got.first, c.ok);
    EXPECT_EQ(got.second, c.path);
  }
}

TEST_F(ApiClientTest, StorageCredentialsRefreshAfter9000Seconds) {
  time_t now = 1'000'000;
  std::mutex m;
  HttpManager::GetInstance().setClock([&] {
    std::lock_guard<std::mutex> lock(m);
    return now;
  });
  sim::AppStorageCredentials creds;
  creds.host = "https://oss.example";
  CoreEnv::Get()->face().SetStorageCredentials(creds);
  auto count = [] { return CoreEnv::Get()->face().Count("/api/app/upload/getSts"); };
  uint64_t base = count();
  struct Step {
    time_t advance;
    uint64_t requests;
  };
  // The clock set back (by the user or a time sync) past the last fetch fetches again at once:
  // the held credentials' age is unknown, and waiting for the clock to catch up could take days.
  const Step steps[] = {{0, 1}, {100, 1}, {8899, 1}, {1, 2}, {8999, 2}, {9000, 3}, {-86400, 4}, {100, 4}};
  for (const auto& s : steps) {
    {
      std::lock_guard<std::mutex> lock(m);
      now += s.advance;
    }
    HttpManager::GetInstance().reqOssConfig();
    Drain(THREAD_NET);
    EXPECT_EQ(count() - base, s.requests) << "after +" << s.advance;
  }
  auto w = HttpManager::GetInstance().writeCredentials();
  EXPECT_EQ(w.accessKeyId, "sts-ak");
  EXPECT_EQ(w.securityToken, "sts-token");
  EXPECT_EQ(w.host, "https://oss.example");
  EXPECT_EQ(w.bucket, "bucket");

  std::promise<bool> read;
  HttpManager::GetInstance().reqOssReadBucketConfig([&](bool ok) { read.set_value(ok); });
  EXPECT_TRUE(read.get_future().get());
  EXPECT_EQ(HttpManager::GetInstance().readCredentials().bucket, "bucket");
  HttpManager::GetInstance().setClock(nullptr);
}

// The write credentials belong to the session that fetched them: a sign-in (or a switch to another
// account) within the 9000 seconds fetches them again with the new token, and until then the other
// session's are not handed out for an upload.
TEST_F(ApiClientTest, StorageCredentialsBelongToTheirSession) {
  auto& http = HttpManager::GetInstance();
  auto& cfg = ConfigManager::GetInstance();
  UserInfo before;
  cfg.getUserInfo(before);
  const time_t now = time(nullptr) + 50'000'000;  // ahead of every earlier fetch's time
  http.setClock([now] { return now; });
  sim::AppStorageCredentials creds;
  creds.host = "https://oss.example";
  CoreEnv::Get()->face().SetStorageCredentials(creds);
  auto count = [] { return CoreEnv::Get()->face().Count("/api/app/upload/getSts"); };
  struct Step {
    const char* token;  // the signed-in session ("" before sign-in)
    bool fetches;
  };
  const Step steps[] = {{"", true},      {"", false},     {"tok-a", true}, {"tok-a", false},
                        {"tok-b", true}, {"tok-b", false}, {"tok-a", true}, {"", true}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(std::string("session \"") + s.token + "\", step " + std::to_string(i));
    UserInfo user;
    user.token = s.token;
    cfg.setUserInfo(user);
    // (The first step fetches by the clock: what an earlier test left may be there.)
    if (i > 0) {
      EXPECT_EQ(http.writeCredentials().accessKeyId.empty(), s.fetches) << "before the fetch";
    }
    const uint64_t base = count();
    http.reqOssConfig();
    Drain(THREAD_NET);
    EXPECT_EQ(count() - base, s.fetches ? 1u : 0u);
    auto seen = CoreEnv::Get()->face().Received("/api/app/upload/getSts");
    ASSERT_FALSE(seen.empty());
    // (The sim's server keeps no header of an empty value: before sign-in there is none.)
    auto auth = seen.back().headers.find("Authorization");
    EXPECT_EQ(auth == seen.back().headers.end() ? std::string() : auth->second, s.token);
    EXPECT_EQ(http.writeCredentials().accessKeyId, "sts-ak");
  }
  cfg.setUserInfo(before);
  http.setClock(nullptr);
}

TEST(ObjectStorage, PublicUrl) {
  struct Case {
    const char* host;
    const char* url;
  };
  const Case cases[] = {{"https://oss-cn.example.com", "https://b.oss-cn.example.com/files/x.png"},
                        {"oss-cn.example.com", "https://b./files/x.png"},
                        {"http://a/b/c", "https://b.c/files/x.png"}};
  for (const auto& c : cases) EXPECT_EQ(OssTransfer::publicUrl("b", c.host, "files/x.png"), c.url) << c.host;
}

class ObjectStorageTest : public ApiClientTest {
 protected:
  void SetUp() override {
    ApiClientTest::SetUp();
    http_.Start();
    auto creds = sim::TestCa::Shared()->Issue("storage", {"bucket.localhost", "rbucket.localhost", "localhost"},
                                              {"127.0.0.1"});
    server_ = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true, .credentials = creds});
    face_.Attach(*server_);
    ASSERT_TRUE(server_->Start());
    sim::AppStorageCredentials w;
    w.accessKeyId = "sts-ak";
    w.accessKeySecret = "sts-secret";
    w.securityToken = "sts-token";
    w.bucket = "bucket";
    w.host = "https://localhost:" + std::to_string(server_->Port());
    CoreEnv::Get()->face().SetStorageCredentials(w);
    // Always due, also after an earlier fixture's fetch recorded its own time ahead.
    static int setups = 0;
    time_t ahead = time(nullptr) + 100000 * ++setups;
    HttpManager::GetInstance().setClock([ahead] { return ahead; });
    HttpManager::GetInstance().reqOssConfig();
    std::promise<bool> read;
    HttpManager::GetInstance().reqOssReadBucketConfig([&](bool ok) { read.set_value(ok); });
    ASSERT_TRUE(read.get_future().get());
    HttpManager::GetInstance().setClock(nullptr);
  }
  void TearDown() override {
    server_->Stop();
    http_.Stop();
    ApiClientTest::TearDown();
  }

  struct Result {
    bool ok = false;
    std::string text;
    uint64_t lastDone = 0, lastTotal = 0;
    int progressCalls = 0;
  };
  // abortAt: bytes after which the test calls disableOssRequests from the progress callback.
  Result Transfer(bool upload, const std::string& key, const std::string& path, uint64_t abortAt = 0) {
    auto r = std::make_shared<Result>();
    std::promise<void> done;
    auto onDone = [&, r](bool ok, const std::string& text) {
      r->ok = ok;
      r->text = text;
      done.set_value();
    };
    auto onProgress = [r, abortAt](uint64_t d, uint64_t t, void*) {
      r->lastDone = d;
      r->lastTotal = t;
      ++r->progressCalls;
      if (abortAt && d >= abortAt) HttpManager::GetInstance().disableOssRequests();
    };
    if (upload)
      HttpManager::GetInstance().createUploadOssFile(key, path, onDone, onProgress);
    else
      HttpManager::GetInstance().createDownloadOssFile(key, path, onDone, onProgress);
    done.get_future().wait();
    return *r;
  }

  MiscThread http_{THREAD_HTTP, "http thread"};
  sim::StorageFace face_{"sts-ak", "sts-secret", "sts-token"};
  std::unique_ptr<sim::HttpServer> server_;
};

TEST_F(ObjectStorageTest, UploadDownloadAndAbortOf64MiB) {
  const size_t kSize = 64u << 20;
  std::string data(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string dir = CoreEnv::Get()->root();
  std::string src = dir + "/big.bin";
  std::ofstream(src, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));

  Result up = Transfer(true, "files/apk/20261214/pc_upload_1.apk", src);
  EXPECT_TRUE(up.ok);
  EXPECT_EQ(up.text, "https://bucket.localhost:" + std::to_string(server_->Port()) +
                         "/files/apk/20261214/pc_upload_1.apk");
  EXPECT_EQ(up.lastTotal, kSize);
  EXPECT_EQ(up.lastDone, kSize);
  EXPECT_GT(up.progressCalls, 1);
  std::string stored;
  ASSERT_TRUE(face_.GetObject("bucket", "files/apk/20261214/pc_upload_1.apk", &stored));
  EXPECT_TRUE(stored == data);
  // Taken while the body arrived: the object is found by the file's MD5.
  EXPECT_EQ(face_.FindByMd5("bucket", file_md5_hex(src)), "files/apk/20261214/pc_upload_1.apk");
  EXPECT_EQ(face_.FindByMd5("rbucket", file_md5_hex(src)), "");

  Result down = Transfer(false, "files/apk/20261214/pc_upload_1.apk", dir + "/back.bin");
  EXPECT_TRUE(down.ok);
  EXPECT_EQ(down.text, dir + "/back.bin");
  EXPECT_EQ(down.lastDone, kSize);
  std::ifstream in(dir + "/back.bin", std::ios::binary);
  std::stringstream back;
  back << in.rdbuf();
  EXPECT_TRUE(back.str() == data);

  // Aborted while it runs: the download reports failure and leaves no file.
  face_.SetStall(256 << 10, 5);
  Result cut = Transfer(false, "files/apk/20261214/pc_upload_1.apk", dir + "/cut.bin", 1 << 20);
  EXPECT_FALSE(cut.ok);
  EXPECT_LT(cut.lastDone, kSize);
  EXPECT_NE(access((dir + "/cut.bin").c_str(), F_OK), 0);
  EXPECT_NE(access((dir + "/cut.bin.part").c_str(), F_OK), 0);
  face_.SetStall(0, 0);
  Result cutUp = Transfer(true, "files/apk/cut.apk", src, 1 << 20);
  EXPECT_FALSE(cutUp.ok);
  EXPECT_FALSE(face_.GetObject("bucket", "files/apk/cut.apk", nullptr));

  for (const auto& r : face_.Received()) EXPECT_TRUE(r.signatureOk) << r.method << " " << r.key;
  // Nothing is running: disabling does nothing.
  HttpManager::GetInstance().disableOssRequests();
}

// Stopping the transfers also ends those queued behind the running one: they fail without a
// request instead of starting once the running one has ended. One asked for afterwards runs.
TEST_F(ObjectStorageTest, StoppingEndsTheTransfersQueuedBehindTheRunningOne) {
  std::string dir = CoreEnv::Get()->root();
  std::string big(16u << 20, 'q'), src = dir + "/queued-big.bin", small = dir + "/queued-small.bin";
  std::ofstream(src, std::ios::binary) << big;
  std::ofstream(small, std::ios::binary) << "small";
  face_.PutObject("bucket", "files/queued-get.bin", "to fetch");
  struct Outcome {
    std::promise<bool> done;
    std::future<bool> result = done.get_future();
  };
  Outcome first, second, third;
  auto onDone = [](Outcome& o) { return [&o](bool ok, const std::string&) { o.done.set_value(ok); }; };
  std::atomic<bool> stopped{false};
  auto stopOnce = [&stopped](uint64_t d, uint64_t, void*) {
    if (d >= (1u << 20) && !stopped.exchange(true)) HttpManager::GetInstance().disableOssRequests();
  };
  const size_t before = face_.Received().size();
  HttpManager::GetInstance().createUploadOssFile("files/queued-1.bin", src, onDone(first), stopOnce);
  HttpManager::GetInstance().createUploadOssFile("files/queued-2.bin", small, onDone(second), nullptr);
  HttpManager::GetInstance().createDownloadOssFile("files/queued-get.bin", dir + "/queued-get.bin", onDone(third),
                                                   nullptr);
  EXPECT_FALSE(first.result.get()) << "the running upload";
  EXPECT_FALSE(second.result.get()) << "an upload queued behind it";
  EXPECT_FALSE(third.result.get()) << "a download queued behind it";
  auto received = face_.Received();
  for (size_t i = before; i < received.size(); ++i)
    EXPECT_EQ(received[i].key, "files/queued-1.bin") << received[i].method << " of a queued transfer was sent";
  std::string stored;
  EXPECT_FALSE(face_.GetObject("bucket", "files/queued-2.bin", &stored));
  // A transfer asked for after the stop is a new one.
  Outcome again;
  HttpManager::GetInstance().createUploadOssFile("files/queued-3.bin", small, onDone(again), nullptr);
  EXPECT_TRUE(again.result.get());
  EXPECT_TRUE(face_.GetObject("bucket", "files/queued-3.bin", &stored));
}

TEST_F(ObjectStorageTest, RefusedSignatureAndMissingObjectFail) {
  std::string dir = CoreEnv::Get()->root();
  std::ofstream(dir + "/small.bin") << "hello";
  OssCredentials wrong{"sts-ak", "sts-token", "other-secret", "https://localhost:" + std::to_string(server_->Port()),
                       "bucket"};
  OssTransfer t(wrong);
  EXPECT_FALSE(t.putObject("files/x.bin", dir + "/small.bin", nullptr));
  ASSERT_FALSE(face_.Received().empty());
  EXPECT_FALSE(face_.Received().back().signatureOk);
  EXPECT_FALSE(Transfer(false, "files/none.bin", dir + "/none.bin").ok);
  EXPECT_NE(access((dir + "/none.bin").c_str(), F_OK), 0);
  EXPECT_FALSE(Transfer(true, "files/x.bin", dir + "/no-such-file").ok);
}

// A download is whole when its announced length arrived, or when it came chunked (as storage behind
// a front end often answers) and ended with its last chunk; a body cut short fails either way and
// leaves no file.
TEST_F(ObjectStorageTest, ChunkedRepliesCountWhenWhole) {
  std::string dir = CoreEnv::Get()->root();
  std::string body(300 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + (i >> 9));
  face_.PutObject("bucket", "files/shape.bin", body);
  struct Case {
    const char* name;
    bool chunked;
    size_t cut;
    bool ok;
  };
  const Case cases[] = {
      {"length announced", false, 0, true},
      {"chunked", true, 0, true},
      {"chunked, in small pieces", true, 0, true},
      {"length announced, cut", false, 100 * 1024, false},
      {"chunked, cut before its last chunk", true, 100 * 1024, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    face_.SetChunked(c.chunked);
    face_.SetCut(c.cut);
    face_.SetStall(std::string(c.name).find("small") != std::string::npos ? 4096 : 0, 0);
    const std::string path = dir + "/shape" + std::to_string(++n) + ".bin";
    Result down = Transfer(false, "files/shape.bin", path);
    EXPECT_EQ(down.ok, c.ok);
    std::ifstream in(path, std::ios::binary);
    std::stringstream back;
    back << in.rdbuf();
    if (c.ok) EXPECT_TRUE(back.str() == body);
    else EXPECT_NE(access(path.c_str(), F_OK), 0) << "a cut body leaves no file";
    EXPECT_NE(access((path + ".part").c_str(), F_OK), 0);
  }
  face_.SetChunked(false);
  face_.SetCut(0);
  face_.SetStall(0, 0);
}

// Object names with characters that mean something in a URL reach the service as the names they
// are: stored under that name, signed as the service checks it, and fetched back.
TEST_F(ObjectStorageTest, KeysWithUrlCharactersWorkEndToEnd) {
  std::string dir = CoreEnv::Get()->root();
  const char* keys[] = {"files/a b.png",     "files/q?x=1.png", "files/h#frag.png", "files/百分比 100%.png",
                        "files/a+b&c;d.png", "files/x/../y.png", "files/%41.png"};
  int n = 0;
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    std::string body = std::string("object ") + key;
    std::string src = dir + "/named" + std::to_string(++n) + ".bin";
    std::ofstream(src, std::ios::binary) << body;
    Result up = Transfer(true, key, src);
    EXPECT_TRUE(up.ok);
    ASSERT_FALSE(face_.Received().empty());
    EXPECT_TRUE(face_.Received().back().signatureOk);
    EXPECT_EQ(face_.Received().back().key, key);
    std::string stored;
    EXPECT_TRUE(face_.GetObject("bucket", key, &stored));
    EXPECT_EQ(stored, body);
    Result down = Transfer(false, key, src + ".back");
    EXPECT_TRUE(down.ok);
    std::ifstream in(src + ".back", std::ios::binary);
    std::stringstream back;
    back << in.rdbuf();
    EXPECT_EQ(back.str(), body);
  }
  EXPECT_EQ(OssTransfer::publicUrl("b", "https://oss.example", "files/a b?#.png"),
            "https://b.oss.example/files/a%20b%3F%23.png");
}

TEST(VersionDecision, NewerBuildsOpenTheUpdateWindow) {
  struct Case {
    int versionCode;
    FirstWindow window;
  };
  // 47 still counts as current: only a code above ours by more than one opens the update window.
  const Case cases[] = {{48, FirstWindow::Update}, {47, FirstWindow::SignIn}, {46, FirstWindow::SignIn},
                        {0, FirstWindow::SignIn},  {-5, FirstWindow::SignIn}};
  for (const auto& c : cases) EXPECT_EQ(decide_first_window(c.versionCode), c.window) << c.versionCode;
}

}  // namespace
