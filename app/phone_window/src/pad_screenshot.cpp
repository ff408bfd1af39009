/*
 * Asks the service for a screenshot of one phone, fetches the picture into a time-stamped file and
 * opens the folder it lies in. reqDeviceImg sends the request; if the reply already carries an
 * address, DownloadUrlImage runs at once, otherwise one delayed poll with the task id looks for
 * it. Requests, timer, download, conversion and clock are reached through services_, so they can
 * be replaced, and DefaultServices supplies the real ones. Only lastTarget_ is guarded by mutex_;
 * the pad's fields are read under the DataManager lock.
 */
#include "phone_window/pad_screenshot.h"

#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <strings.h>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/http_manager.h"
#include "core/process_utils.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "nbase/thread_manager.h"
#include "phone_window/pad_log.h"

namespace pad_shot {

Json::Value request_body(const std::string& instanceCode, int platformType) {
  Json::Value body(Json::objectValue);
  Json::Value codes(Json::arrayValue);
  codes.append(instanceCode);
  body["instanceCodes"] = codes;
  // Type 1 gets quality 1, type 4 gets 100 and the others 0. Types 2 and 8 add fields of their own
  // below, so type 8 sends quality 0 together with scale 5 and fullQuality 100.
  body["quality"] = platformType == 1 ? 1 : platformType == 4 ? 100 : 0;
  if (platformType == 2) body["pictureQuality"] = 100;
  if (platformType == 8) {
    body["scale"] = 5;
    body["fullQuality"] = 100;
  }
  return body;
}

Json::Value info_body(const std::string& instanceCode, const std::string& taskId) {
  Json::Value body(Json::objectValue);
  body["instanceCode"] = instanceCode;
  body["taskId"] = taskId;
  return body;
}

// Reads the first entry of "data" only. A reply of another shape gives empty strings rather than
// an error, so callers just test whether url is empty. The shape is checked before each lookup
// because jsoncpp does not accept a key on a value such as a string or an array.
Reply read_reply(const Json::Value& reply) {
  Reply out;
  if (!reply.isObject()) return out;
  const Json::Value& data = reply["data"];
  if (!data.isArray() || data.empty() || !data[0].isObject()) return out;
  auto text = [&](const char* key) { return data[0][key].isString() ? data[0][key].asString() : std::string(); };
  out.instanceCode = text("instanceCode");
  out.taskId = text("taskId");
  out.url = text("url");
  return out;
}

// tm_year counts from 1900 and tm_mon from 0, hence the additions. The millisecond is not padded:
// 5 March 2024, 07:08:09 and 45 ms gives 2024030507080945.
std::string file_stamp(const std::tm& t, int millisecond) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec, millisecond);
  return buf;
}

bool fetchable(const std::string& url) {
  return strncasecmp(url.c_str(), "https://", 8) == 0 || strncasecmp(url.c_str(), "http://", 7) == 0;
}

bool needs_conversion(int platformType) { return platformType == 4 || platformType == 16; }

}  // namespace pad_shot

PadScreenshot::Services PadScreenshot::DefaultServices() {
  Services s;
  s.request = [](const std::string& path, const Json::Value& body, std::function<void(const Json::Value&)> onReply) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    HttpManager::GetInstance().createRequest(ConfigManager::GetInstance().getBaseUrl() + path, onReply, "POST",
                                             Json::writeString(w, body), THREAD_MISC, true, nullptr, SOURCE_PC, nullptr,
                                             "", 1);
  };
  s.later = [](int ms, std::function<void()> fn) {
    nbase::ThreadManager::PostDelayedTask(THREAD_TIMER, std::move(fn), nbase::TimeDelta::FromMilliseconds(ms));
  };
  s.download = [](const std::string& url, const std::string& path, std::function<void(bool)> done) {
    // Only the success flag is passed on; the string that comes with it is dropped.
    HttpManager::GetInstance().createDownloadFile(url, path,
                                                  [done](bool ok, const std::string&) { done(ok); });
  };
  s.convert = [](const std::string& source, const std::string& target) {
    return convert_image_to_png(utf8_to_wide(source), utf8_to_wide(target));
  };
  s.openFolder = [](const std::string& folder) { open_with_shell(utf8_to_wide(folder)); };
  s.now = [](std::tm* local, int* ms) {
    timeval tv{};
    // One clock reading supplies both the seconds and the milliseconds, so the two parts of a
    // stamp belong together.
    gettimeofday(&tv, nullptr);
    time_t secs = tv.tv_sec;
    localtime_r(&secs, local);
    *ms = static_cast<int>(tv.tv_usec / 1000);
  };
  // The folder is read once, here; an object built from these services keeps it even if the
  // setting changes later.
  s.folder = ConfigManager::GetInstance().getScreenshotDir();
  return s;
}

