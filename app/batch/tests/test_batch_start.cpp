// The batch app-command window against the stand-in service over HTTPS, on the kit's headless
// backend: the app list through its task (polled twice 2.5 s apart), start, stop and uninstall to
// the source phone and the ticked phones in requests of 200 a second apart, the automatic refresh
// after an uninstall, refresh through the last active phone window, and the main window's opener.
#include <gtest/gtest.h>

#include <map>

#include <atomic>
#include <chrono>

#include "batch/batch_openers.h"
#include "batch/batch_start_form.h"
#include "batch_test_env.h"
#include "core/event_manager.h"
#include "core/http_request.h"
#include "core/tool_openers.h"
#include "core/window_messages.h"
#include "main_window/main_form.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_control.h"
#include "phone_window/pad_form.h"
#include "sim/app_face.h"
#include "ui/list_box.h"

using namespace batch_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }
sim::AppBatch& Batch() { return Face().Batch(); }

std::vector<std::string> SimCodes(int n) {
  std::vector<std::string> codes;
  for (const auto& p : sim::AppFace::MakePhones(n, "127.0.0.1", 1)) codes.push_back(p.instanceCode);
  return codes;
}

const std::vector<sim::PodApp> kApps = {
    {"", "com.fakeco.chatter", "畅聊", ""}, {"12", "com.fakeco.clips", "短片秀", "https://i/a.png"},
    {"13", "com.fakeco.market", "集市", ""}};

// n phones at the service and in the store; the first `ticked` of them ticked.
void Arrange(int n, int ticked, int pendingPolls = 0, bool direct = false) {
  Face().SetPhones(sim::AppFace::MakePhones(n, "127.0.0.1", 1));
  Face().ClearFaults();
  SetStorePhones(SimCodes(n), [ticked](size_t i) { return static_cast<int>(i) < ticked; });
  Batch().SetApps("AC00001", kApps);
  Batch().SetPendingPolls(pendingPolls);
  Batch().SetDirectList(direct);
}

BatchStartForm* OpenForm(const std::string& code) {
  HWND h = BatchStartForm::Open(code);
  if (!h) return nullptr;
  return dynamic_cast<BatchStartForm*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(BatchStartForm::kClassName, BatchStartForm::kClassName));
}

ui::ListBox* AppsList(BatchStartForm* f) { return dynamic_cast<ui::ListBox*>(f->FindControl(L"apps_list_box")); }
bool Enabled(BatchStartForm* f, const wchar_t* name) { return f->FindControl(name)->IsEnabled(); }

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char kListPath[] = "/api/app/command/getPodAppByInstanceCode";
const char kTaskPath[] = "/api/app/command/getBdPodAppByTaskId";

TEST(BatchStart, AppListArrivesAfterOneStillCollectingAnswer) {
  Arrange(3, 0, /*pendingPolls=*/1);
  RunClient([] {
    const uint64_t lists = Face().Count(kListPath), tasks = Face().Count(kTaskPath);
    const int64_t t0 = NowMs();
    BatchStartForm* f = OpenForm("AC00001");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->IsLoadingVisible());
    EXPECT_FALSE(Enabled(f, L"btn_start"));
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }, 15000));
    const int64_t took = NowMs() - t0;
    EXPECT_GE(took, 4500) << "two polls 2.5 s apart";
    EXPECT_LT(took, 9000);
    EXPECT_FALSE(f->IsLoadingVisible());
    EXPECT_EQ(Face().Count(kListPath) - lists, 1u);
    EXPECT_EQ(Face().Count(kTaskPath) - tasks, 2u);
    auto received = Face().Received(kListPath);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().method, "GET");
    EXPECT_EQ(f->apps()[0].appName, "畅聊");
    EXPECT_EQ(f->apps()[0].appId, "") << "null appId";
    ASSERT_EQ(AppsList(f)->GetCount(), 3);
    auto* mark = dynamic_cast<ui::Option*>(dynamic_cast<ui::Box*>(AppsList(f)->GetItemAt(1))->FindSubControl(L"opt_app_name"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->GetText(), L"短片秀");
    EXPECT_FALSE(Enabled(f, L"btn_start")) << "nothing chosen yet";
    Click(f, AppsList(f)->GetItemAt(1));
    EXPECT_TRUE(mark->IsSelected());
    for (const wchar_t* b : {L"btn_start", L"btn_stop", L"btn_uninstall"}) EXPECT_TRUE(Enabled(f, b)) << b;
    ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), ShotPath("start_list")));
  });
}

