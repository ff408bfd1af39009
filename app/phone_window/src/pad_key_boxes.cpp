// The key boxes of one phone window: drag boxes over the video view built from the process-wide
// layout, each with its hot-key boxes, kept in step with their records.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "controls/drag_box.h"
#include "controls/hot_key.h"
#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_key_mapping.h"
#include "phone_window/pad_log.h"
#include "ui/builder.h"
#include "ui/timer_manager.h"
#include "ui/window.h"

namespace {

const wchar_t* const kCrossKeys[4] = {L"hotkey_left", L"hotkey_up", L"hotkey_right", L"hotkey_down"};

uint16_t* CrossKey(TKEYCROSS& c, int i) {
  uint16_t* keys[4] = {&c.VKEY_LEFT, &c.VKEY_TOP, &c.VKEY_RIGHT, &c.VKEY_BOTTOM};
  return keys[i];
}

// A record's place: (0, 0) is a record that has none yet (the box's default place, the view's
// centre); 0 on one axis alone is the view's left or top edge, where the box was dropped.
bool HasPlace(float x, float y) { return x != 0 || y != 0; }

// The box's centre as a share of the view and its size, as the key lookup reads them.
void StorePlace(ui::Control* box, float* x, float* y, int32_t* w, int32_t* h) {
  const ui::UiRect rc = box->GetPos();
  if (box->GetParent() && !rc.IsEmpty()) {
    ui::drag_geometry::RelativeCenter(rc, box->GetParent()->GetPos(), x, y);
    *w = rc.GetWidth();
    *h = rc.GetHeight();
  } else {
    // Not laid out yet: the box's default place (the view's centre) at its layout size.
    box->GetRelativePos(x, y);
    *w = box->GetFixedWidth();
    *h = box->GetFixedHeight();
  }
}

}  // namespace

PadKeyMapping::PadKeyMapping(IKeyBoxHost& host, KeyMappingLayout& layout)
    : host_(host), layout_(layout), mapper_(*this, layout) {
  duplicateNotice_ = [](HWND owner, const std::wstring& name, std::function<void()> done) {
    wchar_t text[128];
    std::swprintf(text, 128, L"快捷键【%ls】已经存在！", name.c_str());
    nim_comp::ShowMsgBox(owner, [done](int) { done(); }, text, false, L"系统提示", false, L"确定", false, L"", false);
  };
  imeNotice_ = [](HWND owner, std::function<void(int)> done) {
    nim_comp::ShowMsgBox(owner, done, L"开启键位会禁用输入法, 如果需要输入中文, 关闭键位即可！", false, L"提示", false,
                         L"朕知道了", false, L"", false, true);
  };
}

// The window lifts a held touch with Release() while its view is there; here only the slide ends.
PadKeyMapping::~PadKeyMapping() { slideFlag_.reset(); }

bool PadKeyMapping::HotKeyFocused() const {
  ui::DuiVideoViewEx* view = host_.KeyBoxView();
  if (!view || !view->GetWindow()) return false;
  return dynamic_cast<ui::HotKey*>(view->GetWindow()->GetFocus()) != nullptr;
}

// ---- IKeyMapHost over the view ----

ui::UiRect PadKeyMapping::KeyMapVideoRect() {
  ui::DuiVideoViewEx* view = host_.KeyBoxView();
  return view ? view->GetPos() : ui::UiRect();
}

void PadKeyMapping::KeyMapMouse(int type, ui::UiPoint pt) {
  ui::DuiVideoViewEx* view = host_.KeyBoxView();
  if (!view) return;
  static const ui::EventType kTypes[3] = {ui::kEventMouseButtonDown, ui::kEventMouseButtonUp, ui::kEventMouseMove};
  ui::EventArgs e;
  e.Type = kTypes[type];
  e.pSender = view;
  e.ptMouse = pt;
  e.wParam = type == 0 ? 1 : 0;
  e.lParam = static_cast<LPARAM>((static_cast<uint32_t>(pt.y) << 16) | (static_cast<uint32_t>(pt.x) & 0xFFFF));
  e.synthetic = true;
  view->HandleMessageTemplate(e);
}

void PadKeyMapping::KeyMapLockMouse(bool locked) {
  if (ui::DuiVideoViewEx* view = host_.KeyBoxView()) view->SetMouseLocked(locked);
}

