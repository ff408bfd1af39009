// The scripts' phone commands and phone-object questions on threads, against the stand-in service
// over HTTPS: commands reach the service's routes, and the main window's close ends a command under
// way and answers a question waiting for the UI thread.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "core/lua_engine.h"
#include "core/main_thread.h"
#include "core/thread_ids.h"
#include "core_env.h"
#include "macro/phone_bindings.h"
#include "nbase/thread_manager.h"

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

}  // namespace
