// Result codes of the phone data layer and their texts.
#pragma once

#include <cstdint>

namespace phone_data {

enum ResultCode : int32_t {
  kCodeSuccess = 0,
  kCodeWsInitFailed = 60701001,
  kCodeWsDisconnect = 60701002,
  kCodeWsConnecting = 60701003,
  kCodePhoneConnectFailed = 60702001,
  kCodePhoneConnectNot200 = 60702002,
  kCodeRefreshFailed = 60702003,
  kCodeRefreshNot200 = 60702004,
  kCodeScreenshotFailed = 60710003,
  kCodeScreenshotNot200 = 60710004,
};

// Service codes the layer acts on.
inline constexpr int32_t kSvcAkSkInvalid = 60102029;
inline constexpr int32_t kSvcSessionGone = 60103002;
inline constexpr int32_t kSvcSessionExpired = 60103013;

// The table's text for code, or "" for a code outside the table. Any thread.
const char* CodeText(int32_t code);

}  // namespace phone_data
