// What a preview tile asks the service for (moving its phone to a group, a change, the reset of a
// change's result) and the tile's page that shows a change under way and how it ended. UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nbase/weak_callback.h"
#include "ui/box.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/tab_box.h"

namespace main_window {

// One request of a tile: errors are shown by the service client; a success while alive lives
// reloads the phone list (EVENT_DEVICE_CHANGED). retries: further attempts after a failed transfer,
// 0 for a request a first attempt may have carried out for good (a change of the phone).
// ended, when set, runs on the UI thread while alive lives, once the request has ended either way
// (true for a success).
void tile_request(const std::weak_ptr<nbase::WeakFlag>& alive, const std::string& path, const char* method,
                  const std::string& body, int retries = 1, std::function<void(bool ok)> ended = nullptr);
// The body of "/app/group/move/instance" for one phone.
std::string group_move_body(int64_t groupId, int64_t phoneId);

// The change page of a tile, added to the tile's tab box while a change shows.
class TileChangePage {
 public:
  // state 1: under way; 2 changed; 3 failed (with an "ok" button that calls onOk); 0 removes the
  // page and shows the video page; other states keep the page as it is. tileMode picks the looks.
  void show(ui::TabBox* tabs, int state, int tileMode, const std::function<void()>& onOk);
  ui::Box* box() const { return page_; }

 private:
  ui::Box* page_ = nullptr;  // owned by the tab box
  ui::Control* icon_ = nullptr;
  ui::Label* status1_ = nullptr;
  ui::Label* status2_ = nullptr;
  ui::Label* result_ = nullptr;
  ui::Button* ok_ = nullptr;
  std::function<void()> onOk_;
};

}  // namespace main_window
