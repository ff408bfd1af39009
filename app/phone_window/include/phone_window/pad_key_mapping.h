// Keys that become touches in a phone window: a held key of a key-press box taps and holds at the
// box's centre; the direction pad's keys put a touch down at the pad's centre and slide it toward
// the edge or corner of the held directions (six steps of 50 ms).
//
// KeyMapper reaches the window only through IKeyMapHost; the touches are synthetic mouse events
// that the window hands its video view. UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/key_mapping.h"
#include "nbase/weak_callback.h"
#include "ui/ui_types.h"
#include "ui/win32_shim.h"

namespace ui {
class Control;
class DragBox;
class DuiVideoViewEx;
}  // namespace ui

namespace key_map {

inline constexpr int kSlideSteps = 6;
inline constexpr int kSlidePeriodMs = 50;
// The least time between two steps: the video view passes on no move that comes within 40 ms of
// the one before.
inline constexpr int kSlideMinGapMs = 45;

// Kinds of a mapped key.
enum Kind { kNone = -1, kEntry = 1, kCross = 2 };
// Held-direction bits.
enum Direction : uint8_t { kLeft = 1, kUp = 2, kRight = 4, kDown = 8 };

// True when word is not 0 and some entry, or one of the cross's four keys, has it.
bool is_key_assigned(const KeyMappingLayout& layout, uint16_t word);
// The ID of a new entry: one more than the largest in use or removed in this run (1 for an empty
// list in a new run).
int32_t next_key_id(const KeyMappingLayout& layout);

struct Held {
  uint32_t entries = 0;    // bit i: entry i held
  uint8_t directions = 0;  // Direction bits
};

// The lookup behind a key: kind, target and start in window client pixels of the video rectangle
// `view`; returns whether the held state changed.
bool map_key_to_point(const KeyMappingLayout& layout, Held& held, bool down, unsigned vk, const ui::UiRect& view,
                      int* kind, ui::UiPoint* target, ui::UiPoint* start);
// The target of the held directions for a cross at (o, g) of w x h; false when none is held.
bool cross_target(uint8_t directions, int o, int g, int w, int h, ui::UiPoint* target);
// One slide step from `from` toward `to` (a sixth, rounded toward zero).
ui::UiPoint slide_step(ui::UiPoint from, ui::UiPoint to);
// When step `step` (1 to kSlideSteps) of a slide started at `startUs` is due, the step before it
// having run at `lastUs` (the start for the first): on the slide's own rhythm, start + step ×
// kSlidePeriodMs, so a late step does not push the ones after it; but never sooner than
// kSlideMinGapMs after the step before. Microseconds of one clock.
int64_t slide_step_due(int64_t startUs, int step, int64_t lastUs);

}  // namespace key_map

// The phone window as key mapping sees it (UI thread).
class IKeyMapHost {
 public:
  virtual ~IKeyMapHost() = default;
  // The video view's rectangle in window client pixels.
  virtual ui::UiRect KeyMapVideoRect() = 0;
  // A synthetic mouse event to the video view at pt: 0 button down, 1 button up, 2 move.
  virtual void KeyMapMouse(int type, ui::UiPoint pt) = 0;
  virtual void KeyMapLockMouse(bool locked) = 0;
  // Calls KeyMapper::OnSlideStep kSlideSteps times, each when key_map::slide_step_due says; a new
  // start or a cancel ends the running one.
  virtual void KeyMapStartSlide() = 0;
  virtual void KeyMapCancelSlide() = 0;
};

class KeyMapper {
 public:
  KeyMapper(IKeyMapHost& host, KeyMappingLayout& layout) : host_(host), layout_(layout) {}

  // True when the key is not handled here (it goes to the phone as usual), false when consumed.
  bool KeyPositionEvent(bool down, unsigned vk);
  bool MapKeyToPoint(bool down, unsigned vk, int* kind, ui::UiPoint* target, ui::UiPoint* start);
  void OnSlideStep();
  // Lifts a touch that key mapping holds, unlocks the mouse and forgets the held keys (mapping
  // switched off, the cross removed, the window deactivated or closing).
  void ReleaseHeld();
  // Entry `index` left the list (its box was closed): the held bits of the later entries move down
  // with them. The caller lifts a touch the entry itself held first.
  void EntryRemoved(size_t index);

  const key_map::Held& held() const { return held_; }
  bool crossActive() const { return crossActive_; }
  bool pointerDown() const { return pointerDown_; }
  ui::UiPoint slidePoint() const { return slide_; }

