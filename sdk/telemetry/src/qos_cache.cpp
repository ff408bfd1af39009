/*
 * Collects samples by URL until TakeAll removes them together; Requeue can return a batch that
 * could not be delivered. size_ must equal the sum of all list lengths, since the limit checks
 * rely on it alone.
 */
#include "qos_cache.h"

#include <algorithm>

namespace telemetry {

size_t CQosCache::Add(const std::string& url, passport::PlayQosReportData sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t dropped = 0;
  // With 5000 held, the next Add returns 5000 and leaves just its own sample.
  if (size_ >= kMaxSamples) {
    dropped = size_;
    cache_.clear();
    size_ = 0;
  }
  cache_[url].push_back(std::move(sample));
  ++size_;
  return dropped;
}

CQosCache::Batches CQosCache::TakeAll() {
  std::map<std::string, std::deque<passport::PlayQosReportData>> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap keeps the lock short: the lists become vectors after it is released.
    taken.swap(cache_);
    size_ = 0;
  }
  Batches out;
  for (auto& [url, list] : taken) {
    if (list.empty()) continue;
    out[url].assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  }
  return out;
}

CQosCache::RequeueResult CQosCache::Requeue(const std::string& url,
                                            const std::vector<passport::PlayQosReportData>& samples) {
  RequeueResult r;
  if (url.empty() || samples.empty()) return r;
  std::lock_guard<std::mutex> lock(mutex_);
  r.cached = size_;
  if (size_ >= kMaxSamples) return r;
  // With 4998 held and a batch of 5, kept is 2: the first two go in ahead of samples added since.
  r.kept = std::min(kMaxSamples - size_, samples.size());
  auto& list = cache_[url];
  list.insert(list.begin(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(r.kept));
  size_ += r.kept;
  return r;
}

size_t CQosCache::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_;
}

void CQosCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  cache_.clear();
  size_ = 0;
}

}  // namespace telemetry
