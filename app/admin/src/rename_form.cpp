/*
 * Renames one cloud phone or a ticked batch of them through a single window class. InitWindow
 * fills and wires the controls, onOk checks the typed name and picks the request, and both
 * requests leave through send, whose reply handler announces the change and has the window closed.
 * Phone records are shared through DataManager, so their fields are read under its lock and copied
 * out before controls or the network are touched.
 */
#include "admin/rename_form.h"

#include "admin/admin_rules.h"
#include "admin_common.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/utils.h"
#include "nim_comp/windows_manager.h"
#include "ui/label.h"

RenameForm::RenameForm(std::shared_ptr<PadInfo> pad) : padInfo(std::move(pad)) {}

RenameForm::RenameForm() = default;

namespace {

bool SamePhone(const std::shared_ptr<PadInfo>& a, const std::shared_ptr<PadInfo>& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  // Needed for the instanceCode reads only, so the pointer checks come first. Two separate records
  // with one code count as the same phone.
  auto hold = DataManager::GetInstance().lock();
  return a->instanceCode == b->instanceCode;
}

}  // namespace

RenameForm* RenameForm::OpenSingle(std::shared_ptr<PadInfo> pad) {
  for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(kClassName)) {
    auto* open = dynamic_cast<RenameForm*>(w);
    // Open for another phone: its "确认" would rename that phone under this phone's command. It
    // goes, with a box open over it, and one for this phone opens.
    if (open && open->singleMode() && !SamePhone(open->padInfo, pad)) {
      // Nothing may use `open` after this. The break leads to the creation below, where `pad` is
      // still whole because it is moved only there.
      open->Destroy();
      break;
    }
    // Reached for a window already on this phone, and for an open batch window too, which is
    // raised rather than replaced.
    admin::raise_window(w->GetHWND());
    return open;
  }
  return static_cast<RenameForm*>(admin::show_form(new RenameForm(std::move(pad)), nullptr, L"重命名", false));
}

RenameForm* RenameForm::OpenBatch(HWND owner) {
  return static_cast<RenameForm*>(admin::show_form(new RenameForm(), owner, L"批量重命名", true));
}

void RenameForm::InitWindow() {
  editRename_ = dynamic_cast<ui::RichEdit*>(FindControl(L"edit_rename"));
  richSeq_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_seq_number"));
  if (auto* title = dynamic_cast<ui::Label*>(FindControl(L"lable_title")))
    title->SetText(singleMode() ? L"重命名" : L"批量重命名");
  if (editRename_) {
    if (singleMode()) {
      std::string name;
      {
        // The inner scope releases the lock before the control calls, so no handler they set off
        // runs under it.
        auto hold = DataManager::GetInstance().lock();
        name = padInfo->instanceName;
      }
      editRename_->SetUTF8Text(name);
      editRename_->SetPromptText(L"请输入1-20个字符");
    } else {
      editRename_->SetText(L"");
      editRename_->SetPromptText(L"请输入0-20个字符，可不填");
    }
  }
  if (ui::Control* row = FindControl(L"box_seq_number")) row->SetVisible(!singleMode());
  if (richSeq_) richSeq_->AttachEvent(ui::kEventTextChange, [this](ui::EventArgs*) {
      onSeqNumberChanged();
      return true;
    });
  if (ui::Control* ok = FindControl(L"btn_ok")) ok->AttachClick([this](ui::EventArgs*) {
      onOk();
      return true;
    });
}

void RenameForm::onSeqNumberChanged() {
  const std::wstring typed = richSeq_->GetText();
  const std::wstring kept = admin::start_number_text(typed);
  // Writing back only on a difference keeps a repeated text-change event from looping: "007"
  // becomes "7", and a second pass finds nothing to alter.
  if (kept != typed) {
    richSeq_->SetText(kept);
    richSeq_->SetSel(-1, -1);
  }
}

void RenameForm::message(const std::wstring& text) {
  shown_.push_back(text);
  admin::notice_box(GetHWND(), text, L"提示");
}

void RenameForm::onOk() {
  const std::wstring name = editRename_ ? editRename_->GetText() : std::wstring();
  // Applies to both modes and counts bytes, not characters: eleven Chinese characters make 22
  // bytes in the ANSI code page and are refused.
  if (admin::name_too_long(name)) return message(L"设备名长度不能超过20字节！");
  if (singleMode()) {
    const std::string utf8 = wide_to_utf8(name);
    // Only a single rename needs a name; a batch with an empty base gets bare numbers. Blanks are
    // not trimmed.
    if (utf8.empty()) return message(L"请输入设备名称");
    reqRename(utf8);
    return;
  }
  reqCustomRename(name, admin::start_number(richSeq_ ? richSeq_->GetText() : std::wstring()));
}

void RenameForm::reqRename(const std::string& name) {
  int64_t id = 0;
  {
    auto hold = DataManager::GetInstance().lock();
    id = padInfo->id;
  }
  send("/app/instance/update", admin::single_rename_body(id, name));
}

void RenameForm::reqCustomRename(const std::wstring& name, int start) {
  std::vector<int64_t> ids;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    const auto& pads = store.padMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      // The order of padCodeList decides the numbering: with phones 2, 4 and 5 ticked, base "x"
      // and start 7 give x7, x8 and x9. With no ticks an empty list is still sent.
      if (it != pads.end() && it->second && it->second->listTicked) ids.push_back(it->second->id);
    }
  }
  send("/app/instance/rename", admin::batch_rename_body(name, start, ids));
}

void RenameForm::send(const std::string& path, const std::string& body) {
  // `self` is a raw pointer, so it may be used only after this flag shows the window alive.
  // post_to_ui receives the flag again because the window can go between the reply and the UI
  // thread's turn.
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  RenameForm* self = this;
  // The reply arrives on the network thread: it announces the change there (the hub's listeners
  // move their work to the UI thread) and leaves the close to the UI thread.
  admin::send_request(path, "POST", body, [alive, self](const Json::Value&) {
    if (alive.expired()) return;
    EventManager::GetInstance().notifyEvent(EVENT_DEVICE_CHANGED, nullptr);
    admin::post_to_ui(alive, [self] { self->Close(1); });
  });
}
