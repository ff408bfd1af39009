/*
 * Implements the base of the kit's controls: PlaceHolder keeps position, size limits and the link
 * to window and parent, and Control adds attributes, state, events and painting. Setters compare
 * with the old value, then call Invalidate for a repaint or Arrange when the layout may change;
 * Arrange marks the boxes above and leaves the work to the window. Layout results come back
 * through SetPos, which invalidates the places that changed. Rarely used fields live in an Extras
 * block made on demand, so getters must cope with its absence. Only PostInvalidate is built to be
 * called from other threads.
 */
#include "ui/control.h"

#include <typeinfo>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <sstream>

#include "image_lookup.h"
#include "ui/box.h"
#include "ui/global_manager.h"
#include "ui/image.h"
#include "ui/render_context.h"
#include "ui/ui_thread.h"
#include "ui/window.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;

// ---- parsing helpers ----

UiRect ParseRect(const std::wstring& text) {
  UiRect rc;
  // Parsing stops at the first part that does not fit, so "4,2" sets left and top and leaves the
  // others at their defaults.
  swscanf(text.c_str(), L"%d,%d,%d,%d", &rc.left, &rc.top, &rc.right, &rc.bottom);
  return rc;
}

UiSize ParseSize(const std::wstring& text) {
  UiSize sz;
  swscanf(text.c_str(), L"%d,%d", &sz.cx, &sz.cy);
  return sz;
}

uint32_t ParseColor(const std::wstring& text) {
  if (text.empty()) return 0;
  if (text[0] == L'#') {
    std::wstring hex = text.substr(1);
    uint32_t v = static_cast<uint32_t>(wcstoul(hex.c_str(), nullptr, 16));
    // Up to six digits carry no alpha and become opaque: "#FF0000" gives 0xFFFF0000. Longer text
    // brings its own, so "#80FF0000" stays 0x80FF0000.
    return hex.size() <= 6 ? (0xFF000000u | v) : v;
  }
  // Text without a leading # is taken as the name of a colour known to GlobalManager.
  return GlobalManager::GetTextColor(text);
}

int ParseLength(const std::wstring& text) {
  if (text == L"auto") return DUI_LENGTH_AUTO;
  if (text == L"stretch") return DUI_LENGTH_STRETCH;
  // Text that does not start with a number gives 0, and anything after the digits is ignored:
  // "12px" is 12.
  return static_cast<int>(wcstol(text.c_str(), nullptr, 10));
}

UiRect ClampMargin(const UiRect& m) {
  // Margins may be negative, so they are limited on both sides, unlike lengths.
  auto c = [](int v) { return std::clamp(v, -kMaxLayoutLength, kMaxLayoutLength); };
  return UiRect(c(m.left), c(m.top), c(m.right), c(m.bottom));
}

namespace {
// Cuts the upper end only, so the negative marks for auto and stretch pass through unchanged.
int ClampLength(int v) { return v > kMaxLayoutLength ? kMaxLayoutLength : v; }
}  // namespace

// ---- PlaceHolder ----

// The part of a control that posted repaints share: the control itself is read and cleared on the
// window's thread only; the pending mark and the window's link are what other threads touch. A
// control gets one when it first joins a window (outside any window there is nowhere to post).
struct InvalidatePost {
  std::shared_ptr<UiThreadLink> link;  // guarded by g_post_lock: the window's, null outside a window
  // True from the moment a repaint is posted until it runs, so a burst of calls costs one task.
  std::atomic<bool> pending{false};
  PlaceHolder* control = nullptr;      // window's thread only; null once the control is gone
};

namespace {
// Guards every control's post_ pointer and its link: one lock for all, as a control's own would
// cost its bytes in each of thousands of controls, and posts from other threads are few.
std::mutex g_post_lock;
}  // namespace

PlaceHolder::PlaceHolder() = default;

PlaceHolder::~PlaceHolder() {
  // A posted task shares ownership of this block and may run after the control is gone; the null
  // tells it to do nothing.
  if (post_) post_->control = nullptr;
}

void PlaceHolder::SetName(const std::wstring& name) {
  name_ = name;
  // The hash must change together with the name, since lookups compare it first.
  name_hash_ = HashName(name_);
}

// FNV-1a over the characters; any hash tells most names apart, and the characters are compared
// only when the hashes and lengths agree.
uint32_t PlaceHolder::HashName(std::wstring_view name) {
  // Zero is kept for the empty name; a real name that happens to hash to zero is given 1 at the
  // end.
  if (name.empty()) return 0;
  uint32_t h = 2166136261u;
  for (wchar_t c : name) {
    h ^= static_cast<uint32_t>(c);
    h *= 16777619u;
  }
  return h ? h : 1;
}

void PlaceHolder::CheckThread(const char* what) const {
#ifdef UI_THREAD_CHECKS
  // Compiled in only with UI_THREAD_CHECKS. A control outside any window has no thread to be
  // checked against.
  if (window_) CheckUiThread(window_->GetThreadLink().get(), what);
#else
  (void)what;
#endif
}

