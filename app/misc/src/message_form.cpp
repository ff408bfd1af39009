/*
 * Shows the message centre and the single notice window. The message form asks for its list as
 * soon as its controls are found. The reply is turned into records on the net thread, then handed
 * to the UI thread, which rebuilds the title list and the pages. Row i, page i and built_[i] all
 * belong to messages_[i], so the lists must be rebuilt together. The notice form instead carries
 * its text in from its caller and is reused while it is open.
 */
#include "misc/message_form.h"

#include "core/config_manager.h"
#include "core/http_manager.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "form_show.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "ui/button.h"
#include "ui/global_manager.h"

namespace {

// A missing, null or non-string value gives an empty string, so one odd field does not lose the
// row.
std::string Text(const Json::Value& row, const char* key) {
  const Json::Value& v = row[key];
  return v.isString() ? v.asString() : std::string();
}

}  // namespace

// Takes the rows from data.rows, or from a top-level rows array when that is absent. Entries that
// are not objects are skipped without counting towards limit: with limit 2, an object, a number
// and two more objects give the first and third entries.
std::vector<MessageRecord> parse_message_rows(const Json::Value& reply, size_t limit) {
  std::vector<MessageRecord> out;
  if (!reply.isObject()) return out;
  const Json::Value* rows = nullptr;
  if (reply["data"].isObject() && reply["data"]["rows"].isArray()) rows = &reply["data"]["rows"];
  else if (reply["rows"].isArray()) rows = &reply["rows"];
  if (!rows) return out;
  for (const auto& row : *rows) {
    if (out.size() >= limit) break;
    if (!row.isObject()) continue;
    out.push_back({Text(row, "title"), Text(row, "content"), Text(row, "createTime")});
  }
  return out;
}

MessageForm* MessageForm::Show(HWND owner) { return misc::ShowOwnedForm(new MessageForm(), owner, L"消息中心"); }

void MessageForm::InitWindow() {
  tab_item = dynamic_cast<ui::Box*>(FindControl(L"tab_item"));
  tab_box = dynamic_cast<ui::TabBox*>(FindControl(L"tab_box"));
  reqMessageList();
}

void MessageForm::reqMessageList() {
  Json::Value body(Json::objectValue);
  body["pageNum"] = 1;
  body["pageSize"] = 10;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  // The flag is taken here and checked when the posted task runs: if the form is gone by then, the
  // task does nothing and this is not touched.
  auto flag = GetWeakFlag();
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/message/list",
      [this, flag](const Json::Value& reply) {
        // On the net thread: read the rows here, touch the window only on the UI thread.
        auto rows = std::make_shared<std::vector<MessageRecord>>(parse_message_rows(reply, kMaxMessages));
        // The shared pointer lets the task be copied without copying the rows.
        nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(flag, [this, rows] {
          setMessages(std::move(*rows));
        }));
      },
      "POST", Json::writeString(w, body), THREAD_NET, true, nullptr, SOURCE_PC, nullptr, "", 1);
}

void MessageForm::setMessages(std::vector<MessageRecord> messages) {
  replied_ = true;
  messages_ = std::move(messages);
  updateMessageList();
}

void MessageForm::updateMessageList() {
  if (!tab_item || !tab_box) return;
  tab_item->RemoveAll();
  tab_box->RemoveAll();
  // Every body starts unbuilt, since the old pages have just been removed.
  built_.assign(messages_.size(), false);
  builtPages_ = 0;
  for (size_t i = 0; i < messages_.size(); ++i) {
    if (!ui::GlobalManager::FillBoxWithCache(tab_item, L"testApp2/message/message_item.xml")) break;
    ui::Control* row = tab_item->GetItemAt(static_cast<size_t>(tab_item->GetCount() - 1));
    // The page is added even when the row has no option, otherwise later titles would open the
    // wrong body.
    auto* option = dynamic_cast<ui::Option*>(FindSubControlByName(row, L"option_item"));
    // An empty page holds the place of each body until its title is chosen.
    tab_box->Add(new ui::Box());
    if (!option) continue;
    option->SetText(utf8_to_wide(messages_[i].title));
    option->SetToolTipText(utf8_to_wide(messages_[i].title));
    option->AttachSelect([this, i](ui::EventArgs*) {
      showPage(i);
      return true;
    });
    if (i == 0) option->Selected(true, false);
  }
  // The option was selected above without raising its event, so the first body has to be built
  // here.
  if (!messages_.empty()) showPage(0);
}

// Fills a page on its first showing only. If the layout cannot be loaded, built_ stays false and
// the next choice of that title tries again.
void MessageForm::showPage(size_t index) {
  if (!tab_box || index >= messages_.size()) return;
  auto* page = dynamic_cast<ui::Box*>(tab_box->GetItemAt(index));
  if (page && !built_[index] && ui::GlobalManager::FillBoxWithCache(page, L"testApp2/message/message_box.xml")) {
    built_[index] = true;
    ++builtPages_;
    if (auto* time = dynamic_cast<ui::Label*>(FindSubControlByName(page, L"label_title")))
      time->SetText(utf8_to_wide(messages_[index].createTime));
    if (auto* body = dynamic_cast<ui::RichEdit*>(FindSubControlByName(page, L"richedit_content")))
      body->SetText(utf8_to_wide(messages_[index].content));
  }
  tab_box->SelectItem(static_cast<int>(index));
}

NoticeForm::NoticeForm(const std::string& title, const std::string& content) : title_(title), content_(content) {}

NoticeForm* NoticeForm::ShowNotice(HWND owner, const std::string& title, const std::string& content) {
  if (auto* open = nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, kClassName)) {
    auto* notice = dynamic_cast<NoticeForm*>(open);
    if (notice) notice->setContent(title, content);
    misc::RaiseWindow(open->GetHWND());
    return notice;
  }
  // Not modal: the owner stays usable while a notice is up.
  auto* form = new NoticeForm(title, content);
  // The form is still ours to delete when no window could be made.
  if (!form->Create(owner, L"公告", misc::kFormStyle, 0)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  form->ShowWindow(true, true);
  return form;
}

void NoticeForm::InitWindow() {
  label_title = dynamic_cast<ui::Label*>(FindControl(L"label_title"));
  rich_content = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_content"));
  // The constructor could only store the text; the controls to show it exist from here on.
  setContent(title_, content_);
}

void NoticeForm::setContent(const std::string& title, const std::string& content) {
  title_ = title;
  content_ = content;
  if (label_title) label_title->SetText(utf8_to_wide(title));
  if (rich_content) rich_content->SetText(utf8_to_wide(content));
}
