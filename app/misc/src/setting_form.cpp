// The settings window: its first four pages, Save and Cancel. The tool-bar page is a part of its
// own (setting_tools.h), the about page in setting_about.cpp.
#include "misc/setting_form.h"

#include <cstdio>
#include <iterator>

#include "account/main_window_opener.h"
#include "controls/hot_key.h"
#include "controls/msg_box.h"
#include "core/data_manager.h"
#include "core/fleet_control_manager.h"
#include "core/static_tables.h"
#include "form_show.h"
#include "misc/customer_service.h"
#include "misc/message_form.h"
#include "misc/setting_rules.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_control.h"
#include "phone_window/pad_form.h"
#include "setting_tools.h"
#include "ui/button.h"
#include "ui/progress.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

namespace {

// A yes/no pair of options: the first shows true.
struct BoolPair {
  const wchar_t* yes;
  const wchar_t* no;
  // A pointer to member, so that one loop can read and store every setting of this kind.
  bool UserSettings::*field;
};
// Choosing the first name stores true in the field and choosing the second stores false:
// option_last sets setting_position, option_center clears it.
const BoolPair kBoolPairs[] = {
    {L"option_exit", L"option_not_exit", &UserSettings::setting_exit},
    {L"option_last", L"option_center", &UserSettings::setting_position},
    {L"opt_sound_on", L"opt_sound_off", &UserSettings::setting_sound},
    {L"option_yes", L"option_no", &UserSettings::setting_scale},
    {L"opt_last_size", L"opt_custom_size", &UserSettings::last_window_size},
    {L"opt_open_one_yes", L"opt_open_one_no", &UserSettings::only_open_one},
    {L"opt_auto_align_yes", L"opt_auto_align_no", &UserSettings::auto_align},
    {L"opt_ime_on", L"opt_ime_off", &UserSettings::local_ime},
    {L"opt_flashing_yes", L"opt_flashing_no", &UserSettings::expire_flashing},
    {L"opt_show_model_yes", L"opt_show_model_no", &UserSettings::show_version_model},
    {L"opt_device_id_yes", L"opt_device_id_no", &UserSettings::show_device_id},
    {L"opt_pull_stream_mode", L"opt_screenshot_mode", &UserSettings::pull_stream_mode},
};

// Check boxes: selected is true.
struct Check {
  const wchar_t* name;
  bool UserSettings::*field;
};
// A new check box needs only a row here, provided the layout has a control of that name; names not
// found are skipped.
const Check kChecks[] = {
    {L"cb_auto_rotation", &UserSettings::setting_rotation},
    {L"checkbox_center", &UserSettings::setting_center},
    {L"cb_arrange_by_window_size", &UserSettings::arrange_by_window_size},
    {L"cb_cover_toolbar", &UserSettings::cover_toolbar},
    {L"cb_mouse_rbtn_back", &UserSettings::mouse_rbtn_back},
    {L"cb_key_esc_back", &UserSettings::key_esc_back},
    {L"cb_hide_keyboard", &UserSettings::hide_keyboard},
    {L"cb_sync_page_device", &UserSettings::sync_page_device},
    {L"cb_sync_close", &UserSettings::enable_sync_close},
    {L"cb_sync_delay", &UserSettings::enable_sync_delay},
    {L"cb_sync_task_hint", &UserSettings::enable_sync_task_hint},
    {L"cb_conflict_hint", &UserSettings::key_conflict_hint},
};

// Options of a number: option i stores values[i].
struct IntGroup {
  // The order is the stored value: opt_quality_3 is at index 3 and stores 3. Moving a name would
  // change the meaning of settings already saved.
  std::vector<const wchar_t*> names;
  int UserSettings::*field;
};
const IntGroup kIntGroups[] = {
    {{L"opt_record_direction", L"option_land", L"option_port"}, &UserSettings::screenDirection},
    {{L"opt_quality_0", L"opt_quality_1", L"opt_quality_2", L"opt_quality_3", L"opt_quality_4"},
     &UserSettings::quality_level},
    {{L"opt_preview_quality_0", L"opt_preview_quality_1", L"opt_preview_quality_2"}, &UserSettings::preview_quality},
};

struct HotKeyBox {
  const wchar_t* name;
  int UserSettings::*field;
};
// Row i is registered under kHotKeyIds[i], so both tables must keep the same order and length.
const HotKeyBox kHotKeys[] = {
    {L"hk_close_pad", &UserSettings::key_close_window}, {L"hk_align_window", &UserSettings::key_align_window},
    {L"hk_sync_switch", &UserSettings::key_sync_switch}, {L"hk_boss_key", &UserSettings::key_boss},
    {L"hk_prev", &UserSettings::key_prev},               {L"hk_next", &UserSettings::key_next},
};

// Controls store their change at once, not at Save. Code that reads user_settings() afterwards,
// such as an edit losing the focus, therefore sees the new value.
template <class T>
void Store(T UserSettings::*field, T value) {
  update_user_settings([&](UserSettings& s) { s.*field = value; });
}

}  // namespace

