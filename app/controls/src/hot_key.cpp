/*
 * Records a key combination pressed in a focused box, keeps it as a key code plus modifier flags
 * and shows it as readable text. Gaining focus saves the current value, shows the prompt and
 * detaches the window's input method, so that keys arrive here raw. Key presses then replace the
 * pending combination, and a release puts the saved value back if the combination is incomplete or
 * the mode forbids it. Losing focus restores the input method, settles on the new or the saved
 * value, and raises the change event if they differ. Reset, clear and that comparison all rely on
 * value_at_focus_.
 */
#include "controls/hot_key.h"

#include <cwctype>
#include <map>

#include "ui/box.h"
#include "ui/render_context.h"
#include "ui/window.h"

namespace ui {
namespace {

// Built on first use and never deleted, so the names stay usable even while other statics are
// being destroyed. A key missing here has no name, and CaptureKeyDown refuses it.
const std::map<uint8_t, std::wstring>& KeyNames() {
  static const auto* names = [] {
    auto* m = new std::map<uint8_t, std::wstring>{
        {8, L"backspace"},   {9, L"tab"},         {12, L"clear"},      {13, L"enter"},
        {16, L"shift"},      {17, L"ctrl"},       {18, L"alt"},        {19, L"pause"},
        {20, L"caps lock"},  {27, L"esc"},        {32, L"space"},      {33, L"page up"},
        {34, L"page down"},  {35, L"end"},        {36, L"home"},       {37, L"left"},
        {38, L"up"},         {39, L"right"},      {40, L"down"},       {44, L"print screen"},
        {45, L"insert"},     {46, L"delete"},     {47, L"help"},       {91, L"left windows"},
        {92, L"right windows"}, {106, L"num \u00d7"}, {107, L"num +"}, {109, L"num -"},
        {110, L"num ."},     {111, L"num \u00f7"}, {144, L"num lock"}, {145, L"scroll lock"},
        {186, L";"},         {187, L"="},         {188, L"<"},         {189, L"-"},
        {190, L">"},         {191, L"/"},         {192, L"~"},         {219, L"["},
        {220, L"\\"},        {221, L"]"},         {222, L"'"},
    };
    for (int i = 0; i <= 9; ++i) {
      (*m)[static_cast<uint8_t>(48 + i)] = std::wstring(1, static_cast<wchar_t>(L'0' + i));
      (*m)[static_cast<uint8_t>(96 + i)] = L"num " + std::wstring(1, static_cast<wchar_t>(L'0' + i));
    }
    for (int i = 0; i < 26; ++i) (*m)[static_cast<uint8_t>(65 + i)] = std::wstring(1, static_cast<wchar_t>(L'a' + i));
    // Starts at 1, so F1 lands on 112 and the keypad's divide key at 111 keeps its name.
    for (int i = 1; i <= 12; ++i) (*m)[static_cast<uint8_t>(111 + i)] = L"f" + std::to_wstring(i);
    return m;
  }();
  return *names;
}

bool IsModifierKey(uint8_t vk) { return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU; }
// The high bit of GetKeyState means held down; the low bit is the toggle state, which
// CaptureKeyDown reads for Num Lock.
bool KeyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

}  // namespace

HotKey::HotKey() : prompt_text_(L"按键盘设置快捷键"), placeholder_(L"点击设置快捷键") {
  text_style_ = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
}

std::wstring HotKey::GetKeyName(uint8_t vk) {
  auto it = KeyNames().find(vk);
  if (it == KeyNames().end()) return std::wstring();
  std::wstring name = it->second;
  // Only the first letter is raised: "caps lock" becomes "Caps lock". The lookup above has already
  // returned for unknown keys, and no name in the table is empty, so index 0 exists.
  name[0] = static_cast<wchar_t>(std::towupper(name[0]));
  return name;
}

// Joins the parts in a fixed order whatever order the keys were pressed in: key 65 with Shift and
// Ctrl gives "Ctrl+Shift+A". With modifiers alone it gives just their names.
std::wstring HotKey::GetHotKeyName(uint8_t vk, uint8_t modifiers) {
  if (vk == 0 && modifiers == 0) return std::wstring();
  std::wstring out;
  auto add = [&out](const std::wstring& part) {
    if (part.empty()) return;
    if (!out.empty()) out += L"+";
    out += part;
  };
  if (modifiers & HOTKEYF_WIN) add(L"Win");
  if (modifiers & HOTKEYF_CONTROL) add(L"Ctrl");
  if (modifiers & HOTKEYF_SHIFT) add(L"Shift");
  if (modifiers & HOTKEYF_ALT) add(L"Alt");
  // A Windows key that is already shown as the "Win" modifier is not named a second time as the
  // main key.
  bool win_key = (modifiers & HOTKEYF_WIN) && (vk == VK_LWIN || vk == VK_RWIN);
  if (vk != 0 && !IsModifierKey(vk) && !win_key) add(GetKeyName(vk));
  return out;
}

// Judges the modifiers only. A missing main key passes here, so callers that need one test vk
// themselves.
bool HotKey::IsValidHotKey(int mode, uint8_t /*vk*/, uint8_t modifiers) {
  switch (mode) {
    case kModeNoLimit: return true;
    case kModeModifier: return modifiers != 0;
    case kModeSingle: return modifiers == 0;
    default: return false;
  }
}

void HotKey::GetHotKeyParts(uint8_t* vk, uint8_t* modifiers) const {
  if (vk) *vk = vk_;
  if (modifiers) *modifiers = modifiers_;
}

// The low byte is the key and the high byte the modifiers: 0x0341 splits into key 0x41 (A) and
// flags 3 (Shift and Ctrl).
void HotKey::SetHotKey(uint16_t word) {
  SetHotKeyParts(static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8), false);
}

