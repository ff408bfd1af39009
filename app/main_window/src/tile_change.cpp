/*
 * Sends a tile's change requests and shows how a change of device is going. tile_request announces
 * EVENT_DEVICE_CHANGED on a reply and reports the outcome to its caller on the UI thread.
 * TileChangePage builds its page when first needed, adds it to the tile's tabs, and drops it again
 * on state 0.
 */
#include "main_window/tile_change.h"

#include "core/config_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "main_window/tile_rules.h"
#include "nbase/thread_manager.h"
#include "ui/button.h"
#include "ui/global_manager.h"
#include "ui/label.h"
#include "ui/tab_box.h"

namespace main_window {

// Both callbacks are tied to alive, so they do nothing once the owner of that flag has gone. The
// reply's content isn't read; it only triggers the event.
void tile_request(const std::weak_ptr<nbase::WeakFlag>& alive, const std::string& path, const char* method,
                  const std::string& body, int retries, std::function<void(bool ok)> ended) {
  // Stays empty when the caller wants no result.
  std::function<void(bool)> done;
  if (ended)
    done = HttpManager::onLastAttempt([alive, ended](bool ok) {
      // Posted because the outcome can arrive on another thread; alive is checked when the task
      // runs, not when it is posted.
      nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(alive, [ended, ok] { ended(ok); }));
    });
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + path,
      nbase::WeakCallback(alive, [](const Json::Value&) {
        EventManager::GetInstance().notifyEvent(EVENT_DEVICE_CHANGED, nullptr);
      }),
      method, body, THREAD_NET, true, nullptr, SOURCE_PC, done, "", retries);
}

std::string group_move_body(int64_t groupId, int64_t phoneId) {
  Json::Value body(Json::objectValue);
  body["id"] = Json::Int64(groupId);
  Json::Value ids(Json::arrayValue);
  ids.append(Json::Int64(phoneId));
  body["deviceIds"] = ids;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, body);
}

// State 1 shows the change under way, 2 success, 3 failure, and 0 removes the page and returns to
// the first tab. Other states leave the labels as they are.
void TileChangePage::show(ui::TabBox* tabs, int state, int tileMode, const std::function<void()>& onOk) {
  if (!tabs) return;
  // Stored on each call, because the click handler is attached once and reads onOk_ when clicked:
  // the newest callback runs.
  onOk_ = onOk;
  if (state != 0 && !page_) {
    page_ = new ui::HBox();
    if (!ui::GlobalManager::FillBoxWithCache(page_, L"testApp2/change_device_status.xml")) {
      // The page isn't in the tabs yet, so it is deleted here. With page_ null again, the next
      // call retries.
      delete page_;
      page_ = nullptr;
      return;
    }
    tabs->Add(page_);
    icon_ = page_->FindSubControl(L"img_change_ico");
    status1_ = dynamic_cast<ui::Label*>(page_->FindSubControl(L"label_change_status1"));
    status2_ = dynamic_cast<ui::Label*>(page_->FindSubControl(L"label_change_status2"));
    result_ = dynamic_cast<ui::Label*>(page_->FindSubControl(L"label_change_result"));
    ok_ = dynamic_cast<ui::Button*>(page_->FindSubControl(L"btn_change_ok"));
    if (ok_) ok_->AttachClick([this](ui::EventArgs*) {
        if (onOk_) onOk_();
        return true;
      });
  }
  // Applied on each call, not just at creation, so the page follows a changed tileMode.
  if (page_) {
    const auto looks = tile_mode_looks(tileMode);
    if (icon_) {
      icon_->SetBkImage(looks.changeImage);
      icon_->SetFixedWidth(looks.changeSize);
      icon_->SetFixedHeight(looks.changeSize);
    }
    if (status1_) status1_->SetFont(looks.changeFont1);
    if (status2_) status2_->SetFont(looks.changeFont2);
  }
  auto shown = [](ui::Control* c, bool on) {
    if (c) c->SetVisible(on);
  };
  switch (state) {
    case 1:
      shown(status1_, true);
      shown(status2_, true);
      shown(result_, false);
      shown(ok_, false);
      break;
    case 2:
    case 3:
      shown(status1_, false);
      shown(status2_, false);
      if (result_) {
        result_->SetTextColor(state == 2 ? L"#FF12B212" : L"#FFFF015B");
        result_->SetText(state == 2 ? L"更换设备成功" : L"更换设备失败");
      }
      shown(result_, true);
      shown(ok_, true);
      break;
    case 0:
      if (page_) {
        tabs->Remove(page_);
        // The controls belonged to the removed page. Clearing every pointer keeps later calls off
        // them and lets the next non-zero state build a new page.
        page_ = nullptr;
        icon_ = nullptr;
        status1_ = status2_ = result_ = nullptr;
        ok_ = nullptr;
      }
      tabs->SelectItem(0);
      return;
    default:
      break;
  }
  // Relies on the page being the last tab, so nothing may be added after it.
  if (tabs->GetCount() > 0) tabs->SelectItem(static_cast<int>(tabs->GetCount()) - 1);
}

}  // namespace main_window
