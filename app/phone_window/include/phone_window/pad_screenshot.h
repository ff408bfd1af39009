// The phone window's screenshot tool: asks the service for a picture of the phone's screen
// (request and reply on THREAD_MISC), polls once two seconds later when the picture is not ready
// (the wait on THREAD_TIMER), downloads it into the screenshot folder under a time-stamped name
// (THREAD_HTTP), converts it to PNG for the phone kinds that deliver another format, and opens the
// folder. Only a complete download of an http(s) address is converted and opened.
//
// The object belongs to its window (made shared, held by the window alone): every step after the
// click holds only a weak reference until the download starts, and a step that finds the window's
// hold gone is dropped; a step under way (a reply on THREAD_MISC while the window closes on the UI
// thread) holds the object until it returns. The download's last step needs nothing of the window.
#pragma once

#include <json/json.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <mutex>

struct PadInfo;

namespace pad_shot {

inline constexpr char kShotPath[] = "/admin/app/instance/hsOrBdScreenshot";
inline constexpr char kInfoPath[] = "/admin/app/instance/hsOrBdScreenshot-info";
inline constexpr int kPollDelayMs = 2000;

// The first request's body for a phone kind (platform type).
Json::Value request_body(const std::string& instanceCode, int platformType);
// The poll's body.
Json::Value info_body(const std::string& instanceCode, const std::string& taskId);

// "instanceCode", "taskId" and "url" of the reply's "data"[0] (empty when absent or not texts).
struct Reply {
  std::string instanceCode, taskId, url;
};
Reply read_reply(const Json::Value& reply);

// "%04d%02d%02d%02d%02d%02d%d" of a local time and its millisecond (not padded).
std::string file_stamp(const std::tm& local, int millisecond);
// Only http:// and https:// addresses are fetched.
bool fetchable(const std::string& url);
// Kinds 4 and 16 deliver a picture that is converted to PNG.
bool needs_conversion(int platformType);

}  // namespace pad_shot

class PadScreenshot : public std::enable_shared_from_this<PadScreenshot> {
 public:
  // The services a chain uses; tests replace them.
  struct Services {
    // POST of path (under the service base URL) with the body on THREAD_MISC; onReply gets the
    // reply of a successful request on that thread.
    std::function<void(const std::string& path, const Json::Value& body,
                       std::function<void(const Json::Value&)> onReply)>
        request;
    // Runs fn on THREAD_TIMER after ms.
    std::function<void(int ms, std::function<void()> fn)> later;
    // GET of url into path on THREAD_HTTP; done(ok) there.
    std::function<void(const std::string& url, const std::string& path, std::function<void(bool)> done)> download;
    std::function<bool(const std::string& source, const std::string& target)> convert;
    std::function<void(const std::string& folder)> openFolder;
    // Local time and its millisecond.
    std::function<void(std::tm* local, int* millisecond)> now;
    std::string folder;
  };
  // The services of the program: HttpManager, the thread registry, the screenshot folder.
  static Services DefaultServices();

  PadScreenshot(std::shared_ptr<PadInfo> pad, Services services);

  // The tool's click (UI thread); nothing unless the object is owned by a shared pointer.
  void reqDeviceImg();
  // Where the last download went (empty until one started; tests).
  std::string lastTarget() const;

 private:
  void OnDeviceImgReply(const Json::Value& reply);
  void reqDeviceImgResult(const std::string& taskId);
  void OnDeviceImgResultReply(const Json::Value& reply);
  void DownloadUrlImage(const std::string& url);
  std::string code() const;
  int platformType() const;
  // fn(object, args...) while the object is still held by its owner; the object is held during
  // the call.
  template <class F>
  auto Bound(F fn) {
    return [weak = weak_from_this(), fn](auto&&... args) {
      if (auto self = weak.lock()) fn(*self, std::forward<decltype(args)>(args)...);
    };
  }

  std::shared_ptr<PadInfo> pad_;
  Services services_;
  mutable std::mutex mutex_;
  std::string lastTarget_;  // guarded by mutex_
};
