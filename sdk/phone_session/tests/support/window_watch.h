// Watches the frame numbers a window shows (sim/stream_frame_mark.h): a thread reads the row of
// the mark from the window's pixels as fast as the server answers and notes every new number with
// the time it was first seen. With the node's record of when it sent each picture this gives the
// delay from the sim's send to the picture in the window.
#pragma once

#include <phone_session/win_types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/x_window.h"

namespace ps_test {

struct SeenPicture {
  int number = -1;
  int64_t seenNs = 0;  // steady clock
};

class WindowWatch {
 public:
  // The picture (pictureWidth x pictureHeight) is shown in rect of the window.
  WindowWatch(XWindow& window, const phone_session::RECT& rect, int pictureWidth, int pictureHeight);
  ~WindowWatch();  // Stop()
  void Start();
  void Stop();
  std::vector<SeenPicture> Seen();
  size_t Count();

 private:
  void Run();

  XWindow& window_;
  phone_session::RECT rect_;
  int pictureWidth_;
  int pictureHeight_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<SeenPicture> seen_;  // guarded by mu_
};

// Delay of each seen picture after the latest send of the same number before it was seen
// (sent: number and steady-clock send time of each picture sent), in milliseconds.
std::vector<double> SendToSeenMs(const std::vector<SeenPicture>& seen,
                                 const std::vector<std::pair<uint32_t, int64_t>>& sent);

// The p-th percentile (0..100) of the values, 0 when there are none.
double Percentile(std::vector<double> values, double p);

}  // namespace ps_test
