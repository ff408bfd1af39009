/*
 * Frees what the plain data records own when they are destroyed, and gives the manager's listener
 * do-nothing notice handlers.
 */
#include <swplay/sw_manage.h>

#include <cstdlib>

namespace {
// Texts of the records are heap copies or the shared "" (never freed).
void releaseText(const char*& text) {
  // Emptiness, not the address, marks the shared text, so a heap copy must hold at least one
  // character to be freed here, and must come from malloc or its kin, such as strdup.
  if (text != nullptr && *text != '\0') std::free(const_cast<char*>(text));
  // The parameter is a reference, so this clears the record's own field and a second release of it
  // does nothing.
  text = nullptr;
}
}  // namespace

// Two records must not hold the same heap text, since each would free it.
CoreServerTokenInfo::~CoreServerTokenInfo() {
  releaseText(token);
  releaseText(tokenType);
  releaseText(server);
  releaseText(extra);
}

CoreCustomInfo::~CoreCustomInfo() {
  releaseText(padCode);
  releaseText(sessionId);
  releaseText(text1);
  releaseText(text2);
  releaseText(text3);
  releaseText(text4);
  releaseText(text5);
}

CoreTrackInfo::~CoreTrackInfo() {
  releaseText(platform);
  releaseText(system);
  releaseText(business);
  releaseText(extra1);
  releaseText(extra2);
  releaseText(extra3);
  releaseText(extra4);
}

CoreControlInfo::~CoreControlInfo() {
  releaseText(controlToken);
  releaseText(keyOrder);
}

InitParams::~InitParams() {
  // Needs an array from new[] or null, on which delete[] does nothing.
  delete[] levels;
  levels = nullptr;
}

SWManageParams::~SWManageParams() { releaseText(padCode); }

SWManageListener::~SWManageListener() = default;
void SWManageListener::onMultiServerReconnect(int, const char*, int, int, int) {}
void SWManageListener::onMultiServerDisconnected(int, const char*, int, int) {}
void SWManageListener::onMultiServerAllConnected(int, const char*) {}
void SWManageListener::onMultiServerReconnected(int, const char*, int) {}
void SWManageListener::onMultiServerError(int, const char*, const char*, int) {}
void SWManageListener::onMultiServerControlSuccess(int, const char*, int, const char* const*, int) {}
void SWManageListener::onMultiServerQueryResult(int, const char*, int, const char*) {}
void SWManageListener::onMultiServerFallback(int, const char*, int) {}
void SWManageListener::onMultiServerInputResult(int, int, const char*, int, int, int) {}

SWCoreSDK::~SWCoreSDK() = default;
