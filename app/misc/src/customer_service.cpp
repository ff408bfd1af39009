/*
 * Opens the two customer-service windows and fills them from the configured links. For the chat,
 * Open reuses or creates the window, and InitWindow has loadChatPage combine the current identity
 * with the links into a signed address for the browser control. For the card, InitWindow turns the
 * desk link into a cached QR picture and binds the buttons. A link that fails is_https_address is
 * neither loaded, drawn nor opened.
 */
#include "misc/customer_service.h"

#include <unistd.h>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/process_utils.h"
#include "core/utils.h"
#include "form_show.h"
#include "misc/chat_address.h"
#include "misc/service_links.h"
#include "nim_comp/cef_control.h"
#include "nim_comp/cef_manager.h"
#include "nim_comp/windows_manager.h"

namespace {

misc::ChatIdentity CurrentIdentity() {
  misc::ChatIdentity who;
  auto& cfg = ConfigManager::GetInstance();
  who.signedIn = cfg.isAccountLocked();
  // A guest keeps the default fields; build_chat_address then supplies the name and a random token
  // itself.
  if (!who.signedIn) return who;
  UserInfo user;
  cfg.getUserInfo(user);
  who.id = user.id;
  who.uuid = user.uuid;
  who.nickName = user.nickName;
  who.phoneNumber = user.phoneNumber;
  auto& store = DataManager::GetInstance();
  // Held until the return, so the code list and the map are read as one state and the texts are
  // copied out under the lock.
  auto lock = store.lock();
  auto& pads = store.padMap(lock);
  for (const auto& code : store.padCodeList(lock)) {
    // Counts phones taken, not codes visited, so a code skipped below does not use up one of the
    // ten places.
    if (who.phones.size() == 10) break;
    auto it = pads.find(code);
    if (it == pads.end() || !it->second) continue;
    who.phones.push_back({it->second->vipName, it->second->deviceVersionName, it->second->instanceCode});
  }
  return who;
}

}  // namespace

ChatForm* ChatForm::Open() {
  if (auto* open = nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, kClassName)) {
    misc::RaiseWindow(open->GetHWND());
    return dynamic_cast<ChatForm*>(open);
  }
  return misc::ShowOwnedForm(new ChatForm(), nullptr, L"Ombrel云手机");
}

ui::Control* ChatForm::CreateControl(const std::wstring& className) {
  if (className != L"CefControl") return nullptr;
  // Either kind of control is reached as a CefControlBase in loadChatPage, which therefore need
  // not know the rendering mode.
  if (nim_comp::CefManager::GetInstance()->IsEnableOffsetRender()) return new nim_comp::CefControl();
  return new nim_comp::CefNativeControl();
}

void ChatForm::InitWindow() {
  SetWindowTitle(L"Ombrel云手机");
  loadChatPage();
}

void ChatForm::loadChatPage() {
  misc::ServiceLinks links = misc::service_links();
  auto* page = dynamic_cast<nim_comp::CefControlBase*>(FindControl(L"cef_control"));
  // Only a page of the vendor's over https, checked as the kit checks every page.
  if (!page || !misc::is_https_address(links.chatUrl)) return;
  address_ = misc::build_chat_address(links.chatUrl, links.chatSignKey, CurrentIdentity(), misc::system_random_hex,
                                      misc::wall_clock_ms);
  page->LoadURL(utf8_to_wide(address_));
}

std::string desk_code_picture(const std::string& link, const std::string& folder) {
  if (link.empty() || folder.empty()) return {};
  create_directories(folder);
  std::string path = folder + "/desk_qr_" + md5_hex(link) + ".bmp";
  // A readable picture is reused as it is; the link's hash in the name means another link gets
  // another file.
  if (access(path.c_str(), R_OK) == 0) return path;
  // Drawn under a temporary name in the same folder and then renamed, so the final name, which the
  // check above relies on, does not appear for a half-written picture.
  std::string part = path + ".part";
  if (!save_qrcode_bmp(link, part, true) || rename(part.c_str(), path.c_str()) != 0) {
    unlink(part.c_str());
    return {};
  }
  return path;
}

CustomerServiceForm* CustomerServiceForm::Show(HWND owner) {
  return misc::ShowOwnedForm(new CustomerServiceForm(), owner, L"客服信息");
}

void CustomerServiceForm::InitWindow() {
  misc::ServiceLinks links = misc::service_links();
  if (misc::is_https_address(links.deskLink))
    picture_ = desk_code_picture(links.deskLink, ConfigManager::GetInstance().getCacheDir());
  // picture_ is still empty when the link was refused or drawing failed; the control then keeps
  // its background.
  if (ui::Control* code = FindControl(L"qr_code"); code && !picture_.empty()) code->SetBkImage(utf8_to_wide(picture_));
  // The link is captured by value because links is gone by the time of a click.
  if (ui::Control* open = FindControl(L"btn_open_wx")) open->AttachClick([link = links.deskLink](ui::EventArgs*) {
    // Only the configured https desk link; a failed open is ignored and the card stays.
    if (misc::is_https_address(link)) open_with_shell(utf8_to_wide(link));
    return true;
  });
  if (ui::Control* close = FindControl(L"btn_close")) close->AttachClick([this](ui::EventArgs*) {
    Close(1);
    return true;
  });
}