 private:
  void Down(ui::UiPoint at);
  void Up(ui::UiPoint at);

  IKeyMapHost& host_;
  KeyMappingLayout& layout_;
  key_map::Held held_;
  bool crossActive_ = false;
  bool pointerDown_ = false;
  ui::UiPoint pointerAt_;
  ui::UiPoint slide_;
  ui::UiPoint slideStep_;
  int slideLeft_ = 0;
};

// The window as the key boxes see it (UI thread).
class IKeyBoxHost {
 public:
  virtual ~IKeyBoxHost() = default;
  // The video view the boxes lie on and the touches go to; null when the window has none.
  virtual ui::DuiVideoViewEx* KeyBoxView() = 0;
  // The window that owns the message boxes.
  virtual HWND KeyBoxOwner() = 0;
  // Detaches (false) or attaches again (true) the window's input method.
  virtual void KeyBoxEnableIme(bool on) = 0;
  // Selects the tool bar's show/hide check box "opt_hide" with its handler (which calls
  // OnShowBoxesToggled); nothing when it is selected already.
  virtual void KeyBoxSelectShow() = 0;
};

// Key mapping of one phone window: the boxes over its video view built from the process-wide
// layout, the tool bar's actions, and keys turned into touches on the view.
class PadKeyMapping : public IKeyMapHost {
 public:
  static constexpr const wchar_t* kCrossName = L"dragbox_cross";

  PadKeyMapping(IKeyBoxHost& host, KeyMappingLayout& layout = key_mapping_layout());
  ~PadKeyMapping() override;

  // True when the key is left to the phone. The window does not call it while a hot-key box has
  // the keyboard focus (HotKeyFocused).
  bool KeyPositionEvent(bool down, unsigned vk) { return mapper_.KeyPositionEvent(down, vk); }
  bool HotKeyFocused() const;

  // Tool bar: "btn_keycross", "btn_skillkey", "btn_clear", "btn_save", "opt_enable_keypos",
  // "opt_hide".
  void AddCross();
  void AddKey();
  void Clear();
  bool Save();
  void SetEnabled(bool on);
  void OnShowBoxesToggled(bool show);
  // The boxes of this window from the layout (shown) or removed.
  void ShowBoxes(bool show);
  bool BoxesShown() const { return shown_; }
  // A touch still held is lifted and the mouse unlocked: the window calls it when it is deactivated
  // and when it closes, while its video view is still there.
  void Release() { mapper_.ReleaseHeld(); }

  KeyMapper& mapper() { return mapper_; }
  // The duplicate-key message ("快捷键【%s】已经存在！"); tests replace it. done runs when it closes.
  using DuplicateNotice = std::function<void(HWND owner, const std::wstring& keyName, std::function<void()> done)>;
  void SetDuplicateNotice(DuplicateNotice notice) { duplicateNotice_ = std::move(notice); }
  // The enable warning; done(answer) with the message box's answer.
  using ImeNotice = std::function<void(HWND owner, std::function<void(int)> done)>;
  void SetImeNotice(ImeNotice notice) { imeNotice_ = std::move(notice); }

  // IKeyMapHost over the video view.
  ui::UiRect KeyMapVideoRect() override;
  void KeyMapMouse(int type, ui::UiPoint pt) override;
  void KeyMapLockMouse(bool locked) override;
  void KeyMapStartSlide() override;
  void KeyMapCancelSlide() override;

 private:
  // Before a box is added from the tool bar: the show switch on and this window's boxes built.
  void ShowBoxesForAdd();
  void AddKeyCross(const TKEYCROSS& record);
  void AddKeyPress(const TKEYPOS& record);
  void RemoveKeyBoxes();
  ui::DragBox* MakeBox(const wchar_t* layout, const std::wstring& name);
  // The duplicate check of a hot-key box; false (and the message) when the word is taken.
  bool AcceptKey(ui::Control* hotkey, uint16_t word);
  TKEYPOS* FindEntry(int32_t id);
  // Arms the timer of step `step` of the slide started at `startUs` (the step before ran at lastUs).
  void ArmSlideStep(int64_t startUs, int step, int64_t lastUs);

  IKeyBoxHost& host_;
  KeyMappingLayout& layout_;
  KeyMapper mapper_;
  bool shown_ = false;
  std::shared_ptr<nbase::WeakFlag> slideFlag_;
  std::shared_ptr<nbase::WeakFlag> alive_ = std::make_shared<nbase::WeakFlag>();
  DuplicateNotice duplicateNotice_;
  ImeNotice imeNotice_;
};