TEST(BatchStart, TwoStillCollectingAnswersLeaveTheListEmpty) {
  Arrange(3, 0, /*pendingPolls=*/2);
  RunClient([] {
    const uint64_t tasks = Face().Count(kTaskPath);
    BatchStartForm* f = OpenForm("AC00001");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitUntil([] { return Face().Count(kTaskPath) >= 2; }, 15000) || true);
    ASSERT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible(); }, 15000));
    kit_test::PumpFor(3000);
    EXPECT_EQ(Face().Count(kTaskPath) - tasks, 2u) << "no third ask";
    EXPECT_TRUE(f->apps().empty());
    EXPECT_EQ(AppsList(f)->GetCount(), 0);
  });
}

TEST(BatchStart, ReplyWithoutTaskIsTheListAndFailuresHideTheOverlay) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    size_t apps;
  };
  const Case cases[] = {
      {"the apps at once", [] { Batch().SetDirectList(true); }, 3},
      {"an empty data", [] { Face().SetReply(kListPath, 200, "", "[]"); }, 0},
      {"a null taskId", [] { Face().SetReply(kListPath, 200, "", R"([{"taskId":null,"packageName":"p","appName":"P"}])"); }, 1},
      {"a service error",
       [] {
         sim::AppBodyFault fault;
         fault.replaceEnvelope = true;
         fault.code = 500;
         fault.msg = "busy";
         Face().SetBodyFault(kListPath, fault);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Arrange(3, 0);
    c.arrange();
    RunClient([&c] {
      const uint64_t tasks = Face().Count(kTaskPath);
      BatchStartForm* f = OpenForm("AC00001");
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible(); }, 5000));
      EXPECT_EQ(f->apps().size(), c.apps);
      EXPECT_EQ(Face().Count(kTaskPath), tasks) << "no poll";
    });
    Face().ClearReply(kListPath);
  }
}

// A list request that fails after a newer one was sent belongs to the past: the overlay stays up
// for the newer request and goes when its list has come.
TEST(BatchStart, AnOlderFailingListRequestLeavesTheNewerOnesOverlay) {
  Arrange(3, 0, 0, /*direct=*/true);
  RunClient([] {
    const uint64_t lists = Face().Count(kListPath);
    sim::AppBodyFault failing;
    failing.replaceEnvelope = true;
    failing.code = 500;
    failing.msg = "busy";
    failing.delayMs = 800;
    Face().SetBodyFault(kListPath, failing);
    BatchStartForm* f = OpenForm("AC00001");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitUntil([lists] { return Face().Count(kListPath) == lists + 1; }));
    sim::AppBodyFault slow;
    slow.delayMs = 2000;
    Face().SetBodyFault(kListPath, slow);
    f->reqApplicationList("AC00001");
    // The newer request reaches the service once the older one has failed.
    ASSERT_TRUE(WaitUntil([lists] { return Face().Count(kListPath) == lists + 2; }, 5000));
    kit_test::PumpFor(300);
    EXPECT_TRUE(f->IsLoadingVisible()) << "hidden by the older request's failure";
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }, 10000));
    EXPECT_FALSE(f->IsLoadingVisible());
    Face().ClearFaults();
  });
}

