// Process-wide TLS settings (see SetTlsCaFile and AllowInsecureTls in http_client.h).
#pragma once

#include <string>

namespace http_client {

std::string TlsCaFile();
bool InsecureTlsAllowed();

}  // namespace http_client
