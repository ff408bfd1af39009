// Parsers of the service's answer bodies into answer records. Each returns 0 when the answer
// was read (also when its "code" is not 0) and -1 when it was not; the record keeps whatever
// was filled before the parser stopped. Pure functions: no I/O, no state.
#pragma once

#include <string>

#include <passport/passport_rsp.h>

namespace passport {

int ParseRsp(PhoneConnectRsp& rsp, const std::string& body);
int ParseRsp(RefreshSessionRsp& rsp, const std::string& body);
int ParseRsp(SecurityTokenRsp& rsp, const std::string& body);
int ParseRsp(MessageCollectRsp& rsp, const std::string& body);
int ParseRsp(PlayQosReportRsp& rsp, const std::string& body);
int ParseRsp(PhoneGroupControlConnectRsp& rsp, const std::string& body);
int ParseRsp(ScreenshotRsp& rsp, const std::string& body);
int ParseRsp(LogReportConfigRsp& rsp, const std::string& body);
int ParseRsp(PlayQosReportConfigRsp& rsp, const std::string& body);
int ParseRsp(GetLinkCheckInfoRsp& rsp, const std::string& body);
int ParseRsp(GetLocationRsp& rsp, const std::string& body);

// "DEFAULT" 0, "CHINA_MOBILE" 1, "CHINA_TELECOM" 2, "CHINA_UNICOM" 3, anything else -1.
int IspCodeFromText(const std::string& text);

}  // namespace passport