// The owner is the window that the main window's hooks are called with; without one those calls
// are left out.
SettingForm::SettingForm(HWND owner) : owner_(owner) {}

// Defined here, where setting_tools.h has made ToolBarPage a complete type that can be deleted.
SettingForm::~SettingForm() = default;

// False as well before InitWindow has made the tool-bar page.
bool SettingForm::isToolListShown() const { return tools_ && tools_->isToolListShown(); }

SettingForm* SettingForm::Show(HWND owner) { return misc::ShowOwnedForm(new SettingForm(owner), owner, L"设置"); }

void SettingForm::InitWindow() {
  // Must come first: the pages below show their values from this copy, and saveSettings compares
  // against it to decide whether a restart is needed.
  opening_ = user_settings();
  bindOptionPages();
  tools_ = std::make_unique<misc::ToolBarPage>(*this);
  bindAboutPage();
  if (ui::Control* b = FindControl(L"btn_save")) b->AttachClick([this](ui::EventArgs*) {
    saveSettings();
    return true;
  });
  // The window's own close button takes the same way out as the cancel button.
  for (const wchar_t* name : {L"btn_cancel", L"closebtn"})
    if (ui::Control* b = FindControl(name)) b->AttachClick([this](ui::EventArgs*) {
      cancel();
      return true;
    });
  // The page options show their pages; the tool-bar page shows the lists as they are now.
  auto* tabs = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox"));
  // The order is that of the pages in tabbox, as the index goes straight to SelectItem. Index 4 is
  // the tool-bar page, which the handler below refreshes, so inserting a page before it means
  // changing that number too.
  const wchar_t* pages[] = {L"option_common", L"option_ui", L"option_sync", L"opt_hotkey", L"opt_toolbar", L"opt_about"};
  for (int i = 0; i < 6; ++i) {
    if (ui::Control* option = FindControl(pages[i])) option->AttachSelect([this, tabs, i](ui::EventArgs*) {
      if (tabs) tabs->SelectItem(i);
      if (i == 4 && tools_) tools_->refresh();
      return true;
    });
  }
}