// The parts are stored even when the mode forbids them; only the text then falls back to the
// placeholder. With force the mode is not consulted, so a half-pressed combination such as "Ctrl"
// can be shown while keys are held.
void HotKey::SetHotKeyParts(uint8_t vk, uint8_t modifiers, bool force) {
  vk_ = vk;
  modifiers_ = modifiers;
  std::wstring text;
  if (force || IsValidHotKey(mode_, vk, modifiers)) text = GetHotKeyName(vk, modifiers);
  SetText(text.empty() ? placeholder_ : text);
}

void HotKey::ResetHotKey() {
  SetHotKey(value_at_focus_);
  Invalidate();
}

void HotKey::ClearHotKey(bool raise_event) {
  SetHotKeyParts(0, 0, false);
  uint16_t old = value_at_focus_;
  // Zeroed before the event, so a later focus loss with nothing new entered finds no difference
  // and raises no second event. Escape after clearing also goes back to empty.
  value_at_focus_ = 0;
  if (raise_event && old != 0) HandleMessageTemplate(kEventHotKeyChanged, 0, old);
}

void HotKey::SetPromptText(const std::wstring& text) {
  if (prompt_text_ == text) return;
  prompt_text_ = text;
  Invalidate();
}

// A box removed while it has the focus gets no focus loss: the window's context comes back here.
HotKey::~HotKey() { AttachIme(); }

// Begins empty with the placeholder shown and no event; a hot key set before this call is dropped.
void HotKey::DoInit() { ClearHotKey(false); }

void HotKey::DetachIme() {
  // A second call while a context is saved must do nothing: the window has none by then, and
  // saving that would lose the real one.
  if (saved_ime_ || !GetWindow()) return;
  ime_window_ = GetWindow()->GetHWND();
  saved_ime_ = ImmAssociateContext(ime_window_, nullptr);
}

// By handle: the window may be gone (the call then fails).
void HotKey::AttachIme() {
  if (!saved_ime_) return;
  ImmAssociateContext(ime_window_, saved_ime_);
  saved_ime_ = nullptr;
}

void HotKey::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"text") {
    placeholder_ = value;
    // A combination already set keeps its name on screen; the new placeholder appears once it is
    // cleared.
    if (vk_ == 0 && modifiers_ == 0) SetText(placeholder_);
  } else if (name == L"promptcolor") {
    size_t i = 0;
    while (i < value.size() && value[i] <= L' ') ++i;
    prompt_color_ = value.substr(i);
  } else if (name == L"prompttext") {
    SetPromptText(value);
  } else if (name == L"focusedimage") {
    focused_image_ = value;
    Invalidate();
  } else if (name == L"mode") {
    if (value == L"cp") mode_ = kModeModifier;
    else if (value == L"nolimit") mode_ = kModeNoLimit;
    else if (value == L"single") mode_ = kModeSingle;
  } else if (name == L"imagehint") {
    image_hint_ = value == L"true";
  } else {
    LabelTemplate<Control>::SetAttribute(name, value);
  }
}

bool HotKey::HasFocus() const { return IsFocused(); }

void HotKey::CaptureKeyDown(uint8_t vk, bool extended) {
  uint8_t mods = 0;
  if (KeyDown(VK_SHIFT)) mods |= HOTKEYF_SHIFT;
  if (KeyDown(VK_CONTROL)) mods |= HOTKEYF_CONTROL;
  if (KeyDown(VK_MENU)) mods |= HOTKEYF_ALT;
  // The keypad sends navigation keys while Num Lock is off: count them as the keypad's own.
  if (!extended && (GetKeyState(VK_NUMLOCK) & 1) == 0) {
    static const std::map<uint8_t, uint8_t> keypad = {{12, 101}, {33, 105}, {34, 99},  {35, 97},
                                                      {36, 103}, {37, 100}, {38, 104}, {39, 102},
                                                      {40, 98},  {45, 96},  {46, 110}};
    auto it = keypad.find(vk);
    if (it != keypad.end()) vk = it->second;
  }
  // A modifier pressed alone is kept as flags with key 0, which marks the combination as
  // unfinished for CheckAtKeyUp.
  if (IsModifierKey(vk)) SetHotKeyParts(0, mods, true);
  else if (GetKeyName(vk).empty()) SetHotKeyParts(0, 0, false);
  else SetHotKeyParts(vk, mods, true);
}

