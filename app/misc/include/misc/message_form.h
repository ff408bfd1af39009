// The message centre ("消息中心") and the notice window. The message centre asks the service for
// the user's messages once when it opens and lists their titles on the left; choosing a title shows
// that message's time and body on the right (a body page is built when its title is first chosen).
// At most 1,000 messages of a reply are taken; texts are shown as plain text. The notice window
// shows one notice's title and body; a later notice replaces them. UI thread; the reply is read on
// the net thread and handed over bound to the window.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "controls/window_ex.h"
#include "ui/box.h"
#include "ui/label.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

struct MessageRecord {
  std::string title, content, createTime;  // UTF-8
};

// The messages of a "/app/message/list" reply ("rows" of "data", else of the reply itself), in
// order, at most limit of them; entries that are not objects are skipped, missing texts are empty.
std::vector<MessageRecord> parse_message_rows(const Json::Value& reply, size_t limit = 1000);

class MessageForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"MessageForm";
  static constexpr size_t kMaxMessages = 1000;

  // A new message centre owned by owner, shown fake-modal over it (alone without one).
  static MessageForm* Show(HWND owner);

  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"message/message_form.xml"; }
  std::wstring GetWindowClassName() const override { return kClassName; }
  void InitWindow() override;

  void reqMessageList();
  void updateMessageList();
  // Replaces the messages and rebuilds both columns (what the reply does on the UI thread).
  void setMessages(std::vector<MessageRecord> messages);

  const std::vector<MessageRecord>& messages() const { return messages_; }
  // Body pages built so far.
  int builtPages() const { return builtPages_; }
  bool replied() const { return replied_; }

 private:
  void showPage(size_t index);

  std::vector<MessageRecord> messages_;
  std::vector<bool> built_;
  int builtPages_ = 0;
  bool replied_ = false;
  ui::Box* tab_item = nullptr;
  ui::TabBox* tab_box = nullptr;
};

class NoticeForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"NoticeForm";

  NoticeForm(const std::string& title, const std::string& content);
  // The open notice window gets the texts and is activated; else a new one is made, owned by
  // owner, centred and shown (not modal).
  static NoticeForm* ShowNotice(HWND owner, const std::string& title, const std::string& content);

  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"notice_form.xml"; }
  std::wstring GetWindowClassName() const override { return kClassName; }
  void InitWindow() override;
  void setContent(const std::string& title, const std::string& content);

 private:
  std::string title_, content_;
  ui::Label* label_title = nullptr;
  ui::RichEdit* rich_content = nullptr;
};
