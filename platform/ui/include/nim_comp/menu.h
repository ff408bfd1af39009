#pragma once
// Pop-up menus built from menu layout files: a list (usually of class "menu") of entries
// ("MenuElement"). A menu opens at a screen point, extends right and down from it (flipped to stay
// in the work area), is never taller than the work area (its list then scrolls), and closes when an
// entry is chosen, Escape is pressed, a press lands elsewhere or the program loses the pointer.
// Entries are chosen by a click or by Enter on the highlighted entry; Up, Down, Home and End only
// move the highlight (the entry's hot state, which the pointer moves too). An entry that holds
// entries of its own opens them as a sub-menu beside it while the pointer is over it. The window
// class is "MenuWnd"; a title set with SetWindowText finds it again (FindWindow). An open menu is
// listed by the window manager (WindowsManager) under its class and window id.

#include <functional>
#include <string>
#include <vector>

#include "ui/list_box.h"
#include "ui/window_impl_base.h"

namespace nim_comp {

class CMenuWnd;

class UI_EXPORT CMenuElementUI : public ui::ListContainerElement {
 public:
  CMenuElementUI();
  ~CMenuElementUI() override;
  std::wstring GetType() const override { return L"MenuElement"; }
  // A child entry becomes an entry of this entry's sub-menu; other children are its content.
  bool Add(ui::Control* control) override;
  bool AddSubMenuItem(CMenuElementUI* item);
  int GetSubMenuItemCount() const { return static_cast<int>(sub_items_.size()); }
  CMenuElementUI* GetSubMenuItemAt(size_t index) const;
  // The open sub-menu, or null.
  CMenuWnd* GetSubMenu() const { return sub_menu_; }
  void HandleMessage(ui::EventArgs& msg) override;
  void Activate() override;

 private:
  friend class CMenuWnd;
  void OpenSubMenu();
  std::vector<CMenuElementUI*> sub_items_;  // owned while no sub-menu shows them
  CMenuWnd* sub_menu_ = nullptr;
};

class UI_EXPORT CMenuWnd : public ui::WindowImplBase {
 public:
  enum PopupPosType { RIGHT_BOTTOM, RIGHT_TOP, LEFT_BOTTOM, LEFT_TOP };
  static constexpr const wchar_t* kClassName = L"MenuWnd";

  explicit CMenuWnd(HWND parent = nullptr);
  // Builds the menu from `xml` in the theme's `skin_folder` ("xml" for the program's menus) and
  // places it at the screen point; Show() shows it. With `no_focus` it is shown without activation.
  // When its window cannot be made, the object stays usable for the rest of the caller's task (it
  // has no entries and shows nothing) and is freed afterwards, its closed callback run.
  void Init(const std::wstring& xml, const std::wstring& skin_folder, POINT point,
            PopupPosType pos = RIGHT_BOTTOM, bool no_focus = false, CMenuElementUI* owner = nullptr);
  void Show();
  // The list that holds the entries (the layout's first list); entries may be added to it.
  ui::ListBox* GetMenuList() const { return list_; }
  // Runs once when the menu window is gone, whatever closed it.
  void SetClosedCallback(std::function<void()> cb) { closed_ = std::move(cb); }
  // Fits the window to its entries again (after entries were added or removed).
  void ResizeMenu();
  // Closes this menu and every menu it belongs to (an entry was chosen).
  void CloseMenuChain();

  std::wstring GetSkinFolder() override { return skin_folder_; }
  std::wstring GetSkinFile() override { return xml_; }
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override;
  ui::Control* CreateControl(const std::wstring& class_name) override;
  void InitWindow() override;
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  void OnFinalMessage(HWND hwnd) override;

 private:
  friend class CMenuElementUI;
  void Place();
  int GetOwnerWidth() const;
  HWND parent_;
  std::wstring xml_, skin_folder_;
  POINT point_{0, 0};
  PopupPosType pos_ = RIGHT_BOTTOM;
  bool no_focus_ = false;
  CMenuElementUI* owner_element_ = nullptr;
  std::weak_ptr<nbase::WeakFlag> owner_alive_;
  ui::ListBox* list_ = nullptr;
  std::function<void()> closed_;
  bool registered_ = false;  // listed by the window manager
};

}  // namespace nim_comp