// Releasing Ctrl pressed alone finds key 0 and restores the saved value. After Ctrl+A the key is
// 65, so both releases leave it in place if the mode allows it.
void HotKey::CheckAtKeyUp() {
  uint8_t vk = IsModifierKey(vk_) ? 0 : vk_;
  if (vk != 0 && IsValidHotKey(mode_, vk, modifiers_)) return;
  SetHotKey(value_at_focus_);
  if (!prompt_text_.empty()) SetText(prompt_text_);
}

void HotKey::HandleMessage(EventArgs& msg) {
  // Relies on the mouse event types being numbered contiguously between these two.
  if (msg.Type >= kEventMouseMove && msg.Type <= kEventMouseScrollWheel) {
    // A hot-key box inside a movable box lets the box take the mouse: the first box up that takes
    // the mouse at all (a background box with mouse="false" between them only passes it on).
    Box* up = GetParent();
    while (up && !up->IsMouseEnabled() && up->GetParent()) up = up->GetParent();
    // The climb ends at the topmost box even if that one does not take the mouse, so this is null
    // only for a box without a parent.
    if (up) {
      static_cast<Control*>(up)->HandleMessage(msg);
      return;
    }
    LabelTemplate<Control>::HandleMessage(msg);
    return;
  }
  const uint8_t vk = static_cast<uint8_t>(msg.wParam & 0xFF);
  const bool extended = (msg.lParam & (1 << 24)) != 0;
  switch (msg.Type) {
    case kEventSetFocus:
      value_at_focus_ = GetHotKey();
      if (!prompt_text_.empty()) SetText(prompt_text_);
      DetachIme();
      break;
    case kEventKeyDown:
    case kEventSystemKey:  // a key pressed with Alt held comes as a system key
      if (vk == VK_ESCAPE) {
        ResetHotKey();
        return;
      }
      // Only the dedicated Delete key clears. The keypad's, not extended, goes on to be captured
      // as "Num ." when Num Lock is off.
      if (vk == VK_BACK || (vk == VK_DELETE && extended)) {
        ClearHotKey(true);
        return;
      }
      if (vk == VK_RETURN) {
        if (GetWindow()) GetWindow()->KillFocus();
        return;
      }
      CaptureKeyDown(vk, extended);
      break;
    case kEventKeyUp:
      // The press of these keys has already settled the value; checking again here would cover the
      // placeholder with the prompt when the value is empty.
      if (vk == VK_ESCAPE || vk == VK_BACK || vk == VK_RETURN || (vk == VK_DELETE && extended)) return;
      CheckAtKeyUp();
      break;
    case kEventKillFocus: {
      AttachIme();
      std::wstring name = GetHotKeyName(vk_, modifiers_);
      // An unfinished or forbidden combination reverts, which makes the comparison below equal and
      // so raises no event.
      if (vk_ != 0 && IsValidHotKey(mode_, vk_, modifiers_) && !name.empty()) SetText(name);
      else ResetHotKey();
      uint16_t now = GetHotKey();
      if (now != value_at_focus_) {
        // The base class sees the focus loss before listeners hear of the change, and the return
        // keeps it from handling the same message twice.
        LabelTemplate<Control>::HandleMessage(msg);
        HandleMessageTemplate(kEventHotKeyChanged, now, value_at_focus_);
        return;
      }
      break;
    }
    default:
      break;
  }
  LabelTemplate<Control>::HandleMessage(msg);
}

void HotKey::PaintStatusImage(RenderContext* render) {
  // Without the image hint, status images are drawn only while there is neither a hot key nor a
  // placeholder.
  if (!image_hint_ && (GetHotKey() != 0 || !placeholder_.empty())) return;
  if (HasFocus()) {
    if (!focused_image_.empty()) DrawImage(render, focused_image_);
    return;
  }
  LabelTemplate<Control>::PaintStatusImage(render);
}

void HotKey::PaintText(RenderContext* render) {
  if (!HasFocus()) {
    LabelTemplate<Control>::PaintText(render);
    return;
  }
  UiRect rc = GetPos();
  rc.left += text_padding_.left;
  rc.top += text_padding_.top;
  rc.right -= text_padding_.right;
  rc.bottom -= text_padding_.bottom;
  std::wstring text = GetText();
  // Covers text set while focused, such as the placeholder after a clear: an empty box with focus
  // still paints the prompt.
  if (GetHotKey() == 0 && !prompt_text_.empty()) text = prompt_text_;
  uint32_t color = prompt_color_.empty() ? text_colors_[kControlStateNormal] : ParseColor(prompt_color_);
  render->DrawText(rc, text, color, font_id_, text_style_, 255);
}

}  // namespace ui
