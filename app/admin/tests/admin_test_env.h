#pragma once
// What the administration area's window tests share: the sim's client-API face, request bodies
// read as JSON, and the real main window signed in to the sim's password account with its groups
// and phones loaded.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "account/main_window_opener.h"
#include "admin/admin_openers.h"
#include "batch_test_env.h"
#include "core/storage_manager.h"
#include "main_window/main_form.h"
#include "phone_window/dui_video_view.h"
#include "ui/tree_view.h"

namespace admin_test {

inline sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

inline Json::Value Body(const sim::AppReceived& r) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  reader->parse(r.body.data(), r.body.data() + r.body.size(), &v, &errors);
  return v;
}

// The main window without the list load of its own set-up: the tests load it when the sim is set.
class Main : public MainForm {
 public:
  Main() : MainForm(false) { loadListOnInit_ = false; }
};

// Signs in as the sim's password account with `token`, opens the main window and loads groups and
// phones, waiting until `phones` phones and `groups` groups are in the store.
inline Main* OpenSignedInMain(size_t phones, size_t groups, const char* token, int waitMs = 15000) {
  {
    // Fresh records: no tick, preview or unfolding kept from an earlier case.
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    store.padMap(hold).clear();
    store.padCodeList(hold).clear();
    store.padCodeSet(hold).clear();
    store.groupMap(hold).clear();
    store.groupList(hold).clear();
  }
  static bool once = (register_video_views(), admin::register_admin_openers(), true);
  (void)once;
  // Closing the main window ends the program: here it only closes.
  account::set_exit_handler([](HWND) {});
  UserInfo u;
  u.id = 1;
  u.phoneNumber = sim::AppFace::kPasswordPhone;
  u.nickName = "测试用户";
  u.token = token;
  u.signedIn = true;
  ConfigManager::GetInstance().setUserInfo(u);
  StorageManager::GetInstance().open(ConfigManager::GetInstance().userFilePath(u.phoneNumber));
  auto* f = new Main();
  if (!f->Create(nullptr, L"MainForm", 0xCE0000, 0)) {
    delete f;
    return nullptr;
  }
  f->ShowWindow(true, false);
  f->reqGroupInfoList();
  f->reqDeviceList(0, false);
  EXPECT_TRUE(batch_test::WaitUntil(
      [f, phones, groups] {
        auto& store = DataManager::GetInstance();
        auto hold = store.lock();
        return store.padCodeList(hold).size() == phones && store.groupList(hold).size() == groups &&
               !f->IsLoadingVisible();
      },
      waitMs));
  return f;
}

// The tree's row (or group node) whose title starts with `title`.
inline ui::Box* TreeRow(ui::Window* w, const wchar_t* tree, const std::wstring& title) {
  auto* t = dynamic_cast<ui::TreeView*>(w->FindControl(tree));
  for (int i = 0; t && i < t->GetCount(); ++i) {
    auto* row = dynamic_cast<ui::Box*>(t->GetItemAt(i));
    auto* label = row ? dynamic_cast<ui::Label*>(row->FindSubControl(L"label_title")) : nullptr;
    if (label && label->GetText().rfind(title, 0) == 0) return row;
  }
  return nullptr;
}

// Phones of the signed-in account: n in groups 11 "甲组" and 12 "乙组" (every third in 11), the
// last one with exactly a day left (never listed in the trees).
inline void ServePhones(int n) {
  auto phones = sim::AppFace::MakePhones(n, "127.0.0.1", 1);
  for (size_t i = 0; i < phones.size(); ++i) phones[i].groupId = i % 3 == 0 ? 11 : 12;
  phones.back().expireSeconds = 86400;
  Face().SetPhones(phones);
  Face().SetGroups({{0, "默认分组"}, {11, "甲组"}, {12, "乙组"}});
  Face().SetGrants({});
  Face().SetAdminSwitches({});
}

}  // namespace admin_test
