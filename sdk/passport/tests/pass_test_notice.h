// Notice that records every answer for the end-to-end tests and lets a test wait for them.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <passport/passport_interface.h>

namespace passport_test {

// Stores the answers a client delivers to its notice object, in order of arrival, so that a test
// can wait for a number of them and inspect copies. The answer callbacks pack their arguments into
// an Answer tagged with a slot number and pass it to Add, which counts sync markers apart, runs
// the hook, then stores the answer and wakes the waiters. OnUploadFileRead instead serves bytes
// from the prepared upload text. One mutex guards answers, sync count and upload state, but not
// the hook.
struct Answer {
  int slot = -1;  // notice slot
  int result = 0;
  int httpCode = 0;
  std::shared_ptr<passport::BaseReq> req;
  std::shared_ptr<passport::BaseRsp> rsp;
  std::string requestSeq;
  void* user = nullptr;
  std::string body;  // HttpGet
};

class RecordingNotice : public passport::IPassportNotic {
 public:
  // Waits until at least n answers arrived; false on time-out.
  bool WaitFor(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested under the lock before sleeping and after each wake-up, so answers
    // that came earlier count and spurious wake-ups do no harm. n is a total since construction:
    // after three answers, pass 5 to wait for two more.
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return answers_.size() >= n; });
  }
  std::vector<Answer> Answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies the list while locked, so the test can walk through it as more answers arrive. The
    // req and rsp pointers in the copies still share their objects with the recorded ones.
    return answers_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_.size();
  }
  // Answers to requests made with this request sequence are not recorded: they only show that
  // the client's loop has handled everything that finished before them.
  static constexpr const char* kSyncSeq = "sync";
  size_t Syncs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return syncs_;
  }
  bool WaitSyncs(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return syncs_ >= n; });
  }
  // Called on the loop thread for each answer before it is recorded; set before any request.
  void SetHook(std::function<void(const Answer&)> hook) { hook_ = std::move(hook); }
  // Upload body served by OnUploadFileRead.
  void SetUploadBody(std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    upload_ = std::move(body);
    // Rewinds together with the new text, under the same lock; an old position could lie beyond
    // the end of a shorter text.
    uploadPos_ = 0;
  }

  void OnGetPhoneConnectRsp(passport::HttpReqResult r, int c, std::shared_ptr<passport::PhoneConnectReq> q,
                            std::shared_ptr<passport::PhoneConnectRsp> p, const char* s, void* u) override {
    // The braces fill Answer in its declared order, so reordering its fields breaks these
    // callbacks. body is left empty. s becomes a std::string and therefore must not be null.
    Add({0, r, c, q, p, s, u});
  }
  void OnRefreshSessionRsp(passport::HttpReqResult r, int c, std::shared_ptr<passport::RefreshSessionReq> q,
                           std::shared_ptr<passport::RefreshSessionRsp> p, const char* s, void* u) override {
    Add({1, r, c, q, p, s, u});
  }
  void OnGetStatMessageSecurityTokenRsp(passport::HttpReqResult r, int c, std::shared_ptr<passport::BaseReq> q,
                                        std::shared_ptr<passport::SecurityTokenRsp> p, const char* s,
                                        void* u) override {
    Add({2, r, c, q, p, s, u});
  }
  void OnStatMessageCollectRsp(passport::HttpReqResult r, int c, std::shared_ptr<passport::MessageCollectReq> q,
                               std::shared_ptr<passport::MessageCollectRsp> p, const char* s, void* u) override {
    Add({3, r, c, q, p, s, u});
  }
  void OnPhoneGroupControlConnectRsp(passport::HttpReqResult r, int c,
                                     std::shared_ptr<passport::PhoneGroupControlConnectReq> q,
                                     std::shared_ptr<passport::PhoneGroupControlConnectRsp> p, const char* s,
                                     void* u) override {
    Add({4, r, c, q, p, s, u});
  }
  void OnScreenshotRsp(passport::HttpReqResult r, int c, std::shared_ptr<passport::ScreenshotReq> q,
                       std::shared_ptr<passport::ScreenshotRsp> p, const char* s, void* u) override {
    Add({5, r, c, q, p, s, u});
  }
  void OnHttpGetRsp(passport::HttpReqResult r, int c, const char* body, int len, const char* s, void* u) override {
    Answer a{6, r, c, nullptr, nullptr, s, u};
    // A null body is stored as empty and its length is ignored. Otherwise exactly len bytes are
    // copied, so zero bytes inside the body are kept.
    a.body.assign(body ? body : "", body ? static_cast<size_t>(len) : 0);
    Add(a);
  }
  void OnGetLocationRsp(passport::HttpReqResult r, int c, std::shared_ptr<passport::GetLocationRsp> p, const char* s,
                        void* u) override {
    Add({7, r, c, nullptr, p, s, u});
  }
  void OnGetLogReportConfigRsp(passport::HttpReqResult r, int c, std::shared_ptr<passport::GetLogUploadConfigReq> q,
                               std::shared_ptr<passport::LogReportConfigRsp> p, const char* s, void* u) override {
    Add({8, r, c, q, p, s, u});
  }
  void OnGetPlayQosReportConfigRsp(passport::HttpReqResult r, int c,
                                   std::shared_ptr<passport::GetPlayQosReportConfigReq> q,
                                   std::shared_ptr<passport::PlayQosReportConfigRsp> p, const char* s,
                                   void* u) override {
    Add({9, r, c, q, p, s, u});
  }
  void OnPlayQosReportRsp(passport::HttpReqResult r, int c, std::shared_ptr<passport::PlayQosReportReq> q,
                          std::shared_ptr<passport::PlayQosReportRsp> p, const char* s, void* u) override {
    Add({10, r, c, q, p, s, u});
  }
  size_t OnUploadFileRead(const char* s, char* buffer, size_t size, size_t count, void* u) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The buffer holds size * count bytes. A 10-byte upload read through a 4-byte buffer returns
    // 4, 4, 2 and then 0. uploadPos_ never passes the end of the text, so the subtraction cannot
    // wrap.
    size_t n = std::min(size * count, upload_.size() - uploadPos_);
    std::copy_n(upload_.data() + uploadPos_, n, buffer);
    uploadPos_ += n;
    return n;
  }
  void OnUploadFile(passport::HttpReqResult r, int c, const char* s, void* u) override {
    Add({12, r, c, nullptr, nullptr, s, u});
  }
  void OnGetLinkCheckInfoRsp(passport::HttpReqResult r, int c, std::shared_ptr<passport::GetLinkCheckInfoReq> q,
                             std::shared_ptr<passport::GetLinkCheckInfoRsp> p, const char* s, void* u) override {
    Add({13, r, c, q, p, s, u});
  }

 private:
  void Add(Answer a) {
    // Tested first, so a marker neither reaches the hook nor changes the count that WaitFor looks
    // at.
    if (a.requestSeq == kSyncSeq) {  // a marker of the loop's progress, not an answer
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++syncs_;
      }
      // WaitFor and WaitSyncs share one condition variable, so all waiters are woken; waking a
      // single one could pick a thread whose condition has not changed.
      cv_.notify_all();
      return;
    }
    // Runs without the mutex held, so the hook may call Count or Answers; under the lock that
    // would deadlock, as std::mutex is not recursive.
    if (hook_) hook_(a);  // before the answer is visible to WaitFor
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Moving is possible because the hook has finished with the answer and nothing below reads
      // it.
      answers_.push_back(std::move(a));
    }
    cv_.notify_all();
  }

  std::function<void(const Answer&)> hook_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;  // guarded by mutex_
  size_t syncs_ = 0;             // guarded by mutex_
  std::string upload_;           // guarded by mutex_
  size_t uploadPos_ = 0;         // guarded by mutex_
};

}  // namespace passport_test
