/*
 * Runs the page that hands ticked phones over to another account. InitWindow loads the layout and
 * wires tree and buttons, submit collects ids and form, has them checked and sends one request,
 * and onTransferResult reports what moved. The request's callbacks return to the page through
 * post_to_ui, and transferOut_ is set for the time between so that a second submit is ignored. The
 * main window follows the progress through messages.
 */
#include "admin/transfer_page.h"

#include <algorithm>

#include "admin_common.h"
#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "misc/customer_service.h"
#include "misc/service_links.h"
#include "ui/clipboard.h"
#include "ui/global_manager.h"
#include "ui/label.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

// The flags passed to the base tie this tree to transferTicked, so its ticks do not mix with those
// of the grant tree.
TransferPage::TransferPage()
    : TreePage(admin::transfer_tree_flags(), NodeKinds<DeviceGroupItem, DeviceListItem>{}) {
  InitWindow();
}

void TransferPage::InitWindow() {
  // Has to come first: the lookups below search the controls that this call creates.
  ui::GlobalManager::FillBoxWithCache(this, L"testApp2/page_transfer.xml");
  UserInfo user;
  ConfigManager::GetInstance().getUserInfo(user);
  // Read once here; both the SMS request and the transfer form use this copy.
  ownPhone_ = user.phoneNumber;
  if (ui::Control* link = FindSubControl(L"btn_transfer_agreement")) link->AttachClick([](ui::EventArgs*) {
      misc::open_service_link(misc::legal_page_url(misc::service_links(), "transfer_agreement.html"));
      return true;
    });
  // Captured by value in the handlers below, since this local is gone when they run. Page 0 is the
  // password and page 1 the SMS code, which submit reads back through GetCurSel.
  auto verify = [this](int page) {
    if (auto* tabs = admin::find_in<ui::TabBox>(this, L"tabbox_verify_mode")) tabs->SelectItem(page);
    return true;
  };
  if (ui::Control* o = FindSubControl(L"opt_pwd_transfer")) o->AttachSelect([verify](ui::EventArgs*) { return verify(0); });
  if (ui::Control* o = FindSubControl(L"opt_code_transfer")) o->AttachSelect([verify](ui::EventArgs*) { return verify(1); });
  admin::SelectionTreeView::Controls c;
  c.tree = admin::find_in<ui::TreeView>(this, L"transfer_tree");
  c.selectAll = admin::find_in<ui::CheckBox>(this, L"opt_transfer_all");
  c.count = admin::find_in<ui::Label>(this, L"label_transfer_selected_num");
  c.listTabs = admin::find_in<ui::TabBox>(this, L"tab_list_rc");
  // Attach copies the struct, so the pointers must be set before it. A control the layout lacks
  // stays null, and the view checks for that.
  tree_.Attach(c);
  if (ui::Control* b = FindSubControl(L"transfer_btn_ok")) b->AttachClick([this](ui::EventArgs*) {
      submit();
      return true;
    });
  if (ui::Control* b = FindSubControl(L"transfer_btn_sms_code")) b->AttachClick([this](ui::EventArgs*) {
      // The countdown starts with the click, not the reply; reqSendCode passes no reply handler.
      countdown_.Start(admin::find_in<ui::Button>(this, L"transfer_btn_sms_code"), FindSubControl(L"transfer_rich_sms_code"));
      reqSendCode(ownPhone_, "equipmentTransfer");
      return true;
    });
  if (auto* code = admin::find_in<ui::RichEdit>(this, L"transfer_rich_sms_code")) code->SetLimitText(6);
}

void TransferPage::updateDeviceTree(bool force) { tree_.updateDeviceTree(force); }

void TransferPage::reqSendCode(const std::string& mobile, const std::string& businessType) {
  Json::Value body(Json::objectValue);
  body["mobile"] = mobile;
  body["businessType"] = businessType;
  Json::StreamWriterBuilder w;
  // An empty indentation makes JsonCpp write the body on one line.
  w["indentation"] = "";
  admin::send_request("/app/sendCode", "POST", Json::writeString(w, body), nullptr);
}