// A poll whose first attempt failed below the service's envelope is tried once more: the overlay
// stays up while the retry runs, and the next poll brings the list.
TEST(BatchStart, AFailedPollAttemptLeavesTheOverlayWhileItsRetryRuns) {
  Arrange(3, 0);
  sim::HttpServer& server = core_test::CoreEnv::Get()->server();
  // Both attempts of the first poll: a connection closed before the reply's body, 3 s after the
  // request reached the service.
  server.SetFault(kTaskPath, sim::HttpFault{.delay_ms = 3000, .drop = true});
  RunClient([&server] {
    const uint64_t attempts = server.RequestCount(kTaskPath);
    BatchStartForm* f = OpenForm("AC00001");
    ASSERT_NE(f, nullptr);
    // The second attempt under way: the first one has failed.
    ASSERT_TRUE(WaitUntil([&server, attempts] { return server.RequestCount(kTaskPath) == attempts + 2; }, 15000));
    // The second poll, queued behind the retry, will be answered.
    server.ClearFaults();
    kit_test::PumpFor(300);
    EXPECT_TRUE(f->IsLoadingVisible()) << "hidden after the first attempt";
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }, 15000));
    EXPECT_FALSE(f->IsLoadingVisible());
    EXPECT_EQ(server.RequestCount(kTaskPath), attempts + 3);
  });
  server.ClearFaults();
}

// The first poll of a task fails both its attempts (connections closed before the reply's body):
// the second poll, 2.5 s later, may still bring the list, so the overlay stays up until the last
// poll of the request has ended, and comes down then whatever that one's outcome.
TEST(BatchStart, AFirstPollThatFailsLeavesTheOverlayUntilTheLastPollEnds) {
  struct Case {
    const char* name;
    sim::HttpFault second;  // how the service answers the second poll
    uint64_t asks;          // requests of both polls, the retries included
    size_t apps;
  };
  const Case cases[] = {
      // Late, so that meanwhile nothing but the window holds the overlay up.
      {"the second poll brings the list", sim::HttpFault{.delay_ms = 1000}, 3, 3},
      {"the second poll fails too", sim::HttpFault{.drop = true}, 4, 0},
  };
  sim::HttpServer& server = core_test::CoreEnv::Get()->server();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arrange(3, 0);
    server.SetFault(kTaskPath, sim::HttpFault{.drop = true});
    RunClient([&server, &c] {
      const uint64_t asked = server.RequestCount(kTaskPath);
      BatchStartForm* f = OpenForm("AC00001");
      ASSERT_NE(f, nullptr);
      // Both attempts of the first poll have reached the service, which drops them.
      ASSERT_TRUE(WaitUntil([&server, asked] { return server.RequestCount(kTaskPath) == asked + 2; }, 15000));
      server.SetFault(kTaskPath, c.second);
      bool hidden = false;
      // Looked at until the second poll has reached the service: a dropped attempt's retry may
      // follow it between two looks, and both may have ended (the overlay then rightly down).
      ASSERT_TRUE(WaitUntil([&] {
        const bool shown = f->IsLoadingVisible();
        const uint64_t n = server.RequestCount(kTaskPath);
        if (n < asked + 3) hidden = hidden || !shown;
        return n >= asked + 3;
      }, 15000)) << "the second poll is sent";
      EXPECT_FALSE(hidden) << "hidden once the first poll had failed";
      ASSERT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible(); }, 15000));
      EXPECT_EQ(f->apps().size(), c.apps);
      EXPECT_EQ(AppsList(f)->GetCount(), static_cast<int>(c.apps));
      kit_test::PumpFor(500);
      EXPECT_EQ(server.RequestCount(kTaskPath), asked + c.asks);
    });
    server.ClearFaults();
  }
}

