// CHttpHandle: one libcurl easy transfer. See http_handle_interface.h for the contract.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "asyn_oper.h"
#include "http_client/http_handle_interface.h"

namespace http_client {

class CHttpFrame;
class CurlShare;

class CHttpHandle : public IHttpHandleInterface,
                    public IAsynOperInterface,
                    public std::enable_shared_from_this<CHttpHandle> {
 public:
  CHttpHandle() = default;
  ~CHttpHandle() override;

  int Init(const char* url, const char* requestSeq, int method,
           std::shared_ptr<IHttpHandleNotic> notice, int connectTimeoutMs, int timeoutMs,
           void* user) override;
  int Stop() override;
  int SetPostFields(const char* body) override;
  void SetOwner(std::shared_ptr<HttpReqParam> owner) override;
  int SendWsData(std::shared_ptr<std::vector<char>> payload, int frameType,
                 size_t* sent) override;
  int SetVerbose() override;
  int SetOutputFile(const char* path) override;
  int SetProgress(bool on) override;
  int SetSslVerify(const char* caPath) override;
  int SetHeaders(const std::list<std::string>& lines) override;
  int SetUploadData(int64_t size) override;
  void* GetUserData() override { return user_; }
  const std::string& GetUrl() override { return url_; }
  const std::string& GetRequestSeq() override { return request_seq_; }
  const std::string& GetResponseData() override { return response_; }
  int GetResponseCode() override;
  void GetStoredText(std::string& out) override { out = post_body_; }
  std::shared_ptr<HttpReqParam> GetOwner() override { return owner_; }
  void GetStoredList(std::list<std::string>& out) override { out = header_texts_; }

  int DealAsynOper(const std::shared_ptr<AsynOperReq>& req,
                   const std::shared_ptr<CHttpFrame>& frame) override;
  bool CancelAsynOper(const std::shared_ptr<AsynOperReq>& req) override;

  // Called by AddHttpReq on the caller's thread.
  void BindFrame(std::shared_ptr<CHttpFrame> frame);
  // Loop thread: libcurl reported the transfer done.
  static void FinishHttpReq(CHttpFrame& frame, CURL* easy, CURLcode result);
  // Loop thread, frame stopping: take the transfer out and report it failed.
  void EndAtStop(CHttpFrame& frame);

 private:
  std::shared_ptr<CHttpFrame> frame();
  int RemoveFromMulti(CHttpFrame& frame, const char* what);
  void Release();
  // Checking on; |extraFile| / |extraDir| (may be null) are trusted beside the defaults.
  int ApplyTlsDefaults(const char* extraFile = nullptr, const char* extraDir = nullptr);

  static size_t WriteCb(char* data, size_t size, size_t count, void* ctx);
  static size_t ReadCb(char* buffer, size_t size, size_t count, void* ctx);
  static int XferInfoCb(void* ctx, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                        curl_off_t ulnow);
  static int DebugCb(CURL* easy, curl_infotype kind, char* data, size_t size, void* ctx);

  CURL* easy_ = nullptr;
  std::string url_;
  int method_ = 0;
  std::string request_seq_;
  void* user_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
  std::string output_path_;
  FILE* output_ = nullptr;
  std::string response_;
  std::list<std::string> header_texts_;
  std::string post_body_;
  std::shared_ptr<HttpReqParam> owner_;
  std::shared_ptr<IHttpHandleNotic> notice_;
  // Heap cell holding a reference to this handle from Init until the release; libcurl's
  // callback context.
  std::shared_ptr<CHttpHandle>* context_ = nullptr;
  std::mutex frame_mutex_;
  std::shared_ptr<CHttpFrame> frame_;   // guarded by frame_mutex_
  std::shared_ptr<CurlShare> share_;    // loop thread; the share the easy handle is attached to
  CHttpFrame* in_multi_ = nullptr;      // loop thread; the frame whose multi handle runs it
  bool ended_at_stop_ = false;          // loop thread; reported -2 by a stop, libcurl still has it
  std::atomic<int> state_{0};           // 0 idle, 1 initialising, 2 initialised, 3 releasing
};

}  // namespace http_client
