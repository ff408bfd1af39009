// What the clipboard board talks to, for its tests: the main window (sync targets other than the
// board's own phone, phone windows asked for) and the board's phone (texts sent, lines dealt).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "batch/board_form.h"
#include "core/window_messages.h"
#include "main_window/reply_readers.h"
#include "phone_window/pad_control.h"
#include "ui/window_impl_base.h"

namespace batch_test {

class FakeMain : public ui::WindowImplBase {
 public:
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"batch_start_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"FakeMain"; }
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_MAINFORM_GET_SYNC_TARGETS) {
      const std::string except = w ? reinterpret_cast<const char*>(w) : "";
      auto* out = reinterpret_cast<std::vector<std::shared_ptr<PadControl>>*>(l);
      for (const auto& s : targets)
        if (s->getPadInfo()->instanceCode != except) out->push_back(s);
      return static_cast<LRESULT>(out->size());
    }
    if (msg == WM_MAINFORM_OPEN_PAD) {
      opened.push_back(reinterpret_cast<OPEN_PAD_PARAM*>(w)->instanceCode);
      return 0;
    }
    return ui::WindowImplBase::HandleMessage(msg, w, l);
  }
  std::vector<std::shared_ptr<PadControl>> targets;
  std::vector<std::string> opened;
};

class FakePhone : public IBoardPhone {
 public:
  void SendTextToPhone(const std::string& utf8) override { sent.push_back(utf8); }
  void OnCopyToRemote(const std::vector<std::string>& lines) override { dealt.push_back(lines); }
  std::vector<std::string> sent;
  std::vector<std::vector<std::string>> dealt;
};

}  // namespace batch_test
