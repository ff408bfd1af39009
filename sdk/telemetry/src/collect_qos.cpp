// Play-quality samples: cached per report URL and posted as one batch per URL every 5 s.
#include "collect_control.h"
#include "collect_log.h"

namespace telemetry {

// Returns 0 once the sample is cached, not once it is delivered: the sending is left to
// FlushPlayQosReports. A state other than 2, a null or empty URL, or one that fails IsHttpsUrl
// gives -1 and caches nothing.
int CCollectControl::PlayQosReport(const char* reportUrl, const passport::PlayQosReportData& sample) {
  if (m_State.load() != 2 || !reportUrl || !*reportUrl) return -1;
  // Samples go only over a checked TLS connection to the address the service named.
  if (!IsHttpsUrl(reportUrl)) {
    COLLECT_LOG(kLogWarn, "[collect]PlayQosReport refused, report url is not https");
    return -1;
  }
  // The caller's sample is const, so address and operator are stamped on a copy. With no location
  // known both become empty strings, replacing what the caller had put there.
  passport::PlayQosReportData copy = sample;
  {
    std::lock_guard<std::mutex> lock(m_LocationMutex);
    copy.clientIp = m_Location ? m_Location->clientIp : std::string();
    copy.operator_ = m_Location ? m_Location->operator_ : std::string();
  }
  size_t cleared = m_QosCache.Add(reportUrl, std::move(copy));
  if (cleared > 0) {
    COLLECT_LOG(kLogWarn,
                "[collect]PlayQosReport old data cleared because cache is full, reportUrl[%s], cachedSize[%zu], "
                "maxSize[%d]",
                reportUrl, cleared, static_cast<int>(CQosCache::kMaxSamples));
  }
  return 0;
}

// Whatever TakeAll hands over has left the cache, so a null passport drops it whatever retry says.
// A batch whose call is refused goes back only with retry set; otherwise it is dropped without a
// log line.
void CCollectControl::FlushPlayQosReports(bool retry) {
  CQosCache::Batches taken = m_QosCache.TakeAll();
  if (taken.empty()) return;
  auto pass = Passport();
  if (!pass) {
    COLLECT_LOG(kLogWarn, "[collect]PlayQosReport skipped because passport is null, dataSize[%zu]", taken.size());
    return;
  }
  for (auto& [url, samples] : taken) {
    auto req = std::make_shared<passport::PlayQosReportReq>();
    // Copied, not moved: samples is still needed for the requeue below if the call is refused.
    req->data = samples;
    int rc = pass->PlayQosReport(url.c_str(), req, nullptr, nullptr);
    if (rc != 0 && retry) {
      COLLECT_LOG(kLogError, "[collect]PlayQosReport failed, reportUrl[%s], dataSize[%zu], nRet = %d", url.c_str(),
                  samples.size(), rc);
      RequeuePlayQosReports(url, samples);
    }
  }
}

void CCollectControl::RequeuePlayQosReports(const std::string& url,
                                            const std::vector<passport::PlayQosReportData>& samples) {
  if (url.empty() || samples.empty()) return;
  const size_t n = samples.size();
  CQosCache::RequeueResult r = m_QosCache.Requeue(url, samples);
  const int maxSize = static_cast<int>(CQosCache::kMaxSamples);
  // With the cache full the batch is logged as dropped and r.kept is not consulted. Otherwise the
  // loss is the difference: 10 samples with 4 kept log retrySize 4 and dropSize 6.
  if (r.cached >= CQosCache::kMaxSamples) {
    COLLECT_LOG(kLogWarn,
                "[collect]PlayQosReport retry data dropped because cache is full, reportUrl[%s], dataSize[%zu], "
                "cachedSize[%zu], maxSize[%d]",
                url.c_str(), n, r.cached, maxSize);
  } else if (r.kept < n) {
    COLLECT_LOG(kLogWarn,
                "[collect]PlayQosReport retry data partly dropped, reportUrl[%s], dataSize[%zu], retrySize[%zu], "
                "dropSize[%zu], maxSize[%d]",
                url.c_str(), n, r.kept, n - r.kept, maxSize);
  }
}

// Success takes a completed request, HTTP 200 and a response with code 0. After any other outcome
// the samples are requeued if their URL is known, with no limit on attempts here.
void CCollectControl::OnPlayQosReportRsp(passport::HttpReqResult result, int httpCode,
                                         std::shared_ptr<passport::PlayQosReportReq> req,
                                         std::shared_ptr<passport::PlayQosReportRsp> rsp, const char* requestSeq,
                                         void* user) {
  if (result == passport::HTTP_REQ_SUCCESS && httpCode == 200 && rsp && rsp->code == 0) return;
  const size_t n = req ? req->data.size() : 0;
  // The URL comes from the response, so a null rsp leaves it empty and the samples are dropped
  // below.
  const std::string url = rsp ? rsp->requestPath : std::string();
  COLLECT_LOG(kLogWarn,
              "[collect]PlayQosReport response failed, reportUrl[%s], dataSize[%zu], httpResult[%d], httpCode[%d], "
              "code[%d]",
              url.c_str(), n, static_cast<int>(result), httpCode, rsp ? rsp->code : -1);
  if (result == passport::HTTP_REQ_SUCCESS) ForgetRefusedStatKey(httpCode);  // signed with the same pair
  if (n == 0) return;
  if (url.empty()) {
    COLLECT_LOG(kLogWarn, "[collect]PlayQosReport retry data dropped because report url is empty, dataSize[%zu]", n);
    return;
  }
  RequeuePlayQosReports(url, req->data);
}

}  // namespace telemetry