TEST(BatchStart, StartGoesToTheSourceAndTickedPhonesIn200sASecondApart) {
  Arrange(450, 450, 0, /*direct=*/true);
  RunClient([] {
    BatchStartForm* f = OpenForm("AC00002");
    ASSERT_NE(f, nullptr);
    Batch().SetApps("AC00002", kApps);
    f->reqApplicationList("AC00002");
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }));
    Click(f, AppsList(f)->GetItemAt(2));
    const size_t before = Batch().Requests().size();
    // The sim keeps every command it was given in this process (an earlier run of this case).
    std::map<std::string, size_t> commandsBefore;
    for (const char* code : {"AC00001", "AC00002", "AC00450"}) commandsBefore[code] = Batch().Commands(code).size();
    const int64_t t0 = NowMs();
    Click(f, L"btn_start");
    EXPECT_TRUE(f->IsLoadingVisible()) << "busy for 3 s";
    ASSERT_TRUE(WaitUntil([before] { return Batch().Requests().size() == before + 3; }, 10000));
    const int64_t handed = NowMs() - t0;
    auto requests = Batch().Requests();
    std::vector<sim::AppBatch::CommandRequest> mine(requests.begin() + before, requests.end());
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[0].codes.size(), 200u);
    EXPECT_EQ(mine[1].codes.size(), 200u);
    EXPECT_EQ(mine[2].codes.size(), 50u);
    EXPECT_EQ(mine[0].codes[0], "AC00002") << "the source first";
    EXPECT_EQ(mine[0].codes[1], "AC00001");
    EXPECT_EQ(mine[0].command, "start");
    EXPECT_EQ(mine[0].packageName, "com.fakeco.market");
    EXPECT_EQ(mine[0].appId, "13");
    // Read where the requests arrive: each is posted a second after the one before, and how long a
    // request takes to reach the service varies by a tenth of a second or more on a loaded machine.
    const int64_t gap1 = mine[1].atMs - mine[0].atMs, gap2 = mine[2].atMs - mine[1].atMs;
    EXPECT_GE(gap1, 800);
    EXPECT_LT(gap1, 1800);
    EXPECT_GE(gap2, 800);
    EXPECT_LT(gap2, 1800);
    EXPECT_LT(handed, 4000);
    for (const char* code : {"AC00001", "AC00002", "AC00450"}) {
      auto got = Batch().Commands(code);
      ASSERT_EQ(got.size(), commandsBefore[code] + 1) << code;
      EXPECT_EQ(got.back().command, "start");
    }
    EXPECT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible(); }, 5000)) << "the overlay goes after 3 s";
    EXPECT_EQ(Batch().Refused(), 0u);
  });
}

// The window is opened for another phone while a command's overlay still stands: the end of the
// command's 3 s does not take down the overlay of the list still being asked for.
TEST(BatchStart, ACommandsOverlayEndLeavesALaterListRequestsOverlay) {
  Arrange(3, 0, 0, /*direct=*/true);
  Batch().SetApps("AC00002", kApps);
  RunClient([] {
    BatchStartForm* f = OpenForm("AC00001");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }));
    Click(f, AppsList(f)->GetItemAt(0));
    const int64_t t0 = NowMs();
    Click(f, L"btn_stop");
    ASSERT_TRUE(f->IsLoadingVisible());
    kit_test::PumpFor(1000);
    // Phone 2's list comes through its task, two polls 2.5 s apart: about 5 s.
    Batch().SetDirectList(false);
    Batch().SetPendingPolls(1);
    ASSERT_EQ(OpenForm("AC00002"), f);
    ASSERT_TRUE(WaitUntil([t0] { return NowMs() - t0 >= 3600; }, 5000));
    EXPECT_TRUE(f->apps().empty()) << "the list is not there yet";
    EXPECT_TRUE(f->IsLoadingVisible()) << "the overlay went while the list was still asked for";
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }, 15000));
    EXPECT_FALSE(f->IsLoadingVisible());
    EXPECT_EQ(f->sourceCode(), "AC00002");
  });
  Batch().SetPendingPolls(0);
}

TEST(BatchStart, DoubleClickStartsAtOnceWithoutTheOverlay) {
  Arrange(3, 1, 0, true);
  RunClient([] {
    BatchStartForm* f = OpenForm("AC00003");
    ASSERT_NE(f, nullptr);
    Batch().SetApps("AC00003", kApps);
    f->reqApplicationList("AC00003");
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }));
    const size_t before = Batch().Requests().size();
    DoubleClick(f, AppsList(f)->GetItemAt(0));
    EXPECT_FALSE(f->IsLoadingVisible());
    ASSERT_TRUE(WaitUntil([before] { return Batch().Requests().size() == before + 1; }));
    auto r = Batch().Requests().back();
    EXPECT_EQ(r.command, "start");
    EXPECT_EQ(r.codes, (std::vector<std::string>{"AC00003", "AC00001"})) << "the source, then the ticked phone";
    EXPECT_EQ(r.packageName, "com.fakeco.chatter");
  });
}