void PlaceHolder::OnTakeWeakFlag() { CheckThread("GetWeakFlag"); }

void PlaceHolder::PostInvalidate() {
  std::shared_ptr<InvalidatePost> post;
  std::shared_ptr<UiThreadLink> link;
  {
    // The lock covers only the copying of the two pointers; posting happens after it is released,
    // on references that keep both objects alive.
    std::lock_guard<std::mutex> l(g_post_lock);
    if (!post_ || !post_->link) return;
    post = post_;
    link = post->link;
  }
  // Only the caller that turns the mark from false to true goes on to post.
  if (post->pending.exchange(true)) return;
  auto runner = link ? link->Runner() : nullptr;
  bool posted = runner && runner->PostTask([post] {
    // Cleared before the repaint is asked for, so a request arriving from now on posts its own
    // task instead of being lost.
    post->pending = false;
    if (post->control) post->control->Invalidate();
  });
  // Nothing will run to clear the mark, so it is taken back here; otherwise later calls would
  // return early for good.
  if (!posted) post->pending = false;
}

std::wstring PlaceHolder::GetType() const { return L"PlaceHolder"; }

void PlaceHolder::SetWindow(Window* window, Box* parent, bool init) {
  // A control that has never had a window and still gets none needs no post block.
  if (window != window_ && (window || post_)) {
    std::shared_ptr<UiThreadLink> link = window ? window->GetThreadLink() : nullptr;
    std::lock_guard<std::mutex> l(g_post_lock);
    if (!post_) {
      post_ = std::make_shared<InvalidatePost>();
      post_->control = this;
    }
    // The swap moves the old link into the local, which was declared before the lock and so is
    // released after the mutex is free.
    post_->link.swap(link);
  }
  window_ = window;
  parent_ = parent;
  // DoInit runs once in the control's life, on the first call that has both init and a window;
  // moving to another window does not repeat it.
  if (init && window_ && !inited_) {
    inited_ = true;
    DoInit();
  }
}

void PlaceHolder::SetVisible(bool visible) {
  CheckThread("SetVisible");
  if (visible_ == visible) return;
  visible_ = visible;
  Arrange();
}

// Changes the flag only; unlike SetVisible it asks for no new layout.
void PlaceHolder::SetInternVisible(bool visible) { intern_visible_ = visible; }

void PlaceHolder::SetFloat(bool f) {
  if (float_ == f) return;
  float_ = f;
  Arrange();
}

void PlaceHolder::SetFixedWidth(int cx, bool arrange) {
  // Of the negative values only auto and stretch have a meaning; any other is ignored and the old
  // width stays.
  if (cx < 0 && cx != DUI_LENGTH_AUTO && cx != DUI_LENGTH_STRETCH) return;
  cx = ClampLength(cx);
  if (fixed_.cx == cx) return;
  fixed_.cx = cx;
  // With arrange false the value is stored and the caller sees to the layout.
  if (arrange) Arrange();
}

void PlaceHolder::SetFixedHeight(int cy, bool arrange) {
  if (cy < 0 && cy != DUI_LENGTH_AUTO && cy != DUI_LENGTH_STRETCH) return;
  cy = ClampLength(cy);
  if (fixed_.cy == cy) return;
  fixed_.cy = cy;
  if (arrange) Arrange();
}

void PlaceHolder::SetMinWidth(int v) { v = ClampLength(v); if (v >= 0 && min_.cx != v) { min_.cx = v; Arrange(); } }
void PlaceHolder::SetMinHeight(int v) { v = ClampLength(v); if (v >= 0 && min_.cy != v) { min_.cy = v; Arrange(); } }
// Unlike the minimum, a maximum is stored as given. One below the minimum is accepted, and
// ClampSize settles the conflict.
void PlaceHolder::SetMaxWidth(int v) { if (v >= 0 && max_.cx != v) { max_.cx = v; Arrange(); } }
void PlaceHolder::SetMaxHeight(int v) { if (v >= 0 && max_.cy != v) { max_.cy = v; Arrange(); } }

void PlaceHolder::SetMargin(const UiRect& margin_in) {
  UiRect margin = ClampMargin(margin_in);
  if (margin_ == margin) return;
  margin_ = margin;
  Arrange();
}

void PlaceHolder::SetHorAlignType(HorAlignType t) { if (halign_ != t) { halign_ = t; Arrange(); } }
void PlaceHolder::SetVerAlignType(VerAlignType t) { if (valign_ != t) { valign_ = t; Arrange(); } }

UiSize PlaceHolder::ClampSize(UiSize size) const {
  // Negative sizes are the auto and stretch marks and are left alone. The minimum wins over a
  // smaller maximum: with 100 and 50 the result is 100. The inner max also keeps the bounds in the
  // order std::clamp requires.
  if (size.cx >= 0) size.cx = std::clamp(size.cx, min_.cx, std::max(min_.cx, max_.cx));
  if (size.cy >= 0) size.cy = std::clamp(size.cy, min_.cy, std::max(min_.cy, max_.cy));
  return size;
}

