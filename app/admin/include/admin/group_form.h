// The group-name window: the name of a new group ("新建分组") or a group's new name ("修改分组名称").
// OK with a name sends it and closes at once; the reply announces EVENT_GROUP_CHANGED, on which the
// main window reloads its groups. The name is sent as typed. UI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controls/window_ex.h"
#include "core/data_records.h"

class GroupForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"GroupForm";

  explicit GroupForm(std::shared_ptr<GroupInfo> group);  // rename
  GroupForm();                                           // a new group (id -1)

  // Made owned by owner, centred and shown modal to it.
  static GroupForm* Open(HWND owner, std::shared_ptr<GroupInfo> group);

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"group_form.xml"; }
  void InitWindow() override;

  void onOk();
  void reqNewGroupInfo(const std::string& name);
  void reqModifyGroupInfo(const std::string& name);
  const std::vector<std::wstring>& shownMessages() const { return shown_; }

 private:
  std::shared_ptr<GroupInfo> group;
  std::vector<std::wstring> shown_;
};