namespace {
int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void PadKeyMapping::KeyMapStartSlide() {
  slideFlag_ = std::make_shared<nbase::WeakFlag>();
  const int64_t start = NowUs();
  ArmSlideStep(start, 1, start);
}

// Each step arms the next, at its time on the slide's rhythm: a step the UI thread ran late does not
// push the ones after it (a repeated timer would take its period from the late run).
void PadKeyMapping::ArmSlideStep(int64_t startUs, int step, int64_t lastUs) {
  const int64_t wait = key_map::slide_step_due(startUs, step, lastUs) - NowUs();
  std::weak_ptr<nbase::WeakFlag> alive = alive_;
  std::weak_ptr<nbase::WeakFlag> slide = slideFlag_;
  ui::TimerManager::GetInstance()->AddCancelableTimer(
      slideFlag_,
      [this, alive, slide, startUs, step] {
        if (!alive.lock()) return;
        const int64_t ran = NowUs();
        mapper_.OnSlideStep();
        // Not when the step ended this slide or started another.
        if (step < key_map::kSlideSteps && !slide.expired() && alive.lock()) ArmSlideStep(startUs, step + 1, ran);
      },
      static_cast<uint32_t>(std::max<int64_t>((wait + 500) / 1000, 0)), 1);
}

void PadKeyMapping::KeyMapCancelSlide() { slideFlag_.reset(); }

// ---- tool bar ----

void PadKeyMapping::ShowBoxesForAdd() {
  host_.KeyBoxSelectShow();
  // "清空" took the boxes away while the show switch stayed on: the boxes come back with the new
  // one, so that hiding them takes them all away again.
  if (!shown_) ShowBoxes(true);
}

void PadKeyMapping::AddCross() {
  ShowBoxesForAdd();
  ui::DuiVideoViewEx* view = host_.KeyBoxView();
  if (view && view->FindSubControl(kCrossName)) {
    // The cross on screen stays with its place, size and keys, and so does its record.
    layout_.cross.VALID = true;
    return;
  }
  if (layout_.cross.VALID) {
    // Another window placed the cross after this one built its boxes: the shared record is the
    // cross, so this window's box is built from it and nothing of it is reset.
    AddKeyCross(layout_.cross);
    return;
  }
  TKEYCROSS record;
  record.VALID = true;
  // The cross was removed (or never placed): the new one starts from the default keys, and its
  // record takes its place and size once the box is made. A default key that a key-press box has
  // (given while there was no cross) stays that box's: the direction starts without a key.
  for (int i = 0; i < 4; ++i) {
    uint16_t* key = CrossKey(record, i);
    for (const TKEYPOS& entry : layout_.keys) {
      if (entry.VKEY == *key) *key = 0;
    }
  }
  layout_.cross = record;
  AddKeyCross(record);
}

void PadKeyMapping::AddKey() {
  if (layout_.keys.size() >= static_cast<size_t>(kMaxKeyPositions)) return;
  ShowBoxesForAdd();
  TKEYPOS record;
  // Never an ID in use, nor one of a removed entry whose box another window may still show.
  record.ID = key_map::next_key_id(layout_);
  layout_.keys.push_back(record);
  AddKeyPress(record);
}

void PadKeyMapping::Clear() {
  mapper_.ReleaseHeld();
  if (shown_) {
    RemoveKeyBoxes();
    shown_ = false;
  }
  layout_.cross.VALID = false;
  layout_.removedId = key_map::next_key_id(layout_) - 1;
  layout_.keys.clear();
}

bool PadKeyMapping::Save() { return save_key_mapping(ConfigManager::GetInstance().settingsProfile(), layout_); }

void PadKeyMapping::SetEnabled(bool on) {
  CProfile& ini = ConfigManager::GetInstance().settingsProfile();
  layout_.enabled = on;
  ini.WriteInt("CONFIG", "ENABLE_KEYPOSITION", on ? 1 : 0);
  if (!on) {
    mapper_.ReleaseHeld();
    host_.KeyBoxEnableIme(true);
    return;
  }
  host_.KeyBoxEnableIme(false);
  if (ini.GetInt("CONFIG", "NOPROMPT_DISABLE_IME", 0) != 0 || !imeNotice_) return;
  std::weak_ptr<nbase::WeakFlag> alive = alive_;
  imeNotice_(host_.KeyBoxOwner(), [alive](int answer) {
    if (!alive.lock()) return;
    const int both = nim_comp::MB_YES | nim_comp::MB_NO_PROMPT;
    if ((answer & both) == both) ConfigManager::GetInstance().settingsProfile().WriteInt("CONFIG", "NOPROMPT_DISABLE_IME", 1);
  });
}

void PadKeyMapping::OnShowBoxesToggled(bool show) {
  ShowBoxes(show);
  if (layout_.showBoxes == show) return;
  layout_.showBoxes = show;
  ConfigManager::GetInstance().settingsProfile().WriteInt("CONFIG", "SHOW_KEYPOSITION", show ? 1 : 0);
}

void PadKeyMapping::ShowBoxes(bool show) {
  if (show == shown_) return;
  shown_ = show;
  if (!show) {
    RemoveKeyBoxes();
    return;
  }
  AddKeyCross(layout_.cross);
  // Copies: a box's handlers may change the list while it is built.
  const std::vector<TKEYPOS> keys = layout_.keys;
  for (const TKEYPOS& key : keys) AddKeyPress(key);
}

void PadKeyMapping::RemoveKeyBoxes() {
  ui::DuiVideoViewEx* view = host_.KeyBoxView();
  if (!view) return;
  if (ui::Control* cross = view->FindSubControl(kCrossName)) {
    // The cross goes: a touch its keys hold is lifted first.
    if (mapper_.crossActive()) mapper_.ReleaseHeld();
    view->Remove(cross);
  }
  for (auto it = layout_.keys.rbegin(); it != layout_.keys.rend(); ++it) {
    if (ui::Control* box = view->FindSubControl(L"dragbox_" + std::to_wstring(it->ID))) view->Remove(box);
  }
  // Boxes whose entries another window removed (its close button or "清空") go with them.
  std::vector<ui::Control*> stale;
  for (int i = 0; i < view->GetCount(); ++i) {
    ui::Control* item = view->GetItemAt(static_cast<size_t>(i));
    if (dynamic_cast<ui::DragBox*>(item) && item->GetName().rfind(L"dragbox_", 0) == 0) stale.push_back(item);
  }
  for (ui::Control* box : stale) view->Remove(box);
}

// ---- boxes ----

ui::DragBox* PadKeyMapping::MakeBox(const wchar_t* layout, const std::wstring& name) {
  ui::DuiVideoViewEx* view = host_.KeyBoxView();
  if (!view) return nullptr;
  auto* box = dynamic_cast<ui::DragBox*>(ui::Builder().Create(layout));
  if (!box) {
    pad_log::Line("key mapping: layout %ls did not make a drag box", layout);
    return nullptr;
  }
  box->SetName(name);
  return box;
}

TKEYPOS* PadKeyMapping::FindEntry(int32_t id) {
  for (auto it = layout_.keys.rbegin(); it != layout_.keys.rend(); ++it) {
    if (it->ID == id) return &*it;
  }
  return nullptr;
}

bool PadKeyMapping::AcceptKey(ui::Control* control, uint16_t word) {
  auto* hotkey = dynamic_cast<ui::HotKey*>(control);
  if (!hotkey || word == 0 || !key_map::is_key_assigned(layout_, word)) return true;
  const std::wstring name = ui::HotKey::GetHotKeyName(static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8));
  std::weak_ptr<nbase::WeakFlag> boxAlive = hotkey->GetWeakFlag();
  if (duplicateNotice_) {
    duplicateNotice_(host_.KeyBoxOwner(), name, [hotkey, boxAlive] {
      if (boxAlive.lock()) hotkey->ResetHotKey();
    });
  }
  return false;
}

