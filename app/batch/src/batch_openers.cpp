#include "batch/batch_openers.h"

#include "batch/batch_start_form.h"
#include "batch/board_form.h"
#include "batch/proxy_engine.h"
#include "batch/proxy_form.h"
#include "batch/task_manager.h"
#include "batch/upload_form.h"
#include "account/main_window_opener.h"
#include "core/tool_openers.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_form.h"

namespace {

// The board's paste through its phone window, as long as that window lives.
class PadBoardPhone : public IBoardPhone {
 public:
  explicit PadBoardPhone(PadForm* form) : form_(form), alive_(form->WindowFlag()) {}
  void SendTextToPhone(const std::string& utf8) override {
    if (!alive_.expired()) form_->SendTextToPhone(utf8);
  }
  void OnCopyToRemote(const std::vector<std::string>& lines) override {
    if (!alive_.expired()) form_->OnCopyToRemote(lines);
  }

 private:
  PadForm* form_;
  std::weak_ptr<nbase::WeakFlag> alive_;
};

}  // namespace

namespace batch {

void register_batch_openers() {
  set_batch_start_opener([](const std::string& code) { return BatchStartForm::Open(code); });
  PadForm::SetOpener(PadForm::Opener::kBoard, [](PadForm* form) {
    BoardContext context;
    context.mainWindow = form->GetHost() ? form->GetHost()->GetHostHwnd() : nullptr;
    context.phone = std::make_shared<PadBoardPhone>(form);
    context.phoneCode = form->InstanceCode();
    BoardForm::Open(form->GetHWND(), std::move(context));
  });
  set_proxy_opener([](HWND owner, const std::string& code) { ProxyForm::Open(owner, code); });
  account::set_form_opener(form_class::kUploadForm, [](HWND) { UploadForm::OpenForTicked(); });
  PadForm::SetOpener(PadForm::Opener::kUpload,
                     [](PadForm* form) { UploadForm::OpenForPhone(form->GetHWND(), form->InstanceCode()); });
  set_sign_out_hook([] {
    TaskManager::GetInstance().endSession();
    close_account_windows();
  });
}

void close_account_windows() {
  // The app-command window and the ticked phones' upload window have no owner: they act for the
  // account that opened them (its phone's apps, its files and history). Destroyed at once, a
  // question open over one among them too (its answer: closed, not a yes). A window for one phone
  // is owned by its phone window and goes with it.
  std::vector<std::pair<ui::WindowImplBase*, std::weak_ptr<nbase::WeakFlag>>> open;
  auto* windows = nim_comp::WindowsManager::GetInstance();
  for (auto* w : windows->GetWindowsByClassName(BatchStartForm::kClassName)) open.emplace_back(w, w->GetWeakFlag());
  for (auto* w : windows->GetWindowsByClassName(UploadForm::kClassName)) {
    auto* upload = dynamic_cast<UploadForm*>(w);
    if (upload && upload->deviceId().empty()) open.emplace_back(w, w->GetWeakFlag());
  }
  for (auto& [w, alive] : open)
    if (!alive.expired()) w->Destroy();
}

void shutdown_batch_work() { BindPool::Instance().Shutdown(); }

}  // namespace batch
