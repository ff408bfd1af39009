/*
 * Pop-up menus are windows whose list holds the entries, and a sub-menu is a further window that
 * borrows the child entries of the entry it belongs to. Hovering or activating such an entry
 * creates the window, InitWindow moves the children into its list, and WM_DESTROY moves them back
 * for the next opening. Entry and sub-menu point at each other, so whichever goes first has to
 * break the link; a weak flag tells the window whether its entry still exists. Choosing an entry
 * without children closes its menu and the menus above it.
 */
#include "nim_comp/menu.h"

#include <algorithm>

#include "native_window.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "ui/box.h"

namespace nim_comp {

using ui::Box;
using ui::Control;
using ui::EventArgs;
using ui::ListBox;
using ui::UiRect;
using ui::UiSize;

namespace {

// Searches depth first in child order, so a list nested in the first child wins over one that is
// itself the second child.
ListBox* FirstList(Control* c) {
  if (auto* l = dynamic_cast<ListBox*>(c)) return l;
  if (auto* b = dynamic_cast<Box*>(c))
    for (int i = 0; i < b->GetCount(); ++i)
      if (ListBox* l = FirstList(b->GetItemAt(static_cast<size_t>(i)))) return l;
  return nullptr;
}

}  // namespace

// ---- CMenuElementUI ----

CMenuElementUI::CMenuElementUI() = default;

// Both links are cut before Close, so the closing window no longer reaches into this
// half-destroyed entry. Entries lent to that window stay in its list, and the loop below deletes
// those still held here.
CMenuElementUI::~CMenuElementUI() {
  if (sub_menu_) {
    CMenuWnd* m = sub_menu_;
    sub_menu_ = nullptr;
    m->owner_element_ = nullptr;
    m->Close(0);
  }
  for (CMenuElementUI* item : sub_items_) delete item;
}

bool CMenuElementUI::Add(Control* control) {
  if (auto* item = dynamic_cast<CMenuElementUI*>(control)) return AddSubMenuItem(item);
  return ListContainerElement::Add(control);
}

bool CMenuElementUI::AddSubMenuItem(CMenuElementUI* item) {
  // While the sub-menu is open its list holds the entries, and closing overwrites sub_items_, so
  // an item added now would be lost. On false the item stays with the caller.
  if (!item || sub_menu_) return false;
  sub_items_.push_back(item);
  return true;
}

CMenuElementUI* CMenuElementUI::GetSubMenuItemAt(size_t index) const {
  return index < sub_items_.size() ? sub_items_[index] : nullptr;
}

void CMenuElementUI::HandleMessage(EventArgs& msg) {
  if (msg.Type == ui::kEventMouseEnter && IsEnabled()) {
    // Another entry's open sub-menu closes; this entry's opens.
    if (ListBox* list = dynamic_cast<ListBox*>(GetParent())) {
      for (int i = 0; i < list->GetCount(); ++i) {
        auto* other = dynamic_cast<CMenuElementUI*>(list->GetItemAt(static_cast<size_t>(i)));
        if (other && other != this && other->sub_menu_) other->sub_menu_->Close(0);
      }
    }
    if (!sub_items_.empty()) OpenSubMenu();
  }
  ListContainerElement::HandleMessage(msg);
}

void CMenuElementUI::Activate() {
  if (!IsEnabled()) return;
  // An open sub-menu has emptied sub_items_, so sub_menu_ is tested too; otherwise activating the
  // entry would count as a choice and close the menus.
  if (!sub_items_.empty() || sub_menu_) {
    OpenSubMenu();
    return;
  }
  auto alive = GetWeakFlag();
  auto* menu = dynamic_cast<CMenuWnd*>(GetWindow());
  // Taken before the event handlers run, since one of them may destroy the menu and leave the raw
  // pointer dangling.
  std::weak_ptr<nbase::WeakFlag> menu_alive = menu ? menu->GetWeakFlag() : std::weak_ptr<nbase::WeakFlag>();
  ListContainerElement::Activate();  // select event, click event
  // A choice closes the menu and the menus it belongs to.
  if (menu && !menu_alive.expired()) menu->CloseMenuChain();
}

void CMenuElementUI::OpenSubMenu() {
  auto* menu = dynamic_cast<CMenuWnd*>(GetWindow());
  if (sub_menu_ || !menu || sub_items_.empty()) return;
  UiRect at = GetPosWithScrollOffset();
  UiRect win = menu->GetPos();
  // Entry positions are relative to the window: with the menu at left 100 and the entry's right
  // edge at 150, the sub-menu starts at screen x 250.
  POINT pt{win.left + at.right, win.top + at.top};
  auto* sub = new CMenuWnd(menu->GetHWND());
  // Linked before Init, which resets the link to null when creation fails; the check before Show
  // relies on that.
  sub_menu_ = sub;
  sub->Init(menu->xml_, menu->skin_folder_, pt, CMenuWnd::RIGHT_BOTTOM, true, this);
  if (sub_menu_ == sub) sub->Show();
}

// ---- CMenuWnd ----

CMenuWnd::CMenuWnd(HWND parent) : parent_(parent) {}

std::wstring CMenuWnd::GetWindowId() const {
  return std::wstring(kClassName) + L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(this));
}