TEST(BatchStart, UninstallAsksThenRefreshesAfterFourSeconds) {
  Arrange(3, 0, 0, true);
  RunClient([] {
    BatchStartForm* f = OpenForm("AC00001");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }));
    Click(f, AppsList(f)->GetItemAt(1));
    const size_t before = Batch().Requests().size();
    Click(f, L"btn_uninstall");
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 3000));
    ASSERT_TRUE(ui::headless::SavePng(::FindWindow(L"MsgBox", nullptr), ShotPath("uninstall_question")));
    ASSERT_TRUE(AnswerMsgBox(false));
    kit_test::PumpFor(300);
    EXPECT_EQ(Batch().Requests().size(), before) << "取消 sends nothing";

    Click(f, L"btn_uninstall");
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 3000));
    const uint64_t lists = Face().Count(kListPath);
    const int64_t t0 = NowMs();
    ASSERT_TRUE(AnswerMsgBox(true));
    EXPECT_TRUE(f->IsLoadingVisible());
    ASSERT_TRUE(WaitUntil([before] { return Batch().Requests().size() == before + 1; }));
    EXPECT_EQ(Batch().Requests().back().command, "uninstall");
    ASSERT_TRUE(WaitUntil([lists] { return Face().Count(kListPath) == lists + 1; }, 8000));
    EXPECT_GE(NowMs() - t0, 3900) << "the list is asked again 4 s later";
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 2; }));
    EXPECT_EQ(f->apps()[1].packageName, "com.fakeco.market");
    kit_test::PumpFor(500);
    EXPECT_EQ(Face().Count(kListPath), lists + 1);
  });
}

// The window is re-targeted while the uninstall's question is open (another phone's batch start, or
// a refresh through the last active phone window): 确定 uninstalls the app from the phone it was
// chosen from, never from the phone the window shows by then.
TEST(BatchStart, AnUninstallGoesToThePhoneItsAppWasChosenFrom) {
  Arrange(3, 0, 0, true);
  Batch().SetApps("AC00002", kApps);
  RunClient([] {
    BatchStartForm* f = OpenForm("AC00001");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }));
    Click(f, AppsList(f)->GetItemAt(1));
    const size_t before = Batch().Requests().size();
    const size_t onSecond = Batch().Commands("AC00002").size();
    Click(f, L"btn_uninstall");
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 3000));
    // Meanwhile the main window opens the window for phone 2.
    ASSERT_EQ(OpenForm("AC00002"), f) << "at most one window";
    ASSERT_TRUE(WaitUntil([f] { return f->sourceCode() == "AC00002" && f->apps().size() == 3; }));
    ASSERT_NE(::FindWindow(L"MsgBox", nullptr), nullptr) << "the question is still open";
    ASSERT_TRUE(AnswerMsgBox(true));
    ASSERT_TRUE(WaitUntil([before] { return Batch().Requests().size() == before + 1; }));
    const auto r = Batch().Requests().back();
    EXPECT_EQ(r.command, "uninstall");
    EXPECT_EQ(r.codes, std::vector<std::string>{"AC00001"}) << "the phone the app was chosen from";
    EXPECT_EQ(r.packageName, "com.fakeco.clips");
    kit_test::PumpFor(300);
    EXPECT_EQ(Batch().Commands("AC00002").size(), onSecond) << "nothing reaches the phone shown now";
  });
}

