// The service's outside addresses as config.ini names them (section CONFIG), each with its
// default: the customer-service chat page (CHAT_URL, ending in its plug-in id parameter) and the
// plug-in's signing key (CHAT_SIGN_KEY), the customer-service desk link (DESK_LINK), the host of
// the legal pages (LEGAL_HOST, reached over https) and the public web site (SITE_URL).
#pragma once

#include <functional>
#include <string>

namespace misc {

struct ServiceLinks {
  std::string chatUrl;
  std::string chatSignKey;
  std::string deskLink;
  std::string legalHost;
  std::string siteUrl;
};

ServiceLinks service_links();

// "https://<legal host>/app/<page>" ("disclaimer.html", "user_agreement.html", "privacy_policy.html").
std::string legal_page_url(const ServiceLinks& links, const std::string& page);

// Opens an https address with the desktop's opener (open_with_shell); anything else is refused.
// False when refused or the opener could not be started.
bool open_service_link(const std::string& address);
// What open_service_link starts instead of the desktop's opener (tests record the address); null
// restores the opener. UI thread.
void set_service_link_opener(std::function<bool(const std::string& address)> opener);

// The site's host name as the about page shows it ("www.ombrel.com" of "https://www.ombrel.com/").
std::string site_host_name(const std::string& siteUrl);

// Whether text is an https address with a host (what the client opens or loads from settings).
bool is_https_address(const std::string& text);

}  // namespace misc