void TransferPage::submit() {
  // One transfer at a time: a second one of the same phones would be refused (they moved) and
  // reported as a failure of what was done.
  if (transferOut_) return;
  // Only phones the tree shows are sent and counted: a ticked phone that lost its row (gone into
  // maintenance, granted away) would otherwise move irreversibly without being seen.
  std::vector<int64_t> ids;
  {
    // The call takes the store's lock and has released it on return, so the lock for reading the
    // ids comes after it. The shared pointers keep the records alive in between.
    const auto ticked = tree_.model().TickedRowsInListOrder();
    auto hold = DataManager::GetInstance().lock();
    for (const auto& pad : ticked) ids.push_back(pad->id);
  }
  auto text = [this](const wchar_t* name) {
    auto* e = admin::find_in<ui::RichEdit>(this, name);
    return e ? e->GetUTF8Text() : std::string();
  };
  admin::TransferForm form;
  form.ticked = static_cast<int>(ids.size());
  form.account = text(L"rich_transfer_acc");
  form.ownPhone = ownPhone_;
  auto* agreement = admin::find_in<ui::CheckBox>(this, L"chk_transfer_agreement");
  form.agreed = agreement && agreement->IsSelected();
  auto* mode = admin::find_in<ui::TabBox>(this, L"tabbox_verify_mode");
  form.smsMode = mode && mode->GetCurSel() == 1;
  // Only the field of the chosen mode is read, so text left on the other page does not enter the
  // form.
  if (form.smsMode) form.code = text(L"transfer_rich_sms_code");
  else form.password = text(L"transfer_rich_pwd");
  // Null means the form passed. A refusal returns before anything is sent or marked, so the user
  // can correct the form and press again.
  if (const wchar_t* refused = admin::transfer_check(form)) return message(refused);
  if (!form.smsMode && !admin::password_transport_ok()) return message(admin::kInsecurePasswordMsg);

  HWND main = hostWindow();
  // The 1 sent here is answered by a 0, from onTransferResult or, when the request fails, from the
  // completion callback.
  if (main) ::SendMessage(main, WM_MAINFORM_PREVIEW_DONE, 1, 0);
  // Set after the last early return, because only the completion callback clears it; set sooner, a
  // refused form would block later transfers.
  transferOut_ = true;
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  TransferPage* self = this;
  // Phones moved by a first attempt whose reply was lost would come back refused from a second.
  admin::send_request_once(
      "/app/instance/userEquipmentTransfer", "POST", admin::transfer_body(ids, form),
      [alive, self, ids](const Json::Value& reply) {
        // Copied by value because the posted task may run after `reply` is gone. The type check
        // matters since indexing a non-object by name is an error in JsonCpp.
        Json::Value data = reply.isObject() ? reply["data"] : Json::Value();
        admin::post_to_ui(alive, [self, data, ids] { self->onTransferResult(data, ids); });
      },
      [main, alive, self](bool ok) {
        // Uses the captured handle because the page may no longer exist, and IsWindow because the
        // main window may have closed meanwhile.
        if (!ok && main && ::IsWindow(main)) ::SendMessage(main, WM_MAINFORM_PREVIEW_DONE, 0, 0);
        // After the result (posted before this): the next transfer may go.
        admin::post_to_ui(alive, [self] { self->transferOut_ = false; });
      });
}

void TransferPage::onTransferResult(const Json::Value& data, const std::vector<int64_t>& sent) {
  HWND main = hostWindow();
  if (main) ::SendMessage(main, WM_MAINFORM_PREVIEW_DONE, 0, 0);
  const int submitted = static_cast<int>(sent.size());
  const admin::TransferFailures failures = admin::read_transfer_failures(data, sent);
  // Done before the box appears, since its text refers to the clipboard. Without failure text the
  // clipboard keeps its content.
  if (!failures.text.empty()) ui::Clipboard::SetText(failures.text);
  // With 5 sent and 2 failed, 3 moved and the list is reloaded; with all 5 failed nothing moved
  // and no reload is asked for.
  if (submitted > failures.count && main) ::SendMessage(main, WM_MAINFORM_RELOAD_DEVICES, 3, 0);

  auto* box = new nim_comp::MsgBox();
  // If this fails only the report is lost: the reload has already been requested.
  if (!box->Create(main, L"", nim_comp::MsgBox::kStyle, 0, true, ui::UiRect())) {
    delete box;
    return;
  }
  const bool failed = failures.count > 0;
  box->SetTitle(L"系统提示");
  box->SetButtons(failed ? L"联系客服" : L"确定", L"");
  const int moved = submitted - failures.count;
  std::wstring shown = L"转移成功" + std::to_wstring(moved) + L"台设备！";
  if (ui::RichEdit* content = box->GetContentControl()) {
    content->SetText(L"");
    content->AppendText(shown, L"delay_green");
    if (failed) {
      const std::wstring lost = L"\n转移失败" + std::to_wstring(failures.count) + L"台！";
      content->AppendText(lost, L"red");
      content->AppendText(L"（已复制到剪切板）", L"dark_gray");
      content->AppendText(L"\n请联系客服处理.", L"blue");
      // Keeps the plain text in step with the coloured pieces, because shown_ records it.
      shown += lost + L"（已复制到剪切板）\n请联系客服处理.";
    }
    box->FitContent();
  }
  shown_.push_back(shown);
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  box->ShowModal(main, [alive, failed](int result) {
    // The result does not say which label the button bore, so `failed` is captured to open the
    // chat only after a failure.
    if (result == nim_comp::MB_YES && failed && !alive.expired()) ChatForm::Open();
  });
}