UiSize PlaceHolder::EstimateSize(UiSize available) {
  UiSize size = fixed_;
  // A placeholder has no content, so auto comes to 0 before the limits apply. Stretch is returned
  // as it is, for the caller to resolve.
  if (size.cx == DUI_LENGTH_AUTO) size.cx = 0;
  if (size.cy == DUI_LENGTH_AUTO) size.cy = 0;
  return ClampSize(size);
}

void PlaceHolder::SetPos(UiRect rc) { MoveTo(rc, false); }

void PlaceHolder::MoveTo(UiRect rc, bool content_dirty) {
  // A rectangle turned inside out is reduced to zero width or height at its left or top edge.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  if (rect_ == rc) {
    // Inside a box that moves with its pixels, a child that stays put breaks the copy.
    if (window_ && window_->IsMoveLayoutOpen()) window_->NoteLayoutMove(this, rect_, rect_, false);
    return;
  }
  // Taken before rect_ changes. Both places are in scrolled coordinates, which are what the window
  // paints and invalidates.
  UiRect old = GetPosWithScrollOffset();
  const bool same_corner = rect_.left == rc.left && rect_.top == rc.top;
  rect_ = rc;
  // Outside a window the new place is still recorded; there is just nothing to repaint.
  if (!window_) return;
  UiRect now = GetPosWithScrollOffset();
  // A control that only moves, in the layout of a new window size, may keep its painted pixels:
  // the window copies them to the new place before it paints.
  if (window_->IsMoveLayoutOpen() && window_->NoteLayoutMove(this, old, now, content_dirty)) return;
  if (same_corner && PaintsIndependentOfSize()) {
    // Only the strips between the old and the new right and bottom edges change.
    const int right = std::max(old.right, now.right), bottom = std::max(old.bottom, now.bottom);
    // Works for growing and shrinking alike: a width going from 100 to 120, or back, at left 0
    // repaints only the strip from 100 to 120.
    if (old.right != now.right) window_->Invalidate(UiRect(std::min(old.right, now.right), now.top, right, bottom));
    if (old.bottom != now.bottom) window_->Invalidate(UiRect(now.left, std::min(old.bottom, now.bottom), right, bottom));
    return;
  }
  window_->Invalidate(old);
  window_->InvalidateNewPlace(now);
}

// The box that lays this control out must do so again; when that box's own size follows its
// content, so must the one above it, up to a box whose size its content cannot change.
void PlaceHolder::Arrange() {
  CheckThread("Arrange");
  if (!window_) return;
  arrange_dirty_ = true;
  // The old place goes (a hidden control's too); the new one is invalidated when it is set.
  window_->Invalidate(GetPosWithScrollOffset());
  Box* box = parent_;
  // For a label in an auto-sized HBox inside a fixed-size VBox, the HBox is marked on the way up
  // and the VBox is the one handed to ArrangeLater. The climb ends at the root even if that is
  // auto-sized, as nothing lies above it.
  while (box && box->IsAutoSized() && box->GetParent()) {
    box->arrange_dirty_ = true;
    box = box->GetParent();
  }
  if (!box) {
    window_->NeedUpdate();  // the root's own place changed
    return;
  }
  box->arrange_dirty_ = true;
  window_->ArrangeLater(box);
}

void PlaceHolder::Invalidate() {
  CheckThread("Invalidate");
  if (window_ && IsVisible()) window_->Invalidate(GetPosWithScrollOffset());
}

// Adds up the scroll positions of the boxes above, leaving out the control's own. In a box
// scrolled by 30 inside one scrolled by 10 the offset is 40, so a control laid out at 100 appears
// at 60.
UiPoint PlaceHolder::GetScrollOffsetInScrollBox() const {
  UiPoint off;
  for (Box* p = parent_; p; p = p->GetParent()) {
    UiSize s = p->GetScrollPos();
    off.x += s.cx;
    off.y += s.cy;
  }
  return off;
}

UiRect PlaceHolder::GetPosWithScrollOffset() const {
  UiRect rc = rect_;
  UiPoint off = GetScrollOffsetInScrollBox();
  rc.Offset(-off.x, -off.y);
  return rc;
}

// ---- Control ----

Control::Control() = default;

Control::~Control() {
  if (window_) window_->ReapControl(this);
}

std::wstring Control::GetType() const { return L"Control"; }

namespace {
// Only the exact text "true" counts; "True" and "1" are false.
bool IsTrue(const std::wstring& v) { return v == L"true"; }

// The position in this list is the cursor number, so "hand" is 1. The loop in SetAttribute and the
// range check in SetCursorType rely on there being twelve entries in this order.
const wchar_t* kCursorNames[] = {L"arrow", L"hand", L"ibeam", L"wait", L"cross", L"SizeLTRB",
                                 L"SizeLBRT", L"SizeLR", L"SizeTB", L"SizeAll", L"starting", L"help"};
}  // namespace