Control* CMenuWnd::CreateControl(const std::wstring& class_name) {
  if (class_name == L"MenuElement") return new CMenuElementUI();
  return nullptr;
}

void CMenuWnd::Init(const std::wstring& xml, const std::wstring& skin_folder, POINT point, PopupPosType pos,
                    bool no_focus, CMenuElementUI* owner) {
  xml_ = xml;
  skin_folder_ = skin_folder;
  point_ = point;
  pos_ = pos;
  no_focus_ = no_focus;
  owner_element_ = owner;
  if (owner) owner_alive_ = owner->GetWeakFlag();
  if (!Create(parent_, L"", WS_POPUP, WS_EX_TOOLWINDOW, true, UiRect(point.x, point.y, point.x + 1, point.y + 1))) {
    if (owner_element_ && !owner_alive_.expired()) owner_element_->sub_menu_ = nullptr;
    // The caller goes on with the object (it finds no entries and shows nothing): it goes once the
    // caller is done, as a menu that closed (its closed callback runs).
    nbase::ThreadManager::PostTask([this] {
      // Moved out first because the callback is a member and must outlive the deletion.
      std::function<void()> closed = std::move(closed_);
      delete this;
      if (closed) closed();
    });
    return;
  }
  // Listed with the program's other windows while it lives: found by class, and closed with them.
  // A menu opened while the program exits is still shown (registration is refused then).
  registered_ = WindowsManager::GetInstance()->RegisterWindow(kClassName, GetWindowId(), this);
}

void CMenuWnd::InitWindow() {
  list_ = FirstList(GetRoot());
  if (!list_) return;
  // Keys move the highlight; Enter or a click chooses.
  list_->SetMenuKeys(true);
  if (owner_element_ && !owner_alive_.expired()) {
    // A sub-menu: the same looks, with the owner entry's entries.
    list_->RemoveAll();
    // The entries change hands here: clearing sub_items_ afterwards leaves the list as their one
    // holder, so they aren't deleted twice.
    for (CMenuElementUI* item : owner_element_->sub_items_) list_->Add(item);
    owner_element_->sub_items_.clear();
  }
  Place();
}

void CMenuWnd::ResizeMenu() { Place(); }

// The window takes the size its entries want, no taller than the work area, and stays inside it.
void CMenuWnd::Place() {
  Box* root = GetRoot();
  if (!root) return;
  UiRect work = ui::Backend() ? ui::Backend()->GetWorkArea() : UiRect(0, 0, 1920, 1080);
  // Lifts the cap a previous call may have set, so the estimate sees the list's full height.
  if (list_) list_->SetMaxHeight(9999999);
  UiSize want = root->EstimateSize(UiSize{work.GetWidth(), work.GetHeight()});
  if (want.cx <= 0) want.cx = GetInitSize().cx > 0 ? GetInitSize().cx : 160;
  if (want.cy <= 0) want.cy = GetInitSize().cy > 0 ? GetInitSize().cy : 30;
  want.cx += root->GetMargin().left + root->GetMargin().right;
  want.cy += root->GetMargin().top + root->GetMargin().bottom;
  if (want.cy > work.GetHeight()) {
    int extra = want.cy - work.GetHeight();
    want.cy = work.GetHeight();
    if (list_) {
      // The list gives up the whole excess: a wanted 1200 in a work area of 1000 shrinks a 1150
      // list to 950. A list not yet laid out has no height to reduce and gets the work area's.
      list_->SetMaxHeight(std::max(1, list_->GetPos().GetHeight() > 0 ? list_->GetPos().GetHeight() - extra
                                                                         : work.GetHeight()));
      if (!list_->GetVerticalScrollBar()) list_->EnableScrollBar(true);
    }
  }
  int x = point_.x, y = point_.y;
  if (pos_ == LEFT_BOTTOM || pos_ == LEFT_TOP) x -= want.cx;
  if (pos_ == RIGHT_TOP || pos_ == LEFT_TOP) y -= want.cy;
  // A sub-menu that doesn't fit flips to the other side of its entry: at x 1900, width 200, owner
  // width 150 and right limit 1920, it moves to 1550 and ends at 1750, the entry's left edge.
  // Other menus are pushed back to the limit.
  if (x + want.cx > work.right) x = (owner_element_ ? point_.x - want.cx - GetOwnerWidth() : work.right - want.cx);
  // Checked after the right side, so a menu wider than the work area keeps its left edge visible.
  if (x < work.left) x = work.left;
  if (y + want.cy > work.bottom) y = std::max(work.top, work.bottom - want.cy);
  if (y < work.top) y = work.top;
  SetPos(UiRect(x, y, x + want.cx, y + want.cy), false, SWP_NOZORDER);
}

