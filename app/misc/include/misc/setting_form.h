// The settings window ("设置"): six pages of per-user options (常用设置, 其他设置, 同步操作, 快捷键, the
// tool-bar editor 工具栏 and the about page 关于我们). Every change goes to the process-wide settings
// at once (under their lock, see core/config_manager.h) and reaches the running client the next
// time it reads them; "保存" writes the settings file once and asks for a restart when
// "hide_keyboard" or "pull_stream_mode" differs from what the window opened with; "取消" and the
// close button write nothing and keep what was changed. Esc never closes it.
//
// What it asks of its owner, the main window (hot keys, alignment, sync targets, restart), goes
// through account::main_window_hooks(). UI thread only; the version check's reply is read on the
// net thread and handed over bound to the window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/window_ex.h"
#include "core/config_manager.h"
#include "core/main_thread.h"

namespace ui {
class RichEdit;
class Slider;
}  // namespace ui
namespace misc {
class ToolBarPage;
}  // namespace misc

class SettingForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"SettingForm";
  // Hot-key ids of the six hot-key boxes, in page order.
  static constexpr int kHotKeyIds[6] = {1000, 1001, 1002, 1003, 1004, 1005};

  // owner: the main window (may be null in tests: no hooks are then called).
  explicit SettingForm(HWND owner);
  ~SettingForm() override;

  // A new settings window owned by owner, centred and shown fake-modal over it (alone without one).
  static SettingForm* Show(HWND owner);

  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"setting_form.xml"; }
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  void InitWindow() override;
  void OnEsc(BOOL& handled) override { handled = TRUE; }
  // Every close tells the main window that the sync targets may have changed.
  LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;

  // ---- pages 0-3 ----
  void saveSettings();
  // Cancel and the close button (and the desktop's close): nothing written, the changes stay in
  // effect.
  void cancel();
  void onWindowSizeSlider(double percent);
  // The settings as the window opened (what Save compares for the restart question).
  const UserSettings& openingSettings() const { return opening_; }

  // ---- page 4, the tool-bar editor (setting_tools.h) ----
  // Whether its pop-up of tools to add is showing.
  bool isToolListShown() const;

  // ---- page 5, about ----
  void reqVersionInfo();
  void onVersionInfo(std::shared_ptr<VersionInfo> info);
  std::shared_ptr<VersionInfo> lastVersion() const { return version_; }
  // The texts of the message boxes this window showed, in order.
  const std::vector<std::wstring>& shownMessages() const { return shown_; }

 private:
  void bindOptionPages();
  void bindAboutPage();
  void bindNumberEdit(const wchar_t* name, int kind, int UserSettings::*field);
  void applyPreviewQuality(int quality);
  void onHotKeyChanged(int id, int UserSettings::*field, uint16_t word);

  HWND owner_ = nullptr;
  UserSettings opening_;
  std::shared_ptr<VersionInfo> version_;
  ui::RichEdit* editWidth_ = nullptr;
  ui::RichEdit* editHeight_ = nullptr;
  ui::RichEdit* editColumns_ = nullptr;
  ui::Slider* slider_ = nullptr;
  std::unique_ptr<misc::ToolBarPage> tools_;
  std::vector<std::wstring> shown_;
};

namespace misc {
// Registers the windows the main window opens from its caption ("SettingForm", "MessageForm",
// "CustomerServiceForm") with account::set_form_opener. UI thread, at start-up.
void register_main_window_forms();
}  // namespace misc
