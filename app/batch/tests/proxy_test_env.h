// What the proxy tests share: the sim's phones mirrored into the store (ticks and changes as a test
// wants them), the sim's proxies and bindings, and a recorder of the engine's notices.
#pragma once

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "batch/proxy_engine.h"
#include "batch_test_env.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "sim/app_face.h"

namespace proxy_test {

inline sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }
inline sim::AppProxy& SimProxies() { return Face().Proxy(); }

// The id of the account the sim answers for (the client carries no token of a phone's sign-in):
// the proxy list is refused for any other "userId".
inline int64_t SimUserId() {
  sim::AppAccount a;
  EXPECT_TRUE(Face().GetAccount(sim::AppFace::kPasswordPhone, a));
  return a.id;
}

// n phones at the service and in the store ("AC00001"...); ticked(i) ticks phone i, changing(i)
// marks a change under way. The signed-in user is the sim's account.
inline void ArrangePhones(int n, const std::function<bool(size_t)>& ticked,
                          const std::function<bool(size_t)>& changing = nullptr) {
  const auto phones = sim::AppFace::MakePhones(n, "127.0.0.1", 1);
  Face().SetPhones(phones);
  Face().ClearFaults();
  core_test::CoreEnv::Get()->server().ClearFaults();
  // A slow binding request of an earlier case (its client gone) ends before the counts start again.
  for (int i = 0; i < 2000 && SimProxies().BindsUnderWay() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(SimProxies().BindsUnderWay(), 0) << "a binding request of an earlier case still under way";
  SimProxies().Reset();
  UserInfo user;
  ConfigManager::GetInstance().getUserInfo(user);
  user.id = SimUserId();
  ConfigManager::GetInstance().setUserInfo(user);
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.padMap(hold).clear();
  store.padCodeList(hold).clear();
  store.padCodeSet(hold).clear();
  for (size_t i = 0; i < phones.size(); ++i) {
    auto pad = std::make_shared<PadInfo>();
    pad->id = phones[i].id;
    pad->instanceCode = phones[i].instanceCode;
    pad->instanceId = phones[i].instanceId;
    pad->instanceName = phones[i].instanceName;
    pad->expireSeconds = i % 2 == 0 ? 30 * 86400 : 2 * 86400;
    pad->listTicked = ticked(i);
    pad->replaceFlag = changing && changing(i) ? 1 : 0;
    pad->supplierType = 1;
    store.padMap(hold)[pad->instanceCode] = pad;
    store.padCodeList(hold).push_back(pad->instanceCode);
    store.padCodeSet(hold).insert(pad->instanceCode);
  }
}

inline sim::SimProxy SimProxy(const std::string& address, const std::string& port, const std::string& name = "",
                              const std::string& account = "", const std::string& password = "") {
  sim::SimProxy p;
  p.serverName = name;
  p.ipAddress = address;
  p.serverPort = port;
  p.account = account;
  p.password = password;
  return p;
}

// n proxies 10.0.<i/250>.<i%250+1>:1080 named "节点<i>", account "user<i>", password "pw<i>".
inline std::vector<sim::SimProxy> ManyProxies(int n) {
  std::vector<sim::SimProxy> out;
  for (int i = 0; i < n; ++i)
    out.push_back(SimProxy("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), "1080",
                           "节点" + std::to_string(i + 1), "user" + std::to_string(i + 1),
                           "pw" + std::to_string(i + 1)));
  return out;
}

inline std::string Path(const char* servicePath) { return std::string("/api") + servicePath; }

// Counts the engine's notices and keeps the overlay's state.
class Notices : public batch::IProxyEngineNotic {
 public:
  void onProxyBusy(bool shown) override {
    busy = shown;
    ++busyChanges;
  }
  void onDevicesRead() override { ++devicesRead; }
  void onProxiesRead() override { ++proxiesRead; }
  void onProxyRefused(const std::string& text) override { refusals.push_back(text); }
  bool busy = false;
  std::vector<std::string> refusals;
  int busyChanges = 0;
  int devicesRead = 0;
  int proxiesRead = 0;
};

// Writes at path a workbook of n proxies "name | address | port | account | password" under a
// header row, the port a number cell; returns path.
inline std::string WriteProxyWorkbook(const std::string& path, int n) {
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "代理");
  const char* header[] = {"服务器名称", "IP地址", "端口", "账号", "密码"};
  for (int c = 0; c < 5; ++c) worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), header[c], nullptr);
  for (int i = 0; i < n; ++i) {
    const lxw_row_t r = static_cast<lxw_row_t>(i + 1);
    worksheet_write_string(sheet, r, 0, ("线路" + std::to_string(i + 1)).c_str(), nullptr);
    worksheet_write_string(sheet, r, 1, ("10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)).c_str(),
                           nullptr);
    worksheet_write_number(sheet, r, 2, 1080, nullptr);
    worksheet_write_string(sheet, r, 3, "acct", nullptr);
    worksheet_write_string(sheet, r, 4, "p-w.d", nullptr);
  }
  EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
  return path;
}

}  // namespace proxy_test
