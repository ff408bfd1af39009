#include "admin/group_form.h"

#include "admin_common.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "ui/label.h"
#include "ui/rich_edit.h"

namespace {

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

void SendGroupRequest(const std::string& path, const Json::Value& body, bool once) {
  // The reply depends on nothing of the form, which has closed by then.
  auto changed = [](const Json::Value&) { EventManager::GetInstance().notifyEvent(EVENT_GROUP_CHANGED, nullptr); };
  if (once) admin::send_request_once(path, "POST", Compact(body), changed);
  else admin::send_request(path, "POST", Compact(body), changed);
}

}  // namespace

GroupForm::GroupForm(std::shared_ptr<GroupInfo> g) : group(g ? std::move(g) : std::make_shared<GroupInfo>()) {}

GroupForm::GroupForm() : group(std::make_shared<GroupInfo>()) {}

GroupForm* GroupForm::Open(HWND owner, std::shared_ptr<GroupInfo> g) {
  auto* form = g ? new GroupForm(std::move(g)) : new GroupForm();
  return static_cast<GroupForm*>(admin::show_form(form, owner, L"GroupForm", true));
}

void GroupForm::InitWindow() {
  int64_t id = -1;
  {
    auto hold = DataManager::GetInstance().lock();
    id = group->id;
  }
  if (auto* title = dynamic_cast<ui::Label*>(FindControl(L"label_window_title")))
    title->SetText(id < 0 ? L"新建分组" : L"修改分组名称");
  if (auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(L"edit_rename"))) edit->SetText(L"");
  if (ui::Control* ok = FindControl(L"btn_ok")) ok->AttachClick([this](ui::EventArgs*) {
      onOk();
      return true;
    });
}

void GroupForm::onOk() {
  auto* edit = dynamic_cast<ui::RichEdit*>(FindControl(L"edit_rename"));
  const std::string name = edit ? edit->GetUTF8Text() : std::string();
  if (name.empty()) {
    shown_.push_back(L"请输入分组名称");
    admin::notice_box(GetHWND(), L"请输入分组名称", L"提示");
    return;
  }
  int64_t id = -1;
  {
    auto hold = DataManager::GetInstance().lock();
    id = group->id;
  }
  if (id < 0) reqNewGroupInfo(name);
  else reqModifyGroupInfo(name);
  Close(1);
}

void GroupForm::reqNewGroupInfo(const std::string& name) {
  Json::Value body(Json::objectValue);
  body["groupName"] = name;
  // A new group made by a first attempt whose reply was lost would be made again by a second.
  SendGroupRequest("/app/group/add", body, true);
}

void GroupForm::reqModifyGroupInfo(const std::string& name) {
  int64_t id = 0;
  {
    auto hold = DataManager::GetInstance().lock();
    id = group->id;
  }
  Json::Value body(Json::objectValue);
  body["id"] = Json::Int64(id);
  body["groupName"] = name;
  SendGroupRequest("/app/group/update", body, false);
}
