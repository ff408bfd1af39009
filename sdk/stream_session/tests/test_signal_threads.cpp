// Packers, unpackers and the result-text table keep no shared state: many threads may use them
// at once and each gets exactly its own message back (run under TSan in CI).

#include "signal_frame.h"
#include "signal_pack.h"
#include "signal_unpack.h"
#include "wire_test_util.h"

#include <stream_session/ws_proto_interface.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace stream_session;

// Each thread owns its buffer, strings and records, so the atomic counter is the only variable the
// threads share. They count failures instead of asserting, and the total is checked once at the
// end.
TEST(SignalThreads, ConcurrentPackAndUnpackStayIndependent) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 1500;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      std::vector<char> buf(4096);
      for (int i = 0; i < kRounds; ++i) {
        // Thread and round number are both in the text, so a message mixed up with another
        // thread's, or left over from an earlier round, compares unequal.
        const std::string msg = "thread " + std::to_string(t) + " round " + std::to_string(i);
        const std::string service = "svc" + std::to_string(t);
        const int n = pack_msgtrans_req(buf.data(), static_cast<int>(buf.size()), msg.c_str(), service.c_str(),
                                        "sid", i);
        SignalMessage frame;
        MsgTransReq r;
        if (n < 0 || !ReadSignalFrame(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(n),
                                      kFrameBinary, frame) ||
            unpack_msgtrans_req(r, frame.body, static_cast<int>(frame.bodyLength)) != 0 || r.msg != msg ||
            r.service != service || r.timestamp != i) {
          ++mismatches;
        }
        // The cast brings the round number into signed char range, and the last argument
        // alternates between even and odd rounds.
        const int k = IWSProtoInterface::PackInKeyboardReq(buf.data(), static_cast<int>(buf.size()),
                                                           static_cast<signed char>(i), (i & 1) != 0);
        if (k <= 0 || std::string(ResultText(kResultAddCandidateFailed)) != "add candidate failed") {
          ++mismatches;
        }
        // With 1500 rounds this runs at 0, 500 and 1000: the first and last report AUTH_R, the
        // middle one OUT_SCREEN.
        if (i % 500 == 0) {
          ReportMalformedBody(i % 1000 == 0 ? AUTH_R : OUT_SCREEN);  // logs from several threads
        }
      }
    });
  }
  // The threads hold a reference to the counter, so they must all end before it is read or goes
  // out of scope.
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(mismatches.load(), 0);
}