// Names are matched exactly, and one that is not listed is ignored without a report. Each
// attribute takes effect at once, so when two set the same thing the later one wins.
void Control::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"class"sv) SetClass(value);
  else if (name == L"name"sv) SetName(value);
  else if (name == L"width"sv) SetFixedWidth(ParseLength(value));
  else if (name == L"height"sv) SetFixedHeight(ParseLength(value));
  else if (name == L"minwidth"sv) SetMinWidth(ParseLength(value));
  else if (name == L"minheight"sv) SetMinHeight(ParseLength(value));
  else if (name == L"maxwidth"sv) SetMaxWidth(ParseLength(value));
  else if (name == L"maxheight"sv) SetMaxHeight(ParseLength(value));
  else if (name == L"margin"sv) SetMargin(ParseRect(value));
  else if (name == L"halign"sv) SetHorAlignType(value == L"center" ? kHorAlignCenter : value == L"right" ? kHorAlignRight : kHorAlignLeft);
  else if (name == L"valign"sv) SetVerAlignType(value == L"center" ? kVerAlignCenter : value == L"bottom" ? kVerAlignBottom : kVerAlignTop);
  else if (name == L"float"sv) SetFloat(IsTrue(value));
  else if (name == L"visible"sv) SetVisible(IsTrue(value));
  else if (name == L"enabled"sv) SetEnabled(IsTrue(value));
  else if (name == L"mouse"sv) SetMouseEnabled(IsTrue(value));
  else if (name == L"keyboard"sv) SetKeyboardEnabled(IsTrue(value));
  else if (name == L"nofocus"sv) SetNoFocus();
  else if (name == L"bkcolor"sv) SetBkColor(value);
  else if (name == L"bordercolor"sv) SetBorderColor(ParseColor(value));
  else if (name == L"bordersize"sv) SetBorderSize(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else if (name == L"borderround"sv) SetBorderRound(ParseSize(value));
  else if (name == L"bkimage"sv) SetBkImage(value);
  else if (name == L"normalimage"sv) SetStateImage(kControlStateNormal, value);
  else if (name == L"hotimage"sv) SetStateImage(kControlStateHot, value);
  else if (name == L"pushedimage"sv) SetStateImage(kControlStatePushed, value);
  else if (name == L"disabledimage"sv) SetStateImage(kControlStateDisabled, value);
  else if (name == L"foreimage"sv) {
    // Clearing an image that was never set must not allocate the extras.
    if (value.empty() && !extras_) return;
    GetExtras().fore_image = value;
    Invalidate();
  }
  else if (name == L"tooltiptext"sv) SetToolTipText(value);
  else if (name == L"dataid"sv) SetDataID(value);
  else if (name == L"alpha"sv) SetAlpha(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else if (name == L"mousewheel"sv) SetWheelEnabled(IsTrue(value));
  else if (name == L"areafocus"sv) area_focusable_ = IsTrue(value);
  else if (name == L"noareafocus"sv) no_area_focus_ = true;
  else if (name == L"fadelooproll"sv) {
    if (IsTrue(value)) StartLoopRoll();
    else if (extras_) extras_->animations.RemoveAnimationPlayer(kAnimationLoopRoll);
  } else if (name == L"cursortype"sv) {
    // An unknown cursor name leaves the present cursor as it was.
    for (int i = 0; i < 12; ++i)
      if (value == kCursorNames[i]) cursor_type_ = i;
  }
}

void Control::SetAttributeList(const std::wstring& list) {
  // name="value" pairs separated by spaces; values may use &quot; for quotes.
  size_t i = 0, n = list.size();
  // Each round takes one pair: width="10" height='20' makes two SetAttribute calls. Either quote
  // mark may enclose a value, and spaces around the equals sign are allowed.
  while (i < n) {
    while (i < n && iswspace(list[i])) ++i;
    size_t eq = list.find(L'=', i);
    // Malformed text ends the parsing here and at the checks below; the pairs before it have
    // already been applied.
    if (eq == std::wstring::npos) break;
    std::wstring name = list.substr(i, eq - i);
    while (!name.empty() && iswspace(name.back())) name.pop_back();
    size_t q = eq + 1;
    while (q < n && iswspace(list[q])) ++q;
    if (q >= n || (list[q] != L'"' && list[q] != L'\'')) break;
    wchar_t quote = list[q];
    size_t end = list.find(quote, q + 1);
    if (end == std::wstring::npos) break;
    std::wstring value = list.substr(q + 1, end - q - 1);
    // Searching again from the start still ends, because the quote put in cannot become part of
    // another &quot;.
    for (size_t p; (p = value.find(L"&quot;")) != std::wstring::npos;) value.replace(p, 6, L"\"");
    SetAttribute(name, value);
    i = end + 1;
  }
}

void Control::SetClass(const std::wstring& classes) {
  std::wstringstream ss(classes);
  std::wstring one;
  // Several class names may be given, separated by white space. They apply from left to right, so
  // a later class overrides an earlier one, and a name without attributes is skipped.
  while (ss >> one) {
    std::wstring attrs = GlobalManager::GetClassAttributes(one);
    if (!attrs.empty()) SetAttributeList(attrs);
  }
}

void Control::SetEnabled(bool enabled) {
  CheckThread("SetEnabled");
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Enabling returns to the normal state whatever the control showed before it was disabled.
  state_ = enabled ? kControlStateNormal : kControlStateDisabled;
  if (!enabled && window_) {
    // A disabled control must not keep receiving the keyboard.
    if (window_->GetFocus() == this) window_->KillFocus();
  }
  Invalidate();
}

void Control::SetState(ControlStateType state) {
  CheckThread("SetState");
  if (state_ == state) return;
  state_ = state;
  Invalidate();
}

bool Control::IsFocused() const { return window_ && window_->GetFocus() == this; }

void Control::SetFocus() {
  if (window_ && !no_focus_) window_->SetFocus(this);
}

void Control::SetAreaFocus() {
  if (!no_area_focus_ && window_) window_->SetAreaFocus(this);
}

void Control::SetCursorType(int kind) {
  if (kind < 0 || kind > 11) return;
  cursor_type_ = kind;
  // The pointer may already rest on the control, so the new cursor is applied now instead of at
  // the next move.
  if (window_ && window_->GetHoverControl() == this) window_->ApplyCursor(this);
}

void Control::StartLoopRoll() {
  // The large size keeps the available space from limiting the natural height.
  UiSize natural = EstimateSize(UiSize{999999, 999999});
  // One round travels twice the natural height: 40 gives 80. A height below 1, which includes the
  // negative stretch mark, counts as 100 and gives 200.
  int64_t distance = natural.cy < 1 ? 2 * 100 : 2 * static_cast<int64_t>(natural.cy);
  auto player = std::make_unique<AnimationPlayer>();
  player->SetStartValue(0);
  player->SetEndValue(distance);
  player->SetSpeedUpRatio(0.0002);
  player->SetSpeedUpfactorA(0.006);
  player->SetSpeedDownRatio(0.3);
  player->SetLoop(true);
  // Capturing this works because the player lives in this control's extras and goes with them.
  // Only the vertical offset is animated; the horizontal one is read back and kept.
  player->SetCallback([this](int64_t v) { SetRenderOffset(UiPoint{GetRenderOffset().x, static_cast<int>(v)}); });
  GetExtras().animations.SetAnimationPlayer(kAnimationLoopRoll, std::move(player))->Start();
}

// Creates the block on first need. Setters given an empty or zero value avoid this call when there
// is no block, which keeps plain controls small.
Control::Extras& Control::GetExtras() {
  if (!extras_) extras_ = std::make_unique<Extras>();
  return *extras_;
}

namespace {
// The getters return references, so the text for an absent value has to outlive the call.
const std::wstring kNoText;
}  // namespace

// With make false the result may be null, meaning that no handler was ever attached; asking to
// look does not allocate.
Control::EventTable* Control::Events(bool make) { return make ? &GetExtras().events : extras_ ? &extras_->events : nullptr; }

Control::EventTable* Control::BubbledEvents(bool make) {
  return make ? &GetExtras().bubbled_events : extras_ ? &extras_->bubbled_events : nullptr;
}

const std::wstring& Control::StateImage(ControlStateType state) const {
  // SetStateImage raises the flag only after the extras exist, so they can be used here without a
  // check.
  return has_state_image_ ? extras_->state_images[state] : kNoText;
}

const std::wstring& Control::GetToolTipText() const { return extras_ ? extras_->tooltip : kNoText; }

void Control::SetToolTipText(const std::wstring& text) {
  if (text.empty() && !extras_) return;
  GetExtras().tooltip = text;
}

const std::wstring& Control::GetDataID() const { return extras_ ? extras_->data_id : kNoText; }

void Control::SetDataID(const std::wstring& id) {
  if (id.empty() && !extras_) return;
  GetExtras().data_id = id;
}

int Control::GetUserDataID() const { return extras_ ? extras_->user_data_id : 0; }

void Control::SetUserDataID(int id) {
  if (id == 0 && !extras_) return;
  GetExtras().user_data_id = id;
}

void Control::SetUserDataBase(std::shared_ptr<void> data) {
  if (!data && !extras_) return;
  GetExtras().user_data = std::move(data);
}

std::shared_ptr<void> Control::GetUserDataBase() const { return extras_ ? extras_->user_data : nullptr; }

void Control::SetRenderOffset(UiPoint offset) {
  // A zero offset on a control without extras is already in effect, so nothing is allocated for
  // it.
  if (offset != UiPoint() || extras_) GetExtras().render_offset = offset;
  Invalidate();
}

UiPoint Control::GetRenderOffset() const { return extras_ ? extras_->render_offset : UiPoint(); }

AnimationManager& Control::GetAnimationManager() { return GetExtras().animations; }

void Control::SetRelativePos(float x, float y) {
  float old_x = 0.0f, old_y = 0.0f;
  // Read through the getter, which reports zeros when there are no extras, so setting 0,0 on a
  // plain control allocates nothing.
  GetRelativePos(&old_x, &old_y);
  if (old_x == x && old_y == y) return;
  Extras& extras = GetExtras();
  extras.rel_x = x;
  extras.rel_y = y;
  Arrange();
}

void Control::GetRelativePos(float* x, float* y) const {
  // Either pointer may be null when only one of the values is wanted.
  if (x) *x = extras_ ? extras_->rel_x : 0.0f;
  if (y) *y = extras_ ? extras_->rel_y : 0.0f;
}

bool Control::HasRelativePos() const { return extras_ && (extras_->rel_x != 0.0f || extras_->rel_y != 0.0f); }

void Control::SetBkColor(const std::wstring& color_name) { SetBkColor(ParseColor(color_name)); }

void Control::SetBkColor(uint32_t argb) {
  CheckThread("SetBkColor");
  if (bk_color_ == argb) return;
  bk_color_ = argb;
  Invalidate();
}

void Control::SetBorderColor(uint32_t argb) {
  if (border_color_ == argb) return;
  border_color_ = argb;
  Invalidate();
}

void Control::SetBorderSize(int size) {
  if (border_size_ == size) return;
  border_size_ = size;
  Invalidate();
}

void Control::SetBkImage(const std::wstring& image) {
  CheckThread("SetBkImage");
  if (bk_image_ == image) {
    // The same path again: its picture may have been rewritten (even within the file system's
    // time stamp's granularity), so it is read anew.
    if (!image.empty()) {
      std::wstring path = ImagePath(image);
      if (path.rfind(L"mem:", 0) != 0) ImageCache::Remove(path);  // a memory image is replaced by its maker
      Invalidate();
    }
    return;
  }
  bk_image_ = image;
  NoteImageSet();  // a file rewritten and shown again under its name is read anew
  // With an auto length the picture decides the size, so the layout has to run again; otherwise a
  // repaint is enough.
  if (fixed_.cx == DUI_LENGTH_AUTO || fixed_.cy == DUI_LENGTH_AUTO) Arrange();
  else Invalidate();
}

void Control::SetStateImage(ControlStateType state, const std::wstring& image) {
  if (image.empty() && !has_state_image_) return;
  Extras& extras = GetExtras();
  if (extras.state_images[state] != image) NoteImageSet();
  extras.state_images[state] = image;
  // Recounted over the stored images, because clearing one must leave the flag set while another
  // state still has a picture.
  has_state_image_ = false;
  for (const std::wstring& one : extras.state_images) has_state_image_ = has_state_image_ || !one.empty();
  Invalidate();
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  // Compared again after the change, so the event goes out only when IsVisible itself gives a
  // different answer.
  bool was = IsVisible();
  PlaceHolder::SetVisible(visible);
  if (!IsVisible() && window_) window_->ReapControl(this);
  // Kept last because a handler may free the control.
  if (was != IsVisible()) HandleMessageTemplate(kEventVisibleChange);
}

void Control::SetInternVisible(bool visible) {
  PlaceHolder::SetInternVisible(visible);
  if (!IsVisible() && window_) window_->ReapControl(this);
}

// Handlers of one type run in the order they were attached.
void Control::AttachEvent(EventType type, const EventCallback& cb) { (*Events(true))[type].push_back(cb); }

void Control::DetachEvent(EventType type) {
  // Removes the handlers of this type together; a single one cannot be picked out.
  if (EventTable* events = Events(false)) events->erase(type);
}

bool Control::HandleMessageTemplate(EventType type, WPARAM wparam, LPARAM lparam, wchar_t key, UiPoint mouse) {
  EventArgs msg;
  msg.Type = type;
  msg.pSender = this;
  msg.wParam = wparam;
  msg.lParam = lparam;
  msg.chKey = key;
  msg.ptMouse = mouse;
  return HandleMessageTemplate(msg);
}

// A handler may free this control (closing its window, removing it from its box): the weak flag
// tells, and nothing of the control is touched afterwards.
bool Control::HandleMessageTemplate(EventArgs& msg) {
  if (!msg.pSender) msg.pSender = this;
  auto alive = GetWeakFlag();
  // Runs the handlers for one type and returns 1 to go on, 0 when a handler stopped the event, or
  // -1 when the control was freed.
  auto run = [&](EventTable* table, int type) -> int {
    if (!table) return 1;
    auto it = table->find(type);
    if (it == table->end()) return 1;
    std::vector<EventCallback> handlers = it->second;  // a handler may attach or detach
    for (auto& h : handlers) {
      bool go_on = h(&msg);
      // Checked before the handler's answer, since once the control is gone its answer no longer
      // matters.
      if (alive.expired()) return -1;
      if (!go_on) return 0;
    }
    return 1;
  };
  // Handlers for all events come first and can keep the event from those attached to its own type.
  int r = run(Events(false), kEventAll);
  if (r == 1) r = run(Events(false), msg.Type);
  if (r != 1) return false;
  // Descendants' events reach the bubbled handlers of the boxes above.
  Box* saved_parent = parent_;
  // The nearest box is asked first, and a handler that returns false ends the event there, before
  // the control's own handling.
  for (Box* p = saved_parent; p; p = p->GetParent()) {
    auto p_alive = p->GetWeakFlag();
    int pr = run(p->BubbledEvents(false), msg.Type);
    if (alive.expired()) return false;
    if (pr == 0) return false;
    // The box itself was freed, so its parent can no longer be read. The climb stops, but the
    // control is still alive and handles the message.
    if (p_alive.expired()) break;
  }
  // The control's built-in handling comes after the attached handlers, so any of them can suppress
  // it by returning false.
  HandleMessage(msg);
  // True means that the event was handled to the end and the control still exists; callers may
  // touch it only then.
  return !alive.expired();
}

void Control::HandleMessage(EventArgs& msg) {
  // A disabled control ignores mouse events here, while focus and other events still pass.
  if (!IsEnabled() && msg.Type > kEventMouseBegin && msg.Type < kEventMouseEnd) return;
  switch (msg.Type) {
    case kEventSetFocus:
      Invalidate();
      break;
    case kEventKillFocus:
      Invalidate();
      break;
    case kEventMouseEnter:
      // Without a hot image the state stays normal, which saves a repaint. A pushed control is not
      // changed either.
      if (IsEnabled() && state_ == kControlStateNormal && !StateImage(kControlStateHot).empty()) SetState(kControlStateHot);
      break;
    case kEventMouseLeave:
      // Only the hot state is undone, so a pushed control keeps its state when the pointer leaves.
      if (IsEnabled() && state_ == kControlStateHot) SetState(kControlStateNormal);
      break;
    default:
      break;
  }
}

Control* Control::FindControl(FindControlProc proc, void* data, uint32_t flags, UiPoint scroll) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  // For a hit test data must point to a UiPoint. The rectangle is shifted by the scroll passed in:
  // a top of 100 with a scroll of 30 is tested at 70.
  if (flags & UIFIND_HITTEST) {
    UiRect rc = rect_;
    rc.Offset(-scroll.x, -scroll.y);
    UiPoint* pt = static_cast<UiPoint*>(data);
    if (!rc.IsPointIn(*pt) || !mouse_enabled_) return nullptr;
  }
  return proc(this, data);
}

