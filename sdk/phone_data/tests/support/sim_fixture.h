// The stand-in service for phone_data's end-to-end tests, benchmark and example: the service API
// and statistics faces over HTTPS (certificate of the sim's test CA, which the process's HTTP
// client is told to trust) and one stream node, all on loopback in this process.
#pragma once

#include <sim/api_face.h>
#include <sim/http_server.h>
#include <sim/private_network.h>
#include <sim/stream_node.h>

#include <string>

namespace pd_test {

// Moves the process into a network namespace of its own with only loopback up, so that WebRTC
// gathers no other address. Call before any thread exists. False when not permitted here.
inline bool EnterPrivateNetwork() { return sim::EnterPrivateNetwork(); }

// Removes `path` (a file, or a folder with all it holds) when the process ends normally, also
// after failed cases: for what a test or bench writes for the whole process, or what an object
// that lives until exit (or is never freed) has made. A child forked after the call leaves it
// alone. Any thread.
void RemoveAtExit(const std::string& path);

struct SimStack {
  sim::HttpServer http{{.host = "127.0.0.1", .tls = true, .credentials = {}}};
  sim::ApiFace api;
  sim::StreamNode node;
  std::string dir;  // log folder of this run

  // Trusts the sim's test CA in the HTTP client, starts the service API and the stream node,
  // points telemetry at the sim (the statistics key pair is only fetched over HTTPS), configures the
  // logger (log names begin with tmpPrefix) into `folder` (made when missing), or without one into
  // a fresh folder under $TMPDIR (else /tmp) named after tmpPrefix, then prepares phone_data.
  // False (with the reason in LastError) when a part did not start.
  // A fresh folder is removed with the object, or when the process ends for one never freed.
  bool Start(const char* tmpPrefix, int logLevel, bool useWebRtc, const std::string& folder = {});
  std::string LastError() const { return error_; }

  // Puts the shared stand-in back to its defaults before a case: no faults, one carrier line,
  // sessions valid for an hour (well above the ten minutes of margin the session cache asks of a
  // row it takes), the node's default behaviour.
  SimStack() = default;
  ~SimStack();
  SimStack(const SimStack&) = delete;
  SimStack& operator=(const SimStack&) = delete;

  void ResetForCase() {
    api.ClearFaults();
    api.SetIspLines({sim::ApiIspLine{}});
    api.SetSessionTtlMs(60 * 60 * 1000);
    node.SetBehavior(sim::StreamNodeBehavior{});
  }

 private:
  std::string error_;
  std::string made_;  // the fresh folder Start made, removed at the end
};

}  // namespace pd_test