// An uninstall whose transfer failed (a connection dropped before the reply, or a reply slower
// than the client waits, which the service carries out after the client gave up) is not sent
// again: the app a first attempt removed is not there for a second, which would be refused and
// shown as a failure. One request, the network error once. A stop can be asked again and keeps
// its second attempt.
TEST(BatchStart, AnUninstallWhoseTransferFailedIsSentOnceAndAStopAgain) {
  struct Case {
    const char* what;
    const char* path;
    const wchar_t* button;
    sim::HttpFault fault;
    long totalSeconds;  // the client's time-out while the case runs
    uint64_t attempts;
  };
  const Case cases[] = {
      {"an uninstall, a dropped connection", "/api/app/command/uninstallInstanceCodeApp", L"btn_uninstall",
       sim::HttpFault{.drop = true}, 50, 1},
      {"an uninstall, a time-out", "/api/app/command/uninstallInstanceCodeApp", L"btn_uninstall",
       sim::HttpFault{.delay_ms = 2500}, 1, 1},
      {"a stop, a dropped connection", "/api/app/command/stopInstanceCodeApp", L"btn_stop",
       sim::HttpFault{.drop = true}, 50, 2},
  };
  sim::HttpServer& server = core_test::CoreEnv::Get()->server();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arrange(3, 1, 0, true);
    RunClient([&] {
      BatchStartForm* f = OpenForm("AC00001");
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }));
      Click(f, AppsList(f)->GetItemAt(1));
      std::atomic<int> shown{0};
      auto counter = std::make_shared<Event>();
      counter->window = &shown;
      counter->callback = [&shown](void*) { ++shown; };
      EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, counter);
      server.SetFault(c.path, c.fault);
      HTTPRequest::setTimeouts(15, c.totalSeconds);
      const uint64_t sent = server.RequestCount(c.path);
      const size_t served = Batch().Requests().size();
      Click(f, c.button);
      if (c.attempts == 1) {
        ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 3000));
        ASSERT_TRUE(AnswerMsgBox(true));
      }
      ASSERT_TRUE(WaitUntil([&] { return server.RequestCount(c.path) > sent && shown > 0; }));
      if (c.totalSeconds < 50) {
        // The service uninstalls after the client gave up (a second attempt would have gone a
        // second before).
        ASSERT_TRUE(WaitUntil([&] { return Batch().Requests().size() > served; }));
      }
      // Time for a second attempt to be sent and to fail, were one made.
      kit_test::PumpFor(1500);
      HTTPRequest::setTimeouts(15, 50);
      server.ClearFaults();
      EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, &shown);
      EXPECT_EQ(server.RequestCount(c.path) - sent, c.attempts);
      EXPECT_EQ(shown.load(), 1) << "one box for the request, after its last attempt";
    });
    HTTPRequest::setTimeouts(15, 50);
    server.ClearFaults();
  }
}

TEST(BatchStart, ARefreshWithinFourSecondsOfAnUninstallSkipsTheAutomaticOne) {
  Arrange(3, 0, 0, true);
  RunClient([] {
    BatchStartForm* f = OpenForm("AC00001");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }));
    Click(f, AppsList(f)->GetItemAt(0));
    Click(f, L"btn_uninstall");
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 3000));
    const uint64_t lists = Face().Count(kListPath);
    ASSERT_TRUE(AnswerMsgBox(true));
    kit_test::PumpFor(3200);  // the overlay of the command is gone
    ASSERT_FALSE(f->IsLoadingVisible());
    Click(f, L"btn_apps_refresh");
    EXPECT_FALSE(Enabled(f, L"btn_apps_refresh"));
    ASSERT_TRUE(WaitUntil([lists] { return Face().Count(kListPath) == lists + 1; }));
    kit_test::PumpFor(2500);
    EXPECT_EQ(Face().Count(kListPath), lists + 1) << "no automatic refresh";
    EXPECT_TRUE(Enabled(f, L"btn_apps_refresh")) << "enabled again after 1.5 s";
  });
}

// A phone window stand-in: records the batch-start message and re-targets the form as the phone
// window does through the main window.
class FakePhoneWindow : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"batch_start_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"PadForm"; }
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_MAINFORM_OPEN_BATCH_START) {
      ++asks;
      open_batch_start_window("AC00002");
      return 0;
    }
    return ui::WindowImplBase::HandleMessage(msg, w, l);
  }
  int asks = 0;
};