int CMenuWnd::GetOwnerWidth() const {
  return owner_element_ && !owner_alive_.expired() ? owner_element_->GetPos().GetWidth() : 0;
}

void CMenuWnd::Show() {
  if (!GetHWND()) return;
  ShowWindow(true, !no_focus_);
  SetPopup(true);
  if (!no_focus_ && list_) list_->SetFocus();
}

void CMenuWnd::CloseMenuChain() {
  for (Window* w = this; w;) {
    auto* menu = dynamic_cast<CMenuWnd*>(w);
    if (!menu) break;
    // Read before Close, after which the menu may be gone. The walk ends at the first owner that
    // isn't a menu.
    HWND owner = menu->GetOwner();
    menu->Close(0);
    w = owner ? ui::WindowFromHandle(owner) : nullptr;
  }
}

LRESULT CMenuWnd::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_KEYDOWN && wparam == VK_ESCAPE) {
    Close(0);
    return 0;
  }
  if (msg == WM_DESTROY) {
    if (registered_) WindowsManager::GetInstance()->UnRegisterWindow(kClassName, GetWindowId(), this);
    registered_ = false;
    // Sub-menus go with their menu; a sub-menu's entries go back to the entry that owns them.
    if (list_) {
      for (int i = 0; i < list_->GetCount(); ++i) {
        auto* item = dynamic_cast<CMenuElementUI*>(list_->GetItemAt(static_cast<size_t>(i)));
        if (item && item->sub_menu_) item->sub_menu_->Close(0);
      }
      if (owner_element_ && !owner_alive_.expired()) {
        list_->SetSelectNextOnRemove(false);
        // With automatic destruction off, RemoveAt detaches an entry without deleting it, so it
        // can be handed back alive.
        list_->SetAutoDestroyChild(false);
        std::vector<CMenuElementUI*> items;
        while (list_->GetCount() > 0) {
          auto* item = dynamic_cast<CMenuElementUI*>(list_->GetItemAt(0));
          list_->RemoveAt(0);
          if (item) {
            // Detaches the entry from the dying window, and the next line drops its highlight so
            // it doesn't reappear selected.
            item->SetWindow(nullptr, nullptr, false);
            item->Selected(false, false);
            items.push_back(item);
          }
        }
        owner_element_->sub_items_ = items;
        owner_element_->sub_menu_ = nullptr;
        list_->SetAutoDestroyChild(true);
      }
    }
  }
  return WindowImplBase::HandleMessage(msg, wparam, lparam);
}

void CMenuWnd::OnFinalMessage(HWND hwnd) {
  // Covers a sub-menu without a list, which WM_DESTROY leaves linked. The comparison spares a
  // newer sub-menu the entry may have opened since.
  if (owner_element_ && !owner_alive_.expired() && owner_element_->sub_menu_ == this) owner_element_->sub_menu_ = nullptr;
  // Held in a local because the base call frees this object; the callback then runs without
  // touching members.
  std::function<void()> closed = std::move(closed_);
  WindowImplBase::OnFinalMessage(hwnd);  // frees this
  if (closed) closed();
}

}  // namespace nim_comp
