// Command line of the watch programs: --mode websocket|webrtc and --seconds N.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace watch_example {

struct WatchArgs {
  std::string mode = "websocket";
  int seconds = 5;
  bool webrtc() const { return mode == "webrtc"; }
};

// Fills |args|; on a bad command line prints why and returns false (exit status 2).
inline bool ParseWatchArgs(int argc, char** argv, const char* program, WatchArgs& args) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--mode") && i + 1 < argc) {
      args.mode = argv[++i];
    } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      args.seconds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--mode websocket|webrtc] [--seconds N]\n", program);
      return false;
    }
  }
  if ((args.mode != "websocket" && args.mode != "webrtc") || args.seconds < 1) {
    std::fprintf(stderr, "%s: bad --mode or --seconds\n", program);
    return false;
  }
  return true;
}

}  // namespace watch_example
