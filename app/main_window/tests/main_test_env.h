// Test harness of the main window's area: the client over the stand-in service (CoreEnv, HTTPS),
// the kit headless, and a main window whose view steps count their calls instead of drawing.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "account_test_env.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "main_window/main_form.h"
#include "phone_window/dui_video_view.h"

namespace main_test {

// The main window with its view steps counted.
class CountingMainForm : public MainForm {
 public:
  // The tests drive every refresh themselves: no hub listener reloads behind their back.
  CountingMainForm() : MainForm(false) {
    loadListOnInit_ = false;
    listenHub_ = false;
  }
  void rebuildPreviewGrid(bool) override { ++previewBuilds; }
  void rebuildGroupTree(int) override { ++treeBuilds; }
  void refreshGroupTree(int) override { ++treeRefreshes; }
  void updateTickSummary(bool flag) override {
    ++tickSummaries;
    MainForm::updateTickSummary(flag);
  }
  void sortActiveTree() override { ++activeSorts; }
  void updateAuthTree(bool) override { ++authTrees; }
  void updateTransferTree(bool) override { ++transferTrees; }
  int previewBuilds = 0, treeBuilds = 0, treeRefreshes = 0, tickSummaries = 0, activeSorts = 0, authTrees = 0,
      transferTrees = 0;
};

inline CountingMainForm* OpenCountingMain() {
  static bool views = (register_video_views(), true);
  (void)views;
  auto* f = new CountingMainForm();
  if (!f->Create(nullptr, L"MainForm", 0xCE0000, 0)) {
    delete f;
    return nullptr;
  }
  f->ShowWindow(true, false);
  return f;
}

// Registrations of the event hub that count notices (any thread).
class EventCounter {
 public:
  explicit EventCounter(int event) : event_(event) {
    auto reg = std::make_shared<Event>();
    reg->window = this;
    reg->callback = [this](void*) { ++count; };
    EventManager::GetInstance().registerEvent(event, reg);
  }
  ~EventCounter() { EventManager::GetInstance().unregisterEvent(event_, this); }
  std::atomic<int> count{0};

 private:
  int event_;
};

// Empties the store between cases.
inline void ClearStore() {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.padMap(hold).clear();
  store.padCodeList(hold).clear();
  store.padCodeSet(hold).clear();
  store.sessionMap(hold).clear();
  store.groupMap(hold).clear();
  store.groupList(hold).clear();
}

}  // namespace main_test
