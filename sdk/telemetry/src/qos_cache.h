// The play-quality sample cache: samples per report URL, oldest first, at most kMaxSamples in
// all URLs together. No I/O; the collector logs what the results tell.
// Thread-safe: every member takes the cache's own mutex.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <passport/passport_req.h>

namespace telemetry {

class CQosCache {
 public:
  static constexpr size_t kMaxSamples = 5000;
  using Batches = std::map<std::string, std::vector<passport::PlayQosReportData>>;

  // Appends sample to url's list. When the cache already holds kMaxSamples or more, everything
  // is dropped first and the number dropped is returned; otherwise 0.
  size_t Add(const std::string& url, passport::PlayQosReportData sample);
  // Takes everything, leaving the cache empty; URLs in ascending order.
  Batches TakeAll();

  struct RequeueResult {
    size_t cached = 0;  // samples in the cache before the batch came back
    size_t kept = 0;    // samples of the batch put back
  };
  // Puts the first samples of a failed batch back in front of url's list, as many as fit under
  // the limit; the rest of the batch is dropped. Nothing for an empty url or batch.
  RequeueResult Requeue(const std::string& url, const std::vector<passport::PlayQosReportData>& samples);

  size_t Size() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<passport::PlayQosReportData>> cache_;  // guarded by mutex_
  size_t size_ = 0;                                                       // guarded by mutex_
};

}  // namespace telemetry
