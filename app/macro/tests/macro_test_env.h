// Test support of the macro windows: a stand-in main window that answers the macro messages and
// writes down what it was asked, and plans stored in the client's database.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controls/window_ex.h"
#include "core/user_db.h"
#include "core/window_messages.h"
#include "macro/macro_records.h"
#include "macro/phone_bindings.h"
#include "main_window/macro_task.h"
#include "main_window/main_records.h"
#include "main_window/reply_readers.h"

namespace macro_test {

// What the main window is asked for by the plan window.
class FakeMain : public nim_comp::WindowEx {
 public:
  std::wstring GetWindowClassName() const override { return L"FakeMain"; }
  std::wstring GetWindowId() const override { return L"FakeMain"; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"loading_tips.xml"; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    switch (msg) {
      case WM_MAINFORM_MACRO_COMMAND: {
        auto* c = reinterpret_cast<const MacroTaskCommand*>(wparam);
        log.push_back("add " + std::to_string(c->planId) + " " + c->devices);
        lastJson = c->planJson;
        return running ? 1 : 0;
      }
      case WM_MAINFORM_MACRO_STOP:
        log.push_back("stop " + std::to_string(static_cast<int64_t>(wparam)));
        return 0;
      case WM_MAINFORM_MACRO_STOP_ALL:
        log.push_back("stop all");
        return 0;
      case WM_MAINFORM_OPEN_PAD: {
        auto* r = reinterpret_cast<const OPEN_PAD_PARAM*>(wparam);
        log.push_back("open " + r->instanceCode + (r->recordOwner ? " for a recording" : ""));
        lastOwner = r->recordOwner;
        return 0;
      }
      case WM_MAINFORM_MACRO_GET_STATUS:
        log.push_back("status");
        return 0;
      default:
        return nim_comp::WindowEx::HandleMessage(msg, wparam, lparam);
    }
  }
  std::vector<std::string> log;
  std::string lastJson;
  HWND lastOwner = nullptr;
  bool running = true;
};

inline std::shared_ptr<MacroPlanInfo> StorePlan(const std::wstring& name, int mode, int interval, const std::string& steps) {
  auto p = std::make_shared<MacroPlanInfo>();
  p->planName = name;
  p->executeMode = mode;
  p->beginTime = 8 * 256 + 30;
  p->endTime = 9 * 256 + 5;
  p->executeNum = 3;
  p->intervalTime = interval;
  p->unitType = macro::TUT_MINUTE;
  p->stepData = steps;
  EXPECT_TRUE(UserDB::GetInstance().saveMacroPlan(p));
  return p;
}

// The shipped scripts on a macro command thread as the main window sets them up: the phone library
// and the bindings registered (no main window: phones' session objects and recordings come from the
// sources given), the scripts of `folder` loaded by Start. Stopped, and the bindings closed, when
// it goes.
struct ScriptHost {
  ScriptHost(macro::LuaPhoneRegistry::SessionSource sessions, macro::LuaPhoneRegistry::RecordSource records) {
    macro::register_phone_library(engine.state());
    auto& registry = macro::LuaPhoneRegistry::GetInstance();
    registry.RegisterBindings(engine.state(), nullptr);
    registry.SetSessionSource(std::move(sessions));
    registry.SetRecordSource(std::move(records));
  }
  ~ScriptHost() {
    runner.Stop();
    auto& registry = macro::LuaPhoneRegistry::GetInstance();
    registry.Close();
    registry.SetSessionSource(nullptr);
    registry.SetRecordSource(nullptr);
  }
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // The main window's macro members: the state shared with the thread, its parts by name.
  std::shared_ptr<MacroTaskState> state = std::make_shared<MacroTaskState>();
  LuaEngine& engine = state->engine;
  std::deque<MacroTaskCommand>& queue = state->queue;
  std::mutex& mutex = state->mutex;
  std::condition_variable& cond = state->cond;
  std::atomic<bool>& running = state->running;
  std::thread thread;
  MacroTaskRunner runner{state, thread};
};

}  // namespace macro_test
