// Addresses the diagnostics hand to their service client.
#pragma once

namespace tool_interface {

// Base URL of the service's SDK API given to passport. The diagnostics only use the statistics
// service, whose address the caller chooses, so no request goes here.
inline const char* ApiBaseUrl() { return "https://sdk-api.cloudphone.example"; }

}  // namespace tool_interface
