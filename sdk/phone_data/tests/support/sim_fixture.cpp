#include "sim_fixture.h"

#include <http_client/http_client.h>
#include <phone_data/phone_data_interface.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace pd_test {

bool SimStack::Start(const char* tmpPrefix, int logLevel, bool useWebRtc, const std::string& folder) {
  auto ca = sim::TestCa::Shared();
  if (!ca || ca->CaFile().empty() || http_client::SetTlsCaFile(ca->CaFile().c_str()) != 0) {
    error_ = "cannot trust the test CA";
    return false;
  }
  api.Attach(http);
  if (!http.Start()) {
    error_ = "the HTTP face did not start";
    return false;
  }
  if (!node.Start()) {
    error_ = "the stream node did not start: " + node.LastError();
    return false;
  }
  sim::ApiStreamNode n;
  n.webSocketPort = node.WsPort();
  n.udpPort = node.MediaPort();  // the WebRTC media address the client is told
  api.SetStreamNode(n);

  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      error_ = "cannot make the folder " + folder;
      return false;
    }
    dir = folder;
  } else {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + tmpPrefix + "_XXXXXX";
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back('\0');
    if (!mkdtemp(tmpl.data())) {
      error_ = "cannot make a temporary folder";
      return false;
    }
    dir = tmpl.data();
  }
  setenv("CLOUDPHONE_TELEMETRY_API_URL", http.BaseUrl().c_str(), 1);
  setenv("CLOUDPHONE_TELEMETRY_STAT_URL", http.BaseUrl().c_str(), 1);
  phone_data::ZrLogParam log;
  std::snprintf(log.logPath, sizeof(log.logPath), "%s", dir.c_str());
  std::snprintf(log.logName, sizeof(log.logName), "%s", tmpPrefix);
  log.level = logLevel;
  phone_data::IPhoneData::SetLogParam(&log);
  phone_data::IPhoneData::Prepare(useWebRtc);
  return true;
}

}  // namespace pd_test
