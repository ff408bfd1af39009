// A headless window holding one video view per phone, side by side (watch_pad and the tests).
#pragma once

#include <string>
#include <vector>

#include "phone_window/dui_video_view.h"
#include "ui/box.h"
#include "ui/headless.h"
#include "ui/window_impl_base.h"

namespace pad_sim {

class ViewForm : public ui::WindowImplBase {
 public:
  ViewForm(std::wstring folder, std::wstring file) : folder_(std::move(folder)), file_(std::move(file)) {}
  std::wstring GetSkinFolder() override { return folder_; }
  std::wstring GetSkinFile() override { return file_; }
  std::wstring GetWindowClassName() const override { return L"PadViewForm"; }

  // Adds a view of w x h; the window owns it.
  ui::DuiVideoView* AddView(int w, int h) {
    auto* view = new ui::DuiVideoView();
    view->SetFixedWidth(w);
    view->SetFixedHeight(h);
    GetRoot()->Add(view);
    ui::headless::Flush(GetHWND());
    return view;
  }

 private:
  std::wstring folder_, file_;
};

}  // namespace pad_sim