TEST(BatchStart, RefreshGoesThroughTheLastActivePhoneWindowWhileItLives) {
  Arrange(3, 0, 0, true);
  Batch().SetApps("AC00002", {{"1", "only.one", "唯一", ""}});
  RunClient([] {
    batch::register_batch_openers();
    BatchStartForm* f = OpenForm("AC00001");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }));
    auto* phone = new FakePhoneWindow();
    ASSERT_TRUE(phone->Create(nullptr, L"phone", 0xCE0000, 0));
    ::SendMessage(f->GetHWND(), WM_BATCHSTART_PAD_ACTIVATED, reinterpret_cast<WPARAM>(phone->GetHWND()), 0);
    EXPECT_EQ(f->sourceWindow(), phone->GetHWND());
    Click(f, L"btn_apps_refresh");
    EXPECT_EQ(phone->asks, 1);
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 1; }));
    EXPECT_EQ(f->sourceCode(), "AC00002") << "re-targeted to the phone window's phone";

    HWND gone = phone->GetHWND();
    ::DestroyWindow(gone);
    ASSERT_TRUE(WaitUntil([gone] { return !::IsWindow(gone); }));
    kit_test::PumpFor(1600);  // the refresh button is enabled again
    const uint64_t lists = Face().Count(kListPath);
    Click(f, L"btn_apps_refresh");
    ASSERT_TRUE(WaitUntil([lists] { return Face().Count(kListPath) == lists + 1; }));
    EXPECT_EQ(Face().Received(kListPath).back().path, kListPath);
    EXPECT_EQ(f->sourceCode(), "AC00002") << "the stored phone is asked again";
    set_batch_start_opener(nullptr);
  });
}

TEST(BatchStart, ClosingCancelsThePolls) {
  Arrange(3, 0, /*pendingPolls=*/5);
  RunClient([] {
    const uint64_t tasks = Face().Count(kTaskPath);
    BatchStartForm* f = OpenForm("AC00001");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitUntil([] { return Face().Count(kListPath) > 0; }));
    kit_test::PumpFor(500);
    HWND h = f->GetHWND();
    ::SendMessage(h, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }));
    kit_test::PumpFor(5500);
    EXPECT_EQ(Face().Count(kTaskPath), tasks);
  });
}

// The main window without its phone-list request.
class QuietMain : public MainForm {
 public:
  QuietMain() : MainForm(false) { loadListOnInit_ = false; }
};

TEST(BatchStart, TheMainWindowOpensOneFormThroughTheOpener) {
  Arrange(3, 0, 0, true);
  RunClient([] {
    batch::register_batch_openers();
    static bool views = (register_video_views(), true);
    (void)views;
    auto* main = new QuietMain();
    ASSERT_TRUE(main->Create(nullptr, L"MainForm", 0xCE0000, 0));
    ::SendMessage(main->GetHWND(), WM_MAINFORM_OPEN_BATCH_START, reinterpret_cast<WPARAM>("AC00001"), 0);
    HWND first = main->GetBatchStartWindow();
    ASSERT_NE(first, nullptr);
    ::SendMessage(main->GetHWND(), WM_MAINFORM_OPEN_BATCH_START, reinterpret_cast<WPARAM>("AC00003"), 0);
    EXPECT_EQ(main->GetBatchStartWindow(), first) << "at most one";
    auto* f = dynamic_cast<BatchStartForm*>(
        nim_comp::WindowsManager::GetInstance()->GetWindow(BatchStartForm::kClassName, BatchStartForm::kClassName));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sourceCode(), "AC00003");
    set_batch_start_opener(nullptr);

  });
}

// A session object that plays nothing: a phone window only needs one to open.
class IdlePad : public PadControl {
 public:
  explicit IdlePad(std::shared_ptr<PadInfo> pad) : PadControl(std::move(pad)) {}
  void start(bool) override { state_ = pad_state::kConnected; }
  void stop(uint32_t) override { state_ = pad_state::kIdle; }
};