void PadKeyMapping::AddKeyCross(const TKEYCROSS& record) {
  ui::DuiVideoViewEx* view = host_.KeyBoxView();
  if (!view || !record.VALID || view->FindSubControl(kCrossName)) return;
  ui::DragBox* box = MakeBox(L"testApp2/keycross_item.xml", kCrossName);
  if (!box) return;
  if (HasPlace(record.X, record.Y)) box->SetRelativePos(record.X, record.Y);
  if (record.WIDTH != 0 && record.HEIGHT != 0) {
    box->SetFixedWidth(record.WIDTH);
    box->SetFixedHeight(record.HEIGHT);
  }
  box->AttachEvent(ui::kEventDragBoxChanged, [this, box](ui::EventArgs*) {
    StorePlace(box, &layout_.cross.X, &layout_.cross.Y, &layout_.cross.WIDTH, &layout_.cross.HEIGHT);
    return true;
  });
  view->Add(box);
  // The record takes the box's place and size at once: the key lookup needs them before the user
  // first moves the box.
  if (!HasPlace(record.X, record.Y) || record.WIDTH == 0 || record.HEIGHT == 0) {
    StorePlace(box, &layout_.cross.X, &layout_.cross.Y, &layout_.cross.WIDTH, &layout_.cross.HEIGHT);
  }
  for (int i = 0; i < 4; ++i) {
    auto* hotkey = dynamic_cast<ui::HotKey*>(box->FindSubControl(kCrossKeys[i]));
    if (!hotkey) continue;
    hotkey->AttachHotKeyChanged([this, hotkey, i](ui::EventArgs*) {
      const uint16_t word = hotkey->GetHotKey();
      if (AcceptKey(hotkey, word)) *CrossKey(layout_.cross, i) = word;
      return true;
    });
    hotkey->SetHotKey(*CrossKey(const_cast<TKEYCROSS&>(record), i));
  }
  if (auto* close = dynamic_cast<ui::Button*>(box->FindSubControl(L"btn_clear_keycross"))) {
    close->AttachClick([this, box](ui::EventArgs*) {
      if (mapper_.crossActive()) mapper_.ReleaseHeld();
      layout_.cross.VALID = false;
      if (ui::DuiVideoViewEx* v = host_.KeyBoxView()) v->Remove(box);
      return false;
    });
  }
}