UiSize Control::EstimateSize(UiSize available) {
  UiSize size = PlaceHolder::EstimateSize(available);
  if (fixed_.cx == DUI_LENGTH_AUTO || fixed_.cy == DUI_LENGTH_AUTO) {
    // A web address without a source rectangle is never loaded for sizing: it counts as one
    // pixel. With a source rectangle the image is looked up as any other.
    std::wstring path = bk_image_;
    // Takes the path out of a text with modifiers: file='a.png' fade='128' gives a.png. Without a
    // closing quote the rest of the text is taken.
    if (path.rfind(L"file='", 0) == 0) path = path.substr(6, path.find(L'\'', 6) - 6);
    bool has_source = false;
    if (size_t at = bk_image_.find(L"source='"); at != std::wstring::npos) {
      int l = 0, t = 0, r = 0, b = 0;
      // The rectangle counts only when four numbers were read and it has a positive width and
      // height.
      has_source = swscanf(bk_image_.c_str() + at + 8, L"%d,%d,%d,%d", &l, &t, &r, &b) == 4 && (r > l && b > t);
    }
    bool web = !has_source && path.size() >= 4 && wcsncasecmp(path.c_str(), L"http", 4) == 0;
    UiSize img{web ? 1 : 0, web ? 1 : 0};
    if (!web && !bk_image_.empty()) {
      // The whole picture's size is used, even when a source rectangle selects a part of it. An
      // image that cannot be loaded leaves 0 by 0.
      if (auto image = LoadImage(bk_image_)) img = {image->GetWidth(), image->GetHeight()};
    }
    // Only the auto directions take the image's size; a fixed or stretched one keeps what
    // PlaceHolder returned.
    if (fixed_.cx == DUI_LENGTH_AUTO) size.cx = img.cx;
    if (fixed_.cy == DUI_LENGTH_AUTO) size.cy = img.cy;
  }
  return ClampSize(size);
}

