// The main window's activities: the reminder with its promotion or notice, the two promotion
// settings, a promotion's click and the free phone.
#include "account/main_window_opener.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/http_manager.h"
#include "core/event_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_form_steps.h"
#include "main_window/main_form.h"
#include "main_window/tile_menu.h"
#include "controls/msg_box.h"

using namespace main_window;

namespace {

const char kFullReductionKey[] = "full.reduction.activity";
const char kDoubleElevenKey[] = "double_eleven";

}  // namespace

void MainForm::reqActivityInfo(bool updateLoginDate) {
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  // A reminder that cannot be fetched is simply not shown: a failed poll raises no message box.
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/activity/reminder" + (updateLoginDate ? "?updateLoginDate=0" : ""),
      Bound(alive, [self = this, alive](const Json::Value& root) { onReminderReply(self, root, alive); }), "GET", "",
      THREAD_NET, false, nullptr, SOURCE_PC, nullptr, "", 1);
}

// Network thread.
void MainForm::onReminderReply(MainForm* self, const Json::Value& root, std::weak_ptr<nbase::WeakFlag> alive) {
  Reminder reminder = read_reminder(DataOf(root));
  if (!reminder.show) return;
  PostToUi(alive, [self, reminder] { self->reminderStep(reminder); });
}

void MainForm::showNotice(const std::string& title, const std::string& content) {
  account::open_notice(GetHWND(), title, content);
}

void MainForm::reminderStep(const Reminder& r) {
  // Without a picture the reminder is a notice: shown when it says anything, a content without a
  // title as well as a title without a content, so that no notice the service sends is lost.
  if (!r.info.image.empty())
    showPromotion(r.info);
  else if (!r.content.empty() || !r.title.empty())
    showNotice(r.title, r.content);
}

void MainForm::reqActivityConfig() {
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  for (bool preorder : {false, true}) {
    const char* key = preorder ? kDoubleElevenKey : kFullReductionKey;
    SendToService(std::string("/common/getSysConfigByConfigKey?configKey=") + key, "GET", "",
                  Bound(alive, [this, alive, preorder](const Json::Value& root) {
                    const bool on = promotion_on(DataOf(root));
                    PostToUi(alive, [this, preorder, on] { promotionStep(preorder, on); });
                  }));
  }
}

void MainForm::promotionStep(bool preorder, bool on) {
  if (!preorder) {
    fullReductionFlag = on;
    return;
  }
  doubleElevenFlag = on;
  if (on) ::SendMessage(GetHWND(), WM_MAINFORM_SHOW_PREORDER_ENTRY, 0, 0);
}

void MainForm::activityOpenStep(const ActivityInfo& info) {
  if (doubleElevenFlag) {
    ::SendMessage(GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1, 0);
    return;
  }
  // The promotion's own family, or none: the buy page then stays on the family it shows rather
  // than one an earlier request left behind.
  payVipCode = info.vipCode;
  openBuyPage();
}

void MainForm::claimFreePhone() {
  // A reward received by a first attempt would be refused to a second: one attempt, and one
  // request at a time (a second click before the answer sends nothing).
  if (freeClaimUnderWay) return;
  freeClaimUnderWay = true;
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  SendOnceToService("/app/activity/receive", "POST", "{}",
                    Bound(alive,
                          [this, alive](const Json::Value&) {
                            PostToUi(alive, [this] {
                              freeClaimUnderWay = false;
                              ShowFreeReceive(false);
                              reqDeviceList(0, false);
                            });
                          }),
                    // A failure has no reply step.
                    [this, alive](bool ok) {
                      if (!ok) PostToUi(alive, [this] { freeClaimUnderWay = false; });
                    });
}