void SettingForm::bindOptionPages() {
  const UserSettings s = opening_;
  // Every control shows its value first, without raising its own event; the handlers come after,
  // so that opening the window changes nothing.
  for (const auto& p : kBoolPairs) {
    ui::Control* yes = FindControl(p.yes);
    ui::Control* no = FindControl(p.no);
    // The second argument false keeps the select event from being raised. Only the option that is
    // on needs setting.
    if (yes && no) (s.*p.field ? yes : no)->Selected(true, false);
    // Each option stores its own value when chosen, so the pair needs no unselect handler.
    if (yes) yes->AttachSelect([f = p.field](ui::EventArgs*) {
      Store(f, true);
      return true;
    });
    if (no) no->AttachSelect([f = p.field](ui::EventArgs*) {
      Store(f, false);
      return true;
    });
  }
  for (const auto& c : kChecks) {
    ui::Control* box = FindControl(c.name);
    if (!box) continue;
    box->Selected(s.*c.field, false);
    box->AttachSelect([f = c.field](ui::EventArgs*) {
      Store(f, true);
      return true;
    });
    // A check box has no partner to store false for it, so clearing it needs a handler of its own.
    box->AttachUnSelect([f = c.field](ui::EventArgs*) {
      Store(f, false);
      return true;
    });
  }
  // The task hint is offered only while the delay is on (its own value stays either way).
  if (ui::Control* hint = FindControl(L"cb_sync_task_hint")) {
    // Sets the state for opening; the two handlers below then follow the delay box. They are
    // attached beside the ones from the table loop, which store the delay setting itself.
    hint->SetEnabled(s.enable_sync_delay);
    if (ui::Control* delay = FindControl(L"cb_sync_delay")) {
      delay->AttachSelect([hint](ui::EventArgs*) {
        hint->SetEnabled(true);
        return true;
      });
      delay->AttachUnSelect([hint](ui::EventArgs*) {
        hint->SetEnabled(false);
        return true;
      });
    }
  }
  for (const auto& g : kIntGroups) {
    for (size_t i = 0; i < g.names.size(); ++i) {
      ui::Control* option = FindControl(g.names[i]);
      if (!option) continue;
      const int value = static_cast<int>(i);
      // A stored value outside the group, such as 7 among five qualities, leaves no option
      // selected here.
      if (s.*g.field == value) option->Selected(true, false);
      option->AttachSelect([this, f = g.field, value](ui::EventArgs*) {
        // The quality chosen here is the user's, also the 自动 that a phone's own choice left.
        if (f == &UserSettings::quality_level) choose_quality_level(value);
        else Store(f, value);
        if (f == &UserSettings::preview_quality) applyPreviewQuality(value);
        return true;
      });
    }
  }

  // Kept as members because the size slider rewrites the width and height edits later. Each may be
  // null when the layout lacks it.
  editWidth_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_window_w"));
  editHeight_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_window_h"));
  editColumns_ = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_window_col"));
  bindNumberEdit(L"rich_window_w", static_cast<int>(misc::NumberEdit::kWindowSize), &UserSettings::window_width);
  bindNumberEdit(L"rich_window_h", static_cast<int>(misc::NumberEdit::kWindowSize), &UserSettings::window_height);
  bindNumberEdit(L"rich_window_col", static_cast<int>(misc::NumberEdit::kColumns), &UserSettings::align_columns);
  bindNumberEdit(L"rich_delay_time", static_cast<int>(misc::NumberEdit::kDelaySeconds), &UserSettings::sync_delay_time);

  slider_ = dynamic_cast<ui::Slider*>(FindControl(L"pad_window_adjust"));
  if (slider_) {
    // The value is set before the handler is attached, so opening the window does not resize the
    // phone windows.
    slider_->SetValue(s.pad_percent_size);
    slider_->AttachValueChange([this](ui::EventArgs*) {
      onWindowSizeSlider(slider_->GetValue());
      return true;
    });
  }

  // The index is needed, not just the row, because it also picks the id from kHotKeyIds.
  for (size_t i = 0; i < std::size(kHotKeys); ++i) {
    auto* box = dynamic_cast<ui::HotKey*>(FindControl(kHotKeys[i].name));
    if (!box) continue;
    box->SetHotKey(static_cast<uint16_t>(s.*kHotKeys[i].field));
    box->AttachHotKeyChanged([this, id = kHotKeyIds[i], f = kHotKeys[i].field](ui::EventArgs* e) {
      onHotKeyChanged(id, f, static_cast<uint16_t>(e->wParam));
      return true;
    });
  }
}

// Binds one number edit to one setting. The rules for the kind are in apply_number_edit, which
// says separately whether to store a value and whether to replace the text, so a text may be
// corrected without being stored, or the other way round.
void SettingForm::bindNumberEdit(const wchar_t* name, int kind, int UserSettings::*field) {
  auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(name));
  if (!edit) return;
  // The text is filled in before the change handler exists, so showing the value does not store it
  // again.
  edit->SetText(std::to_wstring(opening_.*field));
  edit->AttachTextChange([edit, kind, field](ui::EventArgs*) {
    misc::EditOutcome out = misc::apply_number_edit(static_cast<misc::NumberEdit>(kind), edit->GetText());
    if (out.store) Store(field, out.value);
    if (out.rewrite) {
      edit->SetText(out.text);
      const int end = edit->GetTextLength();
      // Puts the caret behind the replaced text, so that typing goes on at its end.
      edit->SetSel(end, end);
    }
    return true;
  });
  // An edit left empty shows what is stored again.
  edit->AttachKillFocus([edit, field](ui::EventArgs*) {
    // Reads the current settings, not opening_, as the value may have changed since the window was
    // opened.
    if (edit->GetText().empty()) edit->SetText(std::to_wstring(user_settings().*field));
    return true;
  });
}

void SettingForm::applyPreviewQuality(int quality) {
  // The new quality is set before the sessions are told to switch.
  set_preview_quality(quality);
  // The preview tiles switch at once; phones open in their own windows keep their level.
  DataManager& store = DataManager::GetInstance();
  for (const std::string& code : store.currentPadCodes()) {
    std::shared_ptr<PadControl> session = store.findSession(code);
    // A code may have no session, hence the null check.
    if (session && !session->isOpenInWindow()) session->setVideoLevel(5);
  }
}

// Stores the new key word, then has the main window register it under the same id. The result of
// the registration is not looked at here.
void SettingForm::onHotKeyChanged(int id, int UserSettings::*field, uint16_t word) {
  // The word is kept even when the key is taken elsewhere: Save writes it.
  Store(field, static_cast<int>(word));
  const auto& hooks = account::main_window_hooks();
  if (owner_ && hooks.registerHotKey) hooks.registerHotKey(owner_, word, id);
}