namespace {

// The cache's key of an image's file: a "mem:" name as it stands, else the full path for the
// window's resource folder (kept between paints).
const std::wstring& ImageKey(const Window* window, const std::wstring& file) {
  static const std::wstring kNone;
  // May return a reference to the argument itself, so file has to outlive the use of the key.
  if (file.empty() || file.rfind(L"mem:", 0) == 0) return file;
  return KeptResFullPath(window ? window->GetWindowResourcePath() : kNone, file);
}

}  // namespace

std::wstring Control::ImagePath(const std::wstring& image_attr) const {
  return ImageKey(window_, ParseImageAttr(image_attr).file);
}

std::shared_ptr<ImageInfo> Control::LoadImage(const std::wstring& image_attr) {
  const std::wstring& key = ImageKey(window_, ParseImageAttr(image_attr).file);
  return key.empty() ? nullptr : ImageCache::GetImage(key);
}

bool Control::DrawImage(RenderContext* render, const std::wstring& image_attr, const UiRect& rc_in, int fade) {
  if (image_attr.empty()) return false;
  // The text is parsed once and its path kept: a paint builds no text for an image.
  const ImageAttr& attr = ParseImageAttr(image_attr);
  const std::wstring& key = ImageKey(window_, attr.file);
  auto image = key.empty() ? nullptr : ImageCache::GetImage(key);
  if (!image) return false;
  // An empty rectangle means the control's whole area.
  UiRect rc = rc_in.IsEmpty() ? rect_ : rc_in;
  UiRect source(0, 0, image->GetWidth(), image->GetHeight());
  UiRect dest = rc;
  // A negative fade means none was given. A fade in the image text, applied further down, takes
  // the place of this value.
  int alpha = fade >= 0 ? fade : 255;
  // Modifiers of the image text: source='..' dest='..' (relative to the rect) fade='..'.
  if (attr.has_source) source = attr.source;
  // For a rectangle starting at 10,20 a dest of 0,0,16,16 becomes 10,20,26,36.
  if (attr.has_dest)
    dest = UiRect(rc.left + attr.dest.left, rc.top + attr.dest.top, rc.left + attr.dest.right, rc.top + attr.dest.bottom);
  if (attr.fade >= 0) alpha = attr.fade;
  // Only the background image runs through its frames, recognised by its text; other pictures show
  // frame 0.
  size_t frame = image->GetFrameCount() > 1 && image_attr == bk_image_ ? BkImageFrame(image) : 0;
  // The image's alpha is scaled by the control's: 128 with 128 gives 16384 / 255, which is 64.
  render->DrawImage(*image, source, dest, static_cast<uint8_t>(std::clamp(alpha * alpha_ / 255, 0, 255)), frame);
  return true;
}

