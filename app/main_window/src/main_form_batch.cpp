// The main window's batch commands over the ticked phones: the batch menu and its questions,
// changes and one-key new phones (reboot and reset themselves go out in main_form_requests.cpp).
#include <cstdio>

#include "account/main_window_opener.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/static_tables.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_form_steps.h"
#include "main_window/main_form.h"
#include "main_window/tile_menu.h"
#include "nim_comp/menu.h"
#include "controls/msg_box.h"
#include "phone_window/pad_control.h"

using namespace main_window;

namespace {

const wchar_t kNoticeTitle[] = L"系统提示";
// The question before a reboot or a reset of the ticked phones.
const wchar_t* QuestionOf(bool reset) {
  if (reset) return L"恢复出厂设置将清除云手机内所有数据，请谨慎使用，恢复出厂设置期间云手机将无法操作。";
  return L"重启云手机能够完全关闭后台进程，恢复云手机运行的速度。重启期间云手机将无法控制。";
}

// Entries that first refuse when a ticked phone has failed.
bool NeedsFaultyCheck(const std::wstring& entry) {
  return entry == L"menu_batch_reboot" || entry == L"menu_batch_reset" || entry == L"menu_batch_upload" ||
         entry == L"menu_batch_renew" || entry == L"menu_batch_start";
}

const wchar_t* const kBatchEntries[] = {
    L"menu_batch_reboot", L"menu_batch_rename", L"menu_batch_upload",   L"menu_batch_renew", L"menu_batch_reset",
    L"menu_batch_change", L"menu_batch_deviceID", L"menu_batch_start", L"menu_batch_proxy_ip"};

}  // namespace

// ---- the batch menu ----

void MainForm::openBatchMenu() {
  PAD_SELECT_INFO info;
  scanSelection(info);
  if (info.checkedCount == 0) {
    showMessageBox(L"请先勾选云手机再进行操作", kNoticeTitle, L"STRING_OK", true, L"", nullptr);
    return;
  }
  // The batch app entry acts on the master, else on the first ticked phone open in a window.
  const std::string target = !info.masterCode.empty() ? info.masterCode : info.openCode;
  if (!target.empty()) {
    if (auto pad = DataManager::GetInstance().findPad(target)) {
      auto hold = DataManager::GetInstance().lock();
      info.targetId = pad->id;
      info.targetWindow = pad->windowHandle;
    }
  }
  POINT pt{0, 0};
  ::GetCursorPos(&pt);
  auto* menu = new nim_comp::CMenuWnd(GetHWND());
  menu->Init(L"settings_batch_menu.xml", L"menu", pt);
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  for (const wchar_t* name : kBatchEntries) {
    ui::Control* c = menu->FindControl(name);
    if (!c) continue;
    const std::wstring entry = name;
    c->AttachSelect(Bound(alive, [this, entry, info](ui::EventArgs*) {
      batchMenuAction(entry, info);
      return true;
    }));
  }
  if (ui::Control* group = menu->FindControl(L"menu_batch_group")) {
    HWND owner = GetHWND();
    attach_group_entry(group, Bound(alive, [this, owner](ui::Control* entry) {
                         show_group_submenu(owner, entry, [this](int64_t id) { batchMoveGroup(id, std::string()); });
                       }));
  }
  menu->SetClosedCallback([] { close_group_submenu(); });
  menu->Show();
}

void MainForm::batchMenuAction(const std::wstring& entry, const PAD_SELECT_INFO& info) {
  if (NeedsFaultyCheck(entry) && !info.faultyName.empty()) {
    wchar_t text[256];
    swprintf(text, 256, L"云手机【%ls】出现故障，请先更换一台！", info.faultyName.c_str());
    showMessageBox(text, kNoticeTitle, L"确定", false, L"", nullptr);
    return;
  }
  if (entry == L"menu_batch_reboot" || entry == L"menu_batch_reset") {
    const bool reset = entry == L"menu_batch_reset";
    showMessageBox(QuestionOf(reset), kNoticeTitle, L"确定", false, L"取消", [this, reset](int result) {
      if ((result & 0x0F) == nim_comp::MB_YES) BatchRebootOrReset(std::string(), reset);
    });
    return;
  }
  if (entry == L"menu_batch_proxy_ip") {
    if (info.checkedCount > kMaxProxyPhones)
      showMessageBox(L"单次最多可同时设置500台设备，请分批操作！", kNoticeTitle, L"STRING_OK", true, L"", nullptr);
    else
      ::SendMessage(GetHWND(), WM_MAINFORM_SHOW_PROXY, 0, 0);
    return;
  }
  // The upload window for the ticked phones, opened or raised by the batch area's opener.
  if (entry == L"menu_batch_upload" && account::open_form(form_class::kUploadForm, GetHWND())) return;
  // Rename, one-key new phone, change, copy of ids, batch start: their windows and steps.
  openBatchWindow(entry, info);
}

// ---- changes ----

void MainForm::batchChangeConfirmed() {
  ShowLoading(true);
  std::string body;
  auto names = std::make_shared<std::map<int64_t, std::string>>();
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    std::vector<std::shared_ptr<PadInfo>> ticked;
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second && it->second->listTicked) ticked.push_back(it->second);
    }
    body = batch_change_body(ticked, *names);
  }
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  // Phones a first attempt changed could not be changed by a second: one attempt.
  SendOnceToService("/app/instance/user/batchChange", "POST", body,
                    Bound(alive,
                          [this, alive, names](const Json::Value& root) {
                            int ok = 0, failed = 0;
                            auto rows = read_batch_change(DataOf(root), *names, ok, failed);
                            PostToUi(alive, [this, rows, ok, failed] {
                              reqDeviceList(0, false);
                              showChangeDeviceDetail(rows, ok, failed);
                            });
                          }),
                    [this, alive](bool ok) {
                      if (!ok) PostToUi(alive, [this] { ShowLoading(false); });
                    });
}

void MainForm::changeDeviceConfirmed(int64_t id, HWND padWindow) {
  if (padWindow) ::PostMessage(padWindow, WM_CLOSE, 0, 0);
  char path[64];
  snprintf(path, sizeof path, "/app/instance/change/%lld", static_cast<long long>(id));
  SendOnceToService(path, "POST", "", Bound(GetWeakFlag(), [](const Json::Value&) {
                      EventManager::GetInstance().notifyEvent(EVENT_DEVICE_CHANGED, nullptr);
                    }));
}

void MainForm::sendNewPad(const std::string& body, std::vector<std::shared_ptr<PadControl>> kind8) {
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  SendOnceToService("/app/command/newPad", "POST", body, Bound(alive, [this, alive, kind8](const Json::Value&) {
                      if (kind8.empty()) return;
                      PostToUi(alive, [this, kind8] { markChangingModel(kind8); });
                    }));
}
