/*
 * Supplies the service addresses from the program profile, with built-in defaults, and opens links
 * in the system's handler. Callers build an address from these settings and pass it to
 * open_service_link, which refuses anything that is not a plain https address before either opener
 * sees it.
 */
#include "misc/service_links.h"

#include <strings.h>

#include "core/config_manager.h"
#include "core/process_utils.h"
#include "core/utils.h"

namespace misc {

namespace {
// While empty, links go to the shell; once set, the opener takes its place and its result is
// returned.
std::function<bool(const std::string&)> g_linkOpener;  // UI thread
}  // namespace

ServiceLinks service_links() {
  CProfile& p = ConfigManager::GetInstance().programProfile();
  ServiceLinks l;
  l.chatUrl = p.GetString("CONFIG", "CHAT_URL", "https://chat.ombrel.com/web/chat?web_plugin_id=1");
  l.chatSignKey = p.GetString("CONFIG", "CHAT_SIGN_KEY", "");
  l.deskLink = p.GetString("CONFIG", "DESK_LINK", "https://work.ombrel.com/kfid/kf_ombrel");
  l.legalHost = p.GetString("CONFIG", "LEGAL_HOST", "static.ombrel.com");
  l.siteUrl = p.GetString("CONFIG", "SITE_URL", "https://www.ombrel.com/");
  return l;
}

std::string legal_page_url(const ServiceLinks& links, const std::string& page) {
  std::string host = links.legalHost;
  // A host given with a scheme keeps only its name: the pages are always fetched over https.
  if (auto p = host.find("://"); p != std::string::npos) host = host.substr(p + 3);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return "https://" + host + "/app/" + page;
}

// The scheme is matched in any letter case and takes 8 characters, so text[8] is the first of the
// host and must exist. Spaces, control characters and DEL are refused anywhere in the text.
bool is_https_address(const std::string& text) {
  if (text.size() <= 8 || strncasecmp(text.c_str(), "https://", 8) != 0) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return false;
  return text[8] != '/';
}

bool open_service_link(const std::string& address) {
  if (!is_https_address(address)) return false;
  if (g_linkOpener) return g_linkOpener(address);
  return open_with_shell(utf8_to_wide(address));
}

void set_service_link_opener(std::function<bool(const std::string& address)> opener) {
  g_linkOpener = std::move(opener);
}

// For display: drops the scheme, then cuts at the first slash, question mark or hash. A port stays
// in.
std::string site_host_name(const std::string& siteUrl) {
  std::string host = siteUrl;
  if (auto p = host.find("://"); p != std::string::npos) host = host.substr(p + 3);
  if (auto p = host.find_first_of("/?#"); p != std::string::npos) host.resize(p);
  return host;
}

}  // namespace misc
