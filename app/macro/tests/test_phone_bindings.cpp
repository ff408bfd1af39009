// The scripts' phone commands and phone-object questions on threads, against the stand-in service
// over HTTPS: commands reach the service's routes, and the main window's close ends a command under
// way and answers a question waiting for the UI thread; a phone's session withdrawn on one thread
// while the macro thread makes and lets go objects of it.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/lua_engine.h"
#include "core/main_thread.h"
#include "core/thread_ids.h"
#include "core_env.h"
#include "macro/phone_bindings.h"
#include "nbase/thread_manager.h"
#include "phone_window/pad_control.h"

namespace {

using namespace std::chrono_literals;
using core_test::CoreEnv;

auto* const g_env = ::testing::AddGlobalTestEnvironment(new CoreEnv(true));

struct Bindings : testing::Test {
  void SetUp() override {
    CoreEnv::Get()->face().ClearFaults();
    ui.Start();
    engine.SetErrorSink([this](const std::string& e) { errors.push_back(e); });
    macro::register_phone_library(engine.state());
    macro::LuaPhoneRegistry::GetInstance().RegisterBindings(engine.state(), reinterpret_cast<HWND>(0x1234));
  }
  void TearDown() override {
    auto& r = macro::LuaPhoneRegistry::GetInstance();
    r.SetUiPoster(nullptr);
    r.RegisterBindings(engine.state(), nullptr);
    ui.Stop();
  }
  // Runs the chunk on a thread of its own, as the macro command thread would; its text result.
  std::future<std::string> RunAsync(const std::string& chunk) {
    return std::async(std::launch::async, [this, chunk] {
      std::string out;
      engine.DoStringToText(chunk, out);
      return out;
    });
  }
  MiscThread ui{THREAD_UI, "MainThread"};
  LuaEngine engine;
  std::vector<std::string> errors;
};

TEST_F(Bindings, CommandsReachTheServiceAndFailuresReadFalse) {
  EXPECT_EQ(RunAsync("return tostring(phone['重启设备']({'AC001', 'AC002'})) .. tostring(phone['恢复出厂']('AC001'))").get(),
            "truetrue");
  sim::AppBodyFault refuse;
  refuse.active = true;
  refuse.replaceEnvelope = true;
  refuse.code = 500;
  refuse.msg = "refused";
  CoreEnv::Get()->face().SetBodyFault("/api/app/command/reboot", refuse);
  EXPECT_EQ(RunAsync("return tostring(phone['重启设备']('AC001'))").get(), "false");
}

// The main window closes while a command waits for a slow service: the command ends as failed
// within about a second, not at the service's answer or the transfer's time-out.
TEST_F(Bindings, ACloseEndsACommandUnderWay) {
  sim::AppBodyFault slow;
  slow.active = true;
  slow.delayMs = 8000;
  CoreEnv::Get()->face().SetBodyFault("/api/app/command/reboot", slow);
  auto result = RunAsync("return tostring(phone['重启设备']('AC001'))");
  std::this_thread::sleep_for(300ms);  // the request is on its way (the close is what is tested)
  const auto t0 = std::chrono::steady_clock::now();
  macro::LuaPhoneRegistry::GetInstance().Close();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(result.get(), "false");
  // Closed: later commands do not go out.
  EXPECT_EQ(RunAsync("return tostring(phone['重启设备']('AC001'))").get(), "false");
}

// A question for a phone object waits for the UI thread; the close answers it with nil, and later
// questions get nil at once.
TEST_F(Bindings, ACloseAnswersAQuestionWaitingForTheUiThread) {
  auto& registry = macro::LuaPhoneRegistry::GetInstance();
  std::mutex heldMutex;
  std::vector<std::function<void()>> held;  // a UI thread that is busy elsewhere
  registry.SetUiPoster([&](std::function<void()> task) {
    std::lock_guard<std::mutex> lock(heldMutex);
    held.push_back(std::move(task));
    return true;
  });
  auto result = RunAsync("return tostring(bridge.GetPhoneObject('AC001'))");
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
  registry.Close();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), "nil");
  EXPECT_EQ(RunAsync("return tostring(bridge.GetPhoneObject('AC001'))").get(), "nil");
  // The held task, run late, does nothing.
  for (auto& task : held) task();
}

// With the UI thread free, questions are answered there.
TEST_F(Bindings, QuestionsRunOnTheUiThread) {
  auto& registry = macro::LuaPhoneRegistry::GetInstance();
  std::thread::id where;
  auto asked = std::async(std::launch::async, [&] { return registry.AskUi([&] { where = std::this_thread::get_id(); }); });
  ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(asked.get());
  std::promise<std::thread::id> ui_id;
  nbase::ThreadManager::PostTask(THREAD_UI, [&] { ui_id.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(where, ui_id.get_future().get());
  // No window answers for a handle that is no window: nil.
  EXPECT_EQ(RunAsync("return tostring(bridge.GetPhoneObject('AC001'))").get(), "nil");
}

// A phone's session object that connects nowhere.
class QuietPhone : public PadControl {
 public:
  explicit QuietPhone(std::shared_ptr<PadInfo> pad) : PadControl(std::move(pad)) {}
  void stop(uint32_t) override {}
  void start(bool) override {}
};

// The UI thread withdraws a phone's session again and again while the macro thread makes objects
// of it, keeps some and lets the others be collected: the registry stays whole, and once the
// session is withdrawn for the last time none of the objects kept reads valid.
TEST_F(Bindings, AWithdrawalMeetsObjectsMadeAndCollectedOnTheMacroThread) {
  auto& registry = macro::LuaPhoneRegistry::GetInstance();
  auto pad = std::make_shared<PadInfo>();
  pad->instanceCode = "AC001";
  std::shared_ptr<PadControl> session = std::make_shared<QuietPhone>(pad);
  registry.SetSessionSource([session](const std::string&) { return session; });
  std::atomic<bool> done{false};
  std::thread withdrawer([&] {
    while (!done.load()) {
      registry.InvalidatePhone("AC001");
      std::this_thread::yield();
    }
  });
  auto made = RunAsync(
      "g_kept = {} for i = 1, 2000 do local o = bridge.GetPhoneObject('AC001') "
      "if i % 10 == 0 then g_kept[#g_kept + 1] = o end if i % 100 == 0 then collectgarbage() end end "
      "return tostring(#g_kept)");
  EXPECT_EQ(made.get(), "200");
  done.store(true);
  withdrawer.join();
  registry.InvalidatePhone("AC001");
  EXPECT_EQ(RunAsync("local valid = 0 for _, o in ipairs(g_kept) do if o:IsValid() then valid = valid + 1 end end "
                     "g_kept = nil collectgarbage() collectgarbage() return tostring(valid)")
                .get(),
            "0");
  EXPECT_EQ(registry.size(), 0u);
  registry.SetSessionSource(nullptr);
}

}  // namespace
