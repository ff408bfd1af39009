/*
 * Looks a result code up in a constant map; a code the map lacks gives an empty string instead of
 * null, so callers can print the result directly.
 */
#include "result_codes.h"

#include <map>

namespace phone_data {

namespace {
// The service codes (kSvc...) have no entry here, so CodeText gives an empty text for them.
const std::map<int32_t, const char*> kCodeTexts = {
    {kCodeSuccess, "success"},
    {kCodeWsInitFailed, "web socket init failed"},
    {kCodeWsDisconnect, "web socket disconnect"},
    {kCodeWsConnecting, "web socket connecting"},
    {kCodePhoneConnectFailed, "Http Req for phone-connect failed"},
    {kCodePhoneConnectNot200, "Http Req for phone-connect can not get 200"},
    {kCodeRefreshFailed, "Http Req for refresh-session failed"},
    {kCodeRefreshNot200, "Http Req for refresh-session can not get 200"},
    {kCodeScreenshotFailed, "Http Req for screenshot failed"},
    {kCodeScreenshotNot200, "Http Req for screenshot can not get 200"},
};
}  // namespace

const char* CodeText(int32_t code) {
  auto it = kCodeTexts.find(code);
  return it == kCodeTexts.end() ? "" : it->second;
}

}  // namespace phone_data