void Control::Paint(RenderContext* render, const UiRect& paint_rect) {
  UiRect inter;
  // Nothing is painted, and no clip is pushed, when the control lies outside the area being
  // repainted.
  if (!inter.Intersect(paint_rect, rect_)) return;
  const UiPoint render_offset = GetRenderOffset();
  bool offset = render_offset.x != 0 || render_offset.y != 0;
  UiPoint saved;
  if (offset) {
    saved = render->GetWindowOrg();
    // The call is given the full new origin, not a difference, which is why the same call with the
    // saved value restores it at the end.
    render->OffsetWindowOrg(UiPoint{saved.x + render_offset.x, saved.y + render_offset.y});
  }
  // Each push has its pop below; a step that returned early in between would leave the clip on for
  // the controls painted next.
  render->PushClip(rect_);
  if (border_round_.cx > 0) render->PushRoundClip(rect_, border_round_.cx, border_round_.cy);
  PaintBkColor(render);
  PaintBkImage(render);
  PaintStatusImage(render);
  PaintText(render);
  // The rounded clip goes before the border is drawn, so it does not cut into the border line.
  if (border_round_.cx > 0) render->PopClip();
  PaintBorder(render);
  render->PopClip();
  if (offset) render->OffsetWindowOrg(saved);
}

