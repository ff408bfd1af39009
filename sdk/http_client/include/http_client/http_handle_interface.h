// One HTTP(S) transfer carried by a frame (see http_client.h).
//
// Create, Init, set headers/body/... , hand it to a running frame with AddHttpReq, read the
// status and body after OnHttpFinish, and give it back with DelHttpReq (which frees the libcurl
// objects; an initialised handle is freed only after that). Setters and getters take no lock:
// use them from one thread at a time, before the handle is added or after it has finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "http_client/http_client_export.h"

namespace http_client {

class IHttpHandleInterface;

// Methods given to Init.
enum HttpMethod : int { kHttpGet = 0, kHttpPost = 1, kHttpUpload = 2, kHttpWebSocket = 3 };

// Transfer results handed to OnHttpFinish.
enum HttpFinishResult : int { kHttpFinishOk = 0, kHttpFinishFailed = -2 };

// The most a handle keeps of response bodies (the service's answers are a few kilobytes): a reply
// that would take it past this ends the transfer as failed. A body written to an output file is
// not bounded.
inline constexpr size_t kMaxResponseBytes = size_t{64} << 20;

// The user's per-request record; http_client keeps it for the user and never reads it.
struct HttpReqParam {
  virtual ~HttpReqParam() = default;
};

// Notices of one transfer; all are called on the frame's loop thread.
class IHttpHandleNotic {
 public:
  // WebSocket transfers only: one whole received message.
  virtual void OnHttpData(const char* /*data*/, size_t /*length*/, int /*frameType*/, void* /*user*/) {}
  // Transfer progress (only after SetProgress(true)).
  virtual void OnHttpProgress(const char* /*requestSeq*/, const char* /*url*/, int64_t /*downloadTotal*/,
                              int64_t /*downloaded*/, int64_t /*uploadTotal*/, int64_t /*uploaded*/,
                              void* /*user*/) {}
  // Upload data (method 2): write at most size * count bytes into buffer; 0 ends the upload.
  virtual size_t OnHttpRead(std::shared_ptr<IHttpHandleInterface> /*handle*/, char* /*buffer*/,
                            size_t /*size*/, size_t /*count*/, void* /*user*/) {
    return 0;
  }
  // The transfer ended: 0 when libcurl completed it (whatever the HTTP status), -2 when it failed
  // (refused, timed out, TLS, name, stopped frame). Read the status with GetResponseCode.
  virtual void OnHttpFinish(std::shared_ptr<IHttpHandleInterface> /*handle*/, int /*result*/, void* /*user*/) {}
  virtual ~IHttpHandleNotic() = default;
};

class HTTP_CLIENT_EXPORT IHttpHandleInterface {
 public:
  // A new idle handle.
  static std::shared_ptr<IHttpHandleInterface> Create();

  // url must not be null; requestSeq may be null (kept as ""); method: HttpMethod; the
  // time-outs are in ms (0: libcurl's default). The WebSocket method is not supported by this
  // build's libcurl and fails. 0, or -1 (also when already initialised).
  virtual int Init(const char* url, const char* requestSeq, int method,
                   std::shared_ptr<IHttpHandleNotic> notice, int connectTimeoutMs, int timeoutMs,
                   void* user) = 0;
  // Takes a running transfer out of its frame without OnHttpFinish; any thread.
  virtual int Stop() = 0;
  // POST handles: the body (copied; zero-terminated text).
  virtual int SetPostFields(const char* body) = 0;
  virtual void SetOwner(std::shared_ptr<HttpReqParam> owner) = 0;
  // WebSocket frames (type 1 text, 2 binary, 3 close); unsupported here, returns -1.
  virtual int SendWsData(std::shared_ptr<std::vector<char>> payload, int frameType,
                         size_t* sent) = 0;
  // Logs a trace of the transfer: libcurl's connection texts, request and status lines,
  // header names and sizes. Header values and bodies are never logged.
  virtual int SetVerbose() = 0;
  // Writes the body to this file (UTF-8 path) instead of keeping it.
  virtual int SetOutputFile(const char* path) = 0;
  virtual int SetProgress(bool on) = 0;
  // Certificate checking. A path (PEM file or hashed folder) is trusted beside the system CAs and
  // the process CA file. Null keeps checking on with those defaults, unless the host has called
  // AllowInsecureTls(true): then null switches checking off for this handle.
  virtual int SetSslVerify(const char* caPath) = 0;
  // Complete header lines ("Name: value"); a second call adds to the first.
  virtual int SetHeaders(const std::list<std::string>& lines) = 0;
  // Upload handles: the size of the body that OnHttpRead supplies.
  virtual int SetUploadData(int64_t size) = 0;
  virtual void* GetUserData() = 0;
  virtual const std::string& GetUrl() = 0;
  virtual const std::string& GetRequestSeq() = 0;
  // The body kept so far, at most kMaxResponseBytes.
  virtual const std::string& GetResponseData() = 0;
  // HTTP status of the last response (0 before any), or -1.
  virtual int GetResponseCode() = 0;
  virtual void GetStoredText(std::string& out) = 0;
  virtual std::shared_ptr<HttpReqParam> GetOwner() = 0;
  virtual void GetStoredList(std::list<std::string>& out) = 0;
  virtual ~IHttpHandleInterface() = default;

 protected:
  IHttpHandleInterface() = default;
  IHttpHandleInterface(const IHttpHandleInterface&) = default;
  IHttpHandleInterface& operator=(const IHttpHandleInterface&) = default;
};

}  // namespace http_client