// The window followed a phone window, then the main window chose another phone for it (one without
// a window of its own): its refresh stays with the phone it shows, and the phone window leads again
// only once it is activated again.
TEST(BatchStart, ARefreshStaysWithThePhoneTheMainWindowChoseLast) {
  Arrange(3, 0, 0, true);
  Batch().SetApps("AC00002", {{"1", "only.one", "唯一", ""}});
  Batch().SetApps("AC00003", {{"2", "two.a", "甲", ""}, {"3", "two.b", "乙", ""}});
  RunClient([] {
    batch::register_batch_openers();
    static bool views = (register_video_views(), true);
    (void)views;
    auto* main = new QuietMain();
    ASSERT_TRUE(main->Create(nullptr, L"MainForm", 0xCE0000, 0));
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      store.sessionMap(hold)["AC00002"] = std::make_shared<IdlePad>(store.padMap(hold)["AC00002"]);
    }
    PadForm* phone = open_pad_window(main, "AC00002");
    ASSERT_NE(phone, nullptr);
    const HWND phoneHwnd = phone->GetHWND();
    // The phone window's own batch start: the window shows its phone and follows it.
    ::SendMessage(phoneHwnd, WM_MAINFORM_OPEN_BATCH_START, 0, 0);
    auto* f = dynamic_cast<BatchStartForm*>(
        nim_comp::WindowsManager::GetInstance()->GetWindow(BatchStartForm::kClassName, BatchStartForm::kClassName));
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(WaitUntil([f] { return f->sourceCode() == "AC00002" && f->apps().size() == 1; }));
    ::SendMessage(f->GetHWND(), WM_BATCHSTART_PAD_ACTIVATED, reinterpret_cast<WPARAM>(phoneHwnd), 0);
    EXPECT_EQ(f->sourceWindow(), phoneHwnd);

    // The main window's batch start for a phone without a window, then a refresh.
    ::SendMessage(main->GetHWND(), WM_MAINFORM_OPEN_BATCH_START, reinterpret_cast<WPARAM>("AC00003"), 0);
    ASSERT_TRUE(WaitUntil([f] { return f->sourceCode() == "AC00003" && f->apps().size() == 2; }));
    const uint64_t lists = Face().Count(kListPath);
    Click(f, L"btn_apps_refresh");
    ASSERT_TRUE(WaitUntil([lists] { return Face().Count(kListPath) == lists + 1; }));
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 2; }));
    EXPECT_EQ(f->sourceCode(), "AC00003") << "the refresh brought back the phone window's phone";

    // Activated again, the phone window leads the refresh once more.
    ::SendMessage(f->GetHWND(), WM_BATCHSTART_PAD_ACTIVATED, reinterpret_cast<WPARAM>(phoneHwnd), 0);
    kit_test::PumpFor(1600);  // the refresh button is enabled again
    Click(f, L"btn_apps_refresh");
    ASSERT_TRUE(WaitUntil([f] { return f->sourceCode() == "AC00002" && f->apps().size() == 1; }));

    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    kit_test::Pump();
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      store.sessionMap(hold).clear();
    }
    set_batch_start_opener(nullptr);
  });
}

// The window has no owner: a sign-out closes it (with a question open over it, whose close is no
// yes), so the next account never finds the apps of the account before, nor sends a command for its
// phone to its own ticked phones.
TEST(BatchStart, ASignOutClosesTheWindowAndItsQuestion) {
  Arrange(3, 1, 0, true);
  RunClient([] {
    batch::register_batch_openers();
    static bool views = (register_video_views(), true);
    (void)views;
    auto* main = new QuietMain();
    ASSERT_TRUE(main->Create(nullptr, L"MainForm", 0xCE0000, 0));
    ::SendMessage(main->GetHWND(), WM_MAINFORM_OPEN_BATCH_START, reinterpret_cast<WPARAM>("AC00001"), 0);
    HWND h = main->GetBatchStartWindow();
    auto* f = dynamic_cast<BatchStartForm*>(
        nim_comp::WindowsManager::GetInstance()->GetWindow(BatchStartForm::kClassName, BatchStartForm::kClassName));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->GetHWND(), h);
    ASSERT_TRUE(WaitUntil([f] { return f->apps().size() == 3; }));
    Click(f, AppsList(f)->GetItemAt(1));
    Click(f, L"btn_uninstall");
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 3000));
    const size_t sent = Batch().Requests().size();

    main->Logout(true, L"");
    kit_test::Pump();
    EXPECT_FALSE(::IsWindow(h)) << "the batch app window outlived the sign-out";
    EXPECT_EQ(::FindWindow(L"MsgBox", nullptr), nullptr);
    kit_test::PumpFor(300);
    EXPECT_EQ(Batch().Requests().size(), sent) << "the question's close is no yes";
    set_batch_start_opener(nullptr);
    set_sign_out_hook(nullptr);
  });
}

}  // namespace
