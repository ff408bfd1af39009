// The customer-service windows. ChatForm shows the outside chat page (signed parameters, see
// misc/chat_address.h) in the kit's browser control; one at a time, opened without owner, its page
// built once when it is first shown; a sign-out closes it with the account whose identity it
// carries. CustomerServiceForm is the contact card: the QR code of the
// configured desk link, the working hours, and "打开微信", which hands the desk link (https only) to
// the desktop's opener. A card is shown fake-modal over the window that asked for it. UI thread.
#pragma once

#include <string>

#include "controls/window_ex.h"

class ChatForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"ChatForm";

  // Brings the open chat window forward, or creates and shows one.
  static ChatForm* Open();

  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"chat_form.xml"; }
  std::wstring GetWindowClassName() const override { return kClassName; }
  ui::Control* CreateControl(const std::wstring& className) override;
  void InitWindow() override;
  void loadChatPage();
  // The address the page was loaded from (empty before).
  const std::string& pageAddress() const { return address_; }

 private:
  std::string address_;
};

class CustomerServiceForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"CustomerServiceForm";

  // A new card, fake-modal over owner (shown alone without one).
  static CustomerServiceForm* Show(HWND owner);

  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"customer_service_form.xml"; }
  std::wstring GetWindowClassName() const override { return kClassName; }
  void InitWindow() override;

  // The picture shown: the QR code of the desk link in the cache folder (empty when none could be
  // made).
  const std::string& codePicture() const { return picture_; }

 private:
  std::string picture_;
};

// The QR-code picture of link in folder, named after the link's hash so that the kit's picture
// cache never shows another link's code; made when missing. Empty on failure.
std::string desk_code_picture(const std::string& link, const std::string& folder);