bool Control::DrawsAlikeWhenMoved() const {
  // Only a plain Control qualifies: a derived class may paint in ways this code cannot know, so
  // the exact type is compared.
  return typeid(*this) == typeid(Control) && GetRenderOffset() == UiPoint();
}

void Control::PaintBkColor(RenderContext* render) {
  // The top byte is the alpha, so a colour such as 0x00FFFFFF paints nothing.
  if ((bk_color_ >> 24) == 0) return;
  if (window_ && window_->LeavesBackgroundOut(this)) return;
  if (border_round_.cx > 0) render->FillRoundRect(rect_, border_round_.cx, border_round_.cy, bk_color_);
  else render->FillRect(rect_, bk_color_);
}

void Control::PaintBkImage(RenderContext* render) { DrawImage(render, bk_image_); }

void Control::PaintStatusImage(RenderContext* render) {
  if (has_state_image_) {
    // A state without its own picture shows the normal one. If that is empty too, DrawImage
    // returns without drawing.
    const std::wstring& img = StateImage(state_).empty() ? StateImage(kControlStateNormal) : StateImage(state_);
    DrawImage(render, img);
  }
  // Drawn after the state image and so on top of it, whatever the state.
  if (extras_ && !extras_->fore_image.empty()) DrawImage(render, extras_->fore_image);
}

void Control::PaintBorder(RenderContext* render) {
  if (border_size_ <= 0 || (border_color_ >> 24) == 0) return;
  if (border_round_.cx > 0) render->DrawRoundRect(rect_, border_round_.cx, border_round_.cy, border_size_, border_color_);
  else render->DrawRect(rect_, border_size_, border_color_);
}

}  // namespace ui