PadScreenshot::PadScreenshot(std::shared_ptr<PadInfo> pad, Services services)
    : pad_(std::move(pad)), services_(std::move(services)) {}

std::string PadScreenshot::code() const {
  // The lock is held until the string has been copied out, so the caller can use the result
  // without it.
  auto lock = DataManager::GetInstance().lock();
  return pad_ ? pad_->instanceCode : std::string();
}

int PadScreenshot::platformType() const {
  auto lock = DataManager::GetInstance().lock();
  return pad_ ? pad_->supplierType : 0;
}

// For a picture that needs conversion this is the .tmp path, which is removed once the conversion
// has been tried, not the path of the PNG.
std::string PadScreenshot::lastTarget() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return lastTarget_;
}

void PadScreenshot::reqDeviceImg() {
  // weak_from_this is expired unless a shared_ptr owns the object, so nothing is sent for one made
  // in any other way.
  if (!pad_ || !services_.request || weak_from_this().expired()) return;
  services_.request(pad_shot::kShotPath, pad_shot::request_body(code(), platformType()),
                    Bound([](PadScreenshot& self, const Json::Value& reply) { self.OnDeviceImgReply(reply); }));
}

void PadScreenshot::OnDeviceImgReply(const Json::Value& reply) {
  const pad_shot::Reply r = pad_shot::read_reply(reply);
  if (!r.url.empty()) {
    DownloadUrlImage(r.url);
    return;
  }
  // One poll two seconds later, and no retry after it.
  const std::string taskId = r.taskId;
  services_.later(pad_shot::kPollDelayMs, Bound([taskId](PadScreenshot& self) { self.reqDeviceImgResult(taskId); }));
}

void PadScreenshot::reqDeviceImgResult(const std::string& taskId) {
  services_.request(pad_shot::kInfoPath, pad_shot::info_body(code(), taskId),
                    Bound([](PadScreenshot& self, const Json::Value& reply) { self.OnDeviceImgResultReply(reply); }));
}

void PadScreenshot::OnDeviceImgResultReply(const Json::Value& reply) {
  const pad_shot::Reply r = pad_shot::read_reply(reply);
  // Without an address the attempt ends here silently: no file, no further poll.
  if (!r.url.empty()) DownloadUrlImage(r.url);
}

void PadScreenshot::DownloadUrlImage(const std::string& url) {
  // An address from the reply could name a local file ("file://") or another scheme: only
  // http(s) is fetched.
  if (!pad_shot::fetchable(url)) {
    pad_log::Line("screenshot: address refused (http or https only)");
    return;
  }
  std::tm local{};
  int ms = 0;
  services_.now(&local, &ms);
  const std::string stamp = pad_shot::file_stamp(local, ms);
  const std::string folder = services_.folder;
  const std::string png = folder + "/" + stamp + ".png";
  const bool convert = pad_shot::needs_conversion(platformType());
  // A picture to be converted is first saved as .tmp beside its final name, so the .png name
  // appears only through the conversion.
  const std::string target = convert ? folder + "/" + stamp + ".tmp" : png;
  std::error_code ec;
  // The error code keeps a failure from throwing; the download is tried in any case.
  std::filesystem::create_directories(folder, ec);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    lastTarget_ = target;
  }
  // The last step captures values only: it runs even when the window has gone.
  auto convertFn = services_.convert;
  auto openFn = services_.openFolder;
  services_.download(url, target, [convert, target, png, folder, convertFn, openFn](bool ok) {
    if (!ok) {
      pad_log::Line("screenshot: download failed");
      std::error_code rm;
      std::filesystem::remove(target, rm);
      return;
    }
    if (convert) {
      const bool converted = convertFn && convertFn(target, png);
      std::error_code rm;
      // The .tmp file goes whether or not the conversion worked. A missing convert function counts
      // as a failed conversion.
      std::filesystem::remove(target, rm);
      if (!converted) {
        pad_log::Line("screenshot: conversion to PNG failed");
        return;
      }
    }
    if (openFn) openFn(folder);
  });
}