void PadKeyMapping::AddKeyPress(const TKEYPOS& record) {
  ui::DuiVideoViewEx* view = host_.KeyBoxView();
  const std::wstring name = L"dragbox_" + std::to_wstring(record.ID);
  if (!view || view->FindSubControl(name)) return;
  ui::DragBox* box = MakeBox(L"testApp2/keyskill_item.xml", name);
  if (!box) return;
  box->SetDataID(std::to_wstring(record.ID));
  if (HasPlace(record.X, record.Y)) box->SetRelativePos(record.X, record.Y);
  if (record.WIDTH != 0 && record.HEIGHT != 0) {
    box->SetFixedWidth(record.WIDTH);
    box->SetFixedHeight(record.HEIGHT);
  }
  const int32_t id = record.ID;
  box->AttachEvent(ui::kEventDragBoxChanged, [this, box, id](ui::EventArgs*) {
    if (TKEYPOS* e = FindEntry(id)) StorePlace(box, &e->X, &e->Y, &e->WIDTH, &e->HEIGHT);
    return true;
  });
  view->Add(box);
  if (!HasPlace(record.X, record.Y) || record.WIDTH == 0 || record.HEIGHT == 0) {
    if (TKEYPOS* e = FindEntry(id)) StorePlace(box, &e->X, &e->Y, &e->WIDTH, &e->HEIGHT);
  }
  if (auto* hotkey = dynamic_cast<ui::HotKey*>(box->FindSubControl(L"btn_keyskill"))) {
    hotkey->AttachHotKeyChanged([this, hotkey, id](ui::EventArgs*) {
      const uint16_t word = hotkey->GetHotKey();
      if (!AcceptKey(hotkey, word)) return true;
      if (TKEYPOS* e = FindEntry(id)) e->VKEY = word;
      return true;
    });
    hotkey->SetHotKey(record.VKEY);
  }
  if (auto* close = dynamic_cast<ui::Button*>(box->FindSubControl(L"btn_clear_keyskill"))) {
    close->AttachClick([this, box, id](ui::EventArgs*) {
      // A touch this entry holds is lifted with it.
      for (size_t i = 0; i < layout_.keys.size() && i < 32; ++i) {
        if (layout_.keys[i].ID == id && (mapper_.held().entries >> i & 1u)) mapper_.ReleaseHeld();
      }
      if (ui::DuiVideoViewEx* v = host_.KeyBoxView()) v->Remove(box);
      for (auto it = layout_.keys.rbegin(); it != layout_.keys.rend(); ++it) {
        if (it->ID == id) {
          auto gone = std::next(it).base();
          // The keys held of the entries after it move up with them: their releases still lift.
          mapper_.EntryRemoved(static_cast<size_t>(gone - layout_.keys.begin()));
          layout_.removedId = std::max(layout_.removedId, id);
          layout_.keys.erase(gone);
          break;
        }
      }
      return false;
    });
  }
}