// Turns the slider's percentage into a width and height, stores all three, shows the size in the
// edits and applies it to each open phone window. The windows are aligned last, once all have
// their new size.
void SettingForm::onWindowSizeSlider(double percent) {
  const misc::PadWindowSize size = misc::window_size_for_percent(percent);
  // The three fields change in one update, so the percentage and the size it stands for stay
  // together.
  update_user_settings([&](UserSettings& s) {
    s.pad_percent_size = static_cast<float>(percent);
    s.window_width = size.width;
    s.window_height = size.height;
  });
  if (editWidth_) editWidth_->SetText(std::to_wstring(size.width));
  if (editHeight_) editHeight_->SetText(std::to_wstring(size.height));
  const bool portrait = user_settings().setting_screen;
  for (ui::WindowImplBase* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(PadForm::kClassName)) {
    auto* pad = dynamic_cast<PadForm*>(w);
    // A window of another type, or one without a handle, is passed over.
    if (!pad || !pad->GetHWND()) continue;
    HWND h = pad->GetHWND();
    // Minimised and maximised windows are restored first, so that the new size applies to a normal
    // window.
    if (::IsIconic(h) || ::IsZoomed(h)) ::ShowWindow(h, SW_RESTORE);
    const int want = portrait ? 1 : 0;
    // The orientation is put right before the outer size is worked out, because that calculation
    // asks the window for its orientation and tool-bar measures.
    if (pad->GetOrientation() != want) pad->SetOrientation(want, false);
    const misc::PadWindowSize outer = misc::pad_window_outer_size(
        size.width, size.height, pad->GetOrientation() == 1, pad->GetToolBarHeight(), pad->GetCollapsedToolWidth() > 0);
    pad->Resize(outer.width, outer.height);
  }
  const auto& hooks = account::main_window_hooks();
  if (owner_ && hooks.alignPadWindows) hooks.alignPadWindows(owner_);
}

LRESULT SettingForm::OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  // However the window is left (Save, 取消, its close button, the desktop's close), the synchronised
  // operation's targets are worked out again with the settings as they now are.
  const auto& hooks = account::main_window_hooks();
  // Called before the base class closes the window, while this form and its owner_ are still there
  // to use.
  if (owner_ && hooks.markSyncTargetsChanged) hooks.markSyncTargetsChanged(owner_);
  return nim_comp::WindowEx::OnClose(msg, wparam, lparam, handled);
}

void SettingForm::cancel() { Close(1); }

// Writes the settings, then closes the window or offers a restart. When writing fails, the window
// stays open after the message, so the user can try Save again.
void SettingForm::saveSettings() {
  if (!save_user_settings()) {
    fprintf(stderr, "settings: the settings file could not be written\n");
    shown_.push_back(L"设置保存失败，请检查磁盘空间或文件权限");
    nim_comp::ShowMsgBox(GetHWND(), nullptr, shown_.back(), false, L"系统提示", false,
                         L"STRING_OK", true, L"", false);
    return;
  }
  const UserSettings now = user_settings();
  // The comparison is with the settings at opening, not with those of the last save, since
  // opening_ is not renewed here.
  if (!misc::restart_needed(opening_, now)) return Close(1);
  if (!now.pull_stream_mode) FleetControlManager::GetInstance().setShowKeyboard(!now.hide_keyboard);
  shown_.push_back(L"保存成功！需要重启客户端！");
  // The weak callback drops the answer if this form has gone while the question was up.
  nim_comp::ShowMsgBox(
      GetHWND(), ToWeakCallback([this](int result) {
        // Only the restart button with a working hook leaves the window open; any other answer
        // closes it, and the settings are already written by then.
        const auto& hooks = account::main_window_hooks();
        if (result == nim_comp::MB_YES && owner_ && hooks.restartClient) {
          // The new copy starts and this one ends; the window stays until then.
          hooks.restartClient(owner_);
          return;
        }
        Close(1);
      }),
      shown_.back(), false, L"温馨提示", false, L"立即重启", false, L"稍后重启", false);
}

namespace misc {

// Registers the forms under their class names, so that the main window can open them by name
// without knowing their types. open_first_window calls this before the sign-in window opens. The
// openers drop the returned form, so a window that could not be made is not reported to the
// caller.
void register_main_window_forms() {
  account::set_form_opener(SettingForm::kClassName, [](HWND owner) { SettingForm::Show(owner); });
  account::set_form_opener(MessageForm::kClassName, [](HWND owner) { MessageForm::Show(owner); });
  account::set_form_opener(CustomerServiceForm::kClassName, [](HWND owner) { CustomerServiceForm::Show(owner); });
  // Notices have an opener of their own because they need a title and content besides the owner.
  account::set_notice_opener([](HWND owner, const std::string& title, const std::string& content) {
    NoticeForm::ShowNotice(owner, title, content);
  });
}

}  // namespace misc
