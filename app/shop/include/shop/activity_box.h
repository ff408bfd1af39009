// The promotion laid over the main window: one large picture with 关闭 and 查看详情. A promotion
// either points to a web page, which the desktop's browser opens, or to an offer inside the client,
// which the main window opens on EVENT_ACTIVITY_OPEN. Only an https address from the reply reaches
// the desktop's opener (which would also open a local file or folder); any other address is
// ignored. The main window makes one box and keeps it hidden between promotions. UI thread.
#pragma once

#include <functional>
#include <string>

#include "controls/http_image.h"
#include "main_window/reply_readers.h"
#include "ui/box.h"
#include "ui/button.h"

namespace shop {

class ActivityBox : public ui::Box {
 public:
  static constexpr wchar_t kLayout[] = L"testApp2/activity_form.xml";

  // The main window's box: made over root on first use (null when the layout cannot be built).
  static ActivityBox* Ensure(ui::Box* root);

  ActivityBox();
  std::wstring GetType() const override { return L"ActivityBox"; }
  // Keeps the promotion, binds the controls once and sets the picture (a cached copy or a
  // download).
  void initControls(const main_window::ActivityInfo& info);
  const main_window::ActivityInfo& info() const { return info_; }

 private:
  void onDetail();

  main_window::ActivityInfo info_;
  bool bound_ = false;
  ui::ButtonBox* image_box_ = nullptr;
  ui::HttpImage* image_ = nullptr;
  ui::Button* close_ = nullptr;
  ui::Button* detail_ = nullptr;
};

}  // namespace shop
