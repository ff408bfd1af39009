#pragma once
// A box in which the user sets a keyboard shortcut by pressing it. The value is a hot-key word:
// the virtual key in the low byte, the modifier bits (1 Shift, 2 Ctrl, 4 Alt) in the high byte;
// 0 is none. While focused the box follows the keys held; when it loses the focus with a value
// other than the one it had when it gained it, it raises kEventHotKeyChanged (wParam the new word,
// lParam the word at focus). Esc restores the word at focus, Backspace and Delete clear, Enter ends.
// While it has the focus the window's input method is detached, so that no key starts a composition;
// it is attached again when the box loses the focus or goes away.

#include <cstdint>
#include <string>

#include "ui/label.h"
#include "ui/win32_shim.h"

namespace ui {

constexpr EventType kEventDragBoxChanged = static_cast<EventType>(56);
constexpr EventType kEventHotKeyChanged = static_cast<EventType>(57);

// Bit 8 is the Windows key (registered as MOD_WIN); the box itself records the other three.
enum : uint8_t { HOTKEYF_SHIFT = 1, HOTKEYF_CONTROL = 2, HOTKEYF_ALT = 4, HOTKEYF_WIN = 8 };

class HotKey : public LabelTemplate<Control> {
 public:
  // 0 "cp": at least one modifier; 1 "nolimit": anything; 2 "single": no modifier.
  enum Mode { kModeModifier = 0, kModeNoLimit = 1, kModeSingle = 2 };

  HotKey();
  ~HotKey() override;
  std::wstring GetType() const override { return L"HotKey"; }

  // The key's shown name ("Num -", "F5", "A"), empty for a key the table does not know.
  static std::wstring GetKeyName(uint8_t vk);
  // "Win+Ctrl+Shift+Alt+A"; the modifier keys themselves are not named as the key.
  static std::wstring GetHotKeyName(uint8_t vk, uint8_t modifiers);
  static bool IsValidHotKey(int mode, uint8_t vk, uint8_t modifiers);

  uint16_t GetHotKey() const { return static_cast<uint16_t>(vk_ | (modifiers_ << 8)); }
  void GetHotKeyParts(uint8_t* vk, uint8_t* modifiers) const;
  void SetHotKey(uint16_t word);
  void SetHotKeyParts(uint8_t vk, uint8_t modifiers, bool force);
  void ResetHotKey();
  void ClearHotKey(bool raise_event);
  void SetMode(int mode) { mode_ = mode; }
  int GetMode() const { return mode_; }
  void SetPromptText(const std::wstring& text);
  const std::wstring& GetPlaceholderText() const { return placeholder_; }
  void AttachHotKeyChanged(const EventCallback& cb) { AttachEvent(kEventHotKeyChanged, cb); }

  void DoInit() override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void HandleMessage(EventArgs& msg) override;
  void PaintStatusImage(RenderContext* render) override;
  void PaintText(RenderContext* render) override;

 private:
  void DetachIme();
  void AttachIme();
  void CaptureKeyDown(uint8_t vk, bool extended);
  void CheckAtKeyUp();
  bool HasFocus() const;

  bool image_hint_ = true;
  std::wstring focused_image_;
  std::wstring prompt_color_;
  std::wstring prompt_text_;
  std::wstring placeholder_;
  int mode_ = kModeModifier;
  uint16_t value_at_focus_ = 0;
  uint8_t vk_ = 0;
  uint8_t modifiers_ = 0;
  // The window's input-method context while the box holds it detached.
  HWND ime_window_ = nullptr;
  HIMC saved_ime_ = nullptr;
};

}  // namespace ui
