/*
 * Samples a window from a thread of its own and turns the samples into delays. Run() grabs a strip
 * of pixels, reads the frame number in it and adds each change with its time to seen_, which
 * Seen() copies out under the lock. SendToSeenMs() then pairs those entries with send times, and
 * Percentile() sums up the result.
 */
#include "support/window_watch.h"

#include <sim/stream_frame_mark.h>

#include <algorithm>
#include <chrono>

namespace ps_test {
namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

WindowWatch::WindowWatch(XWindow& window, const phone_session::RECT& rect, int pictureWidth, int pictureHeight)
    : window_(window), rect_(rect), pictureWidth_(pictureWidth), pictureHeight_(pictureHeight) {}

WindowWatch::~WindowWatch() { Stop(); }

void WindowWatch::Start() {
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void WindowWatch::Stop() {
  // The flag must be set before the join, or Run() would not end. A second call finds nothing to
  // join.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<SeenPicture> WindowWatch::Seen() {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

size_t WindowWatch::Count() {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_.size();
}

void WindowWatch::Run() {
  const int rw = rect_.right - rect_.left, rh = rect_.bottom - rect_.top;
  const sim::FrameMarkLayout l = sim::FrameMarkPlace(pictureWidth_, pictureHeight_);
  // Only the rows of the mark are read.
  const int y0 = rect_.top + static_cast<int>(static_cast<int64_t>(l.y) * rh / pictureHeight_);
  const int y1 = rect_.top + static_cast<int>(static_cast<int64_t>(l.y + l.cell) * rh / pictureHeight_) + 1;
  int last = -1;
  while (!stop_.load()) {
    auto px = window_.Grab(rect_.left, y0, rw, y1 - y0);
    const int64_t now = SteadyNs();
    if (!px.empty()) {
      sim::BgraImage image{px.data(), rw, y1 - y0, rw * 4};
      // The strip starts at y0, so the picture's top is at zero or a negative row of it.
      const int n = sim::ReadFrameMark(image, 0, rect_.top - y0, rw, rh, pictureWidth_, pictureHeight_);
      if (n >= 0 && n != last) {
        last = n;
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back({n, now});
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

std::vector<double> SendToSeenMs(const std::vector<SeenPicture>& seen,
                                 const std::vector<std::pair<uint32_t, int64_t>>& sent) {
  std::vector<double> out;
  for (const auto& s : seen) {
    int64_t best = -1;
    for (const auto& [number, sentNs] : sent) {
      // The mark is compared with the low 16 bits only: number 65541 matches mark 5. The latest
      // send not after the sighting wins.
      if (static_cast<int>(number & 0xFFFF) == s.number && sentNs <= s.seenNs && sentNs > best) best = sentNs;
    }
    // A picture without a matching send adds no entry.
    if (best >= 0) out.push_back(static_cast<double>(s.seenNs - best) / 1e6);
  }
  return out;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds to the nearest index: for four values and p = 50, 1.5 + 0.5 gives index 2.
  const size_t i = std::min(values.size() - 1, static_cast<size_t>(p / 100.0 * (values.size() - 1) + 0.5));
  return values[i];
}

}  // namespace ps_test
