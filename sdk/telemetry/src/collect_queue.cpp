// Statistics messages: the queue, its pass on the "MessageCollect" thread, the statistics key
// pair, and the upload of a log or dump file ahead of the messages that asked for it.
#include <strings.h>

#include <algorithm>

#include <local_store/local_store_interface.h>

#include "collect_control.h"
#include "collect_log.h"

namespace telemetry {

namespace {

// Differs from the prefix given to crash entries in ReportPreviousCrashes, so sequences of the two
// kinds stay apart even when their numbers are equal.
constexpr char kUploadSeqPrefix[] = "MessageCollectUploadLogSeq_";

// Carries the send number in the bits of the user pointer. It points at nothing and must not be
// dereferenced; OnStatMessageCollectRsp turns it back into the key for m_Sending.
void* SendUser(uint64_t n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

bool IsHttpsUrl(const std::string& url) { return url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0; }

// ---- queueing ----

int CCollectControl::StatMessageCollect(std::shared_ptr<passport::MessageCollectReq> req) {
  if (m_State.load() != 2 || !req) return -1;
  if (req->collectType != passport::NET_STATE) {
    if (auto* status = dynamic_cast<passport::MessageCollectStatusData*>(req->data.get())) {
      status->sdkType = SdkTypeText();
    }
  }
  // The flag is read with acquire before either pointer is touched, so that what a writer stored
  // ahead of its release is visible here without a lock.
  const bool sysReady = m_SysInfoReady.load(std::memory_order_acquire);
  if (req->collectType == passport::FINGERPRINT && sysReady && m_SysInfo) req->data = m_SysInfo;
  if (sysReady && m_SimpleSysInfo) req->osInfo = m_SimpleSysInfo;
  size_t held;
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    // Messages in flight count too, because a failed send moves its entry back into the queue. The
    // sum is unchanged by that move, so retries cannot push the total past the limit.
    held = m_MessageQueue.size() + m_Sending.size();
    if (held < kMaxQueuedMessages) {
      MessageCollectEntry e;
      e.message = std::move(req);
      m_MessageQueue.push_back(std::move(e));
    }
  }
  if (held >= kMaxQueuedMessages) {
    COLLECT_LOG(kLogWarn, "[collect]StatMessageCollect refused, queue is full, queued[%zu]", held);
    return -1;
  }
  m_QueueCond.notify_one();
  return 0;
}

// ---- the queue pass (m_QueueMutex held) ----

void CCollectControl::RunQueuePass() {
  // Walks the queue from the front. Say it holds a NET_STATE message A, an SDK_ERROR message B of
  // type ERROR_INFO and another plain message C, with m_UploadSeq at 5: A is sent, B asks for a
  // log upload under number 5 and waits, and C joins that sequence. Later passes stop at B until
  // MarkUploadFinished makes both ready.
  auto pass = Passport();
  bool started = false;
  std::string seqText, pathText;
  auto it = m_MessageQueue.begin();
  while (it != m_MessageQueue.end()) {
    MessageCollectEntry& e = *it;
    bool send = false;
    if (e.ready) {
      send = true;
    } else if (e.waiting) {
      // Stopping here, rather than skipping ahead, keeps later messages from overtaking one whose
      // upload is still running.
      return;
    } else if (!started) {
      const auto& msg = *e.message;
      if (msg.metricType != passport::ERROR_INFO ||
          (msg.collectType != passport::SDK_ERROR && msg.collectType != passport::CONNECT_ERROR)) {
        send = true;
      } else {
        // Crash entries arrive with a sequence and path already set. For other errors the current
        // log is flushed, so that recent lines are in the file, and a new sequence is made.
        if (!e.uploadSeq.empty()) {
          seqText = e.uploadSeq;
          pathText = e.uploadPath;
        } else {
          CollectLogger().Flush();
          CollectLogger().GetLogFilePath(pathText);
          seqText = kUploadSeqPrefix + std::to_string(m_UploadSeq++);
        }
        if (!pass) {
          it = m_MessageQueue.erase(it);  // no client: nothing can ever be sent
          continue;
        }
        // Without data there is no instanceNo to ask with, so the message goes out without its
        // log.
        if (!msg.data) {
          send = true;
        } else {
          auto req = std::make_shared<passport::GetLogUploadConfigReq>();
          req->instanceNo = msg.data->instanceNo;
          // The handler of the answer needs m_QueueMutex, which is held for the whole pass. It
          // therefore finds the entry already marked as waiting, but it must not run on this
          // thread inside the call, or it would deadlock.
          if (pass->GetLogReportConfig(req, seqText.c_str(), nullptr) != 0) {
            COLLECT_LOG(kLogError, "[collect]GetLogReportConfig failed");
            send = true;
          } else {
            started = true;
          }
        }
      }
    }
    if (!send && started) {
      if (!e.uploadSeq.empty()) {
        // An entry of its own sequence waits for that sequence only; one of another sequence
        // asks for its own upload once the earlier ones are done.
        if (e.uploadSeq == seqText) e.waiting = true;
        return;
      }
      // Reached by the entry that began the upload and by those behind it, of any type, that have
      // no sequence of their own. They share one upload and are released together.
      e.uploadSeq = seqText;
      e.uploadPath = pathText;
      e.waiting = true;
      ++it;
      continue;
    }
    // Taken before the call because SendEntry may erase the entry; erasing from a list leaves
    // iterators to other elements valid.
    auto next = std::next(it);
    if (!SendEntry(it, pass)) return;
    it = next;
  }
}

// Returns true when the entry has left the queue, whether sent or dropped, and false when it stays
// in place and the pass must stop.
bool CCollectControl::SendEntry(std::list<MessageCollectEntry>::iterator it,
                                const std::shared_ptr<passport::IPassport>& pass) {
  if (!pass) {
    m_MessageQueue.erase(it);
    return true;
  }
  const uint64_t n = ++m_SendSeq;
  if (pass->StatMessageCollect(it->message, nullptr, SendUser(n)) == 0) {
    it->file.reset();
    // The response handler looks n up under m_QueueMutex, still held here, so the entry is in
    // m_Sending before any answer from another thread is handled.
    m_Sending.emplace(n, std::move(*it));
    m_MessageQueue.erase(it);
    return true;
  }
  // Refused (for instance no key pair yet): kept in place, so that nothing overtakes it, and
  // tried again at the next pass.
  if (++it->sendAttempts >= kMaxSendAttempts) {
    COLLECT_LOG(kLogWarn, "[collect]StatMessageCollect dropped after %d refused sends, collectType[%d]",
                it->sendAttempts, it->message->collectType);
    m_MessageQueue.erase(it);
    return true;
  }
  it->ready = true;  // any upload of it is over; only the send is left
  it->waiting = false;
  return false;
}

// Finds the entry by its send number, then drops it or queues it again. A 404, or a 200 with code
// 7, drops it at once; a 408, 429 or 503 is retried until kMaxSendAttempts is reached.
void CCollectControl::OnStatMessageCollectRsp(passport::HttpReqResult result, int httpCode,
                                              std::shared_ptr<passport::MessageCollectReq> req,
                                              std::shared_ptr<passport::MessageCollectRsp> rsp,
                                              const char* requestSeq, void* user) {
  const uint64_t n = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user));
  const bool answered = result == passport::HTTP_REQ_SUCCESS;
  const bool ok = answered && httpCode == 200 && rsp && rsp->code == 0;
  // Refused for good: the service read the request and said no (a client error, or an envelope
  // with an error code). Anything else (no answer, server trouble, unreadable body) is retried.
  const bool refused = answered && !ok &&
                       ((httpCode >= 400 && httpCode < 500 && httpCode != 408 && httpCode != 429) ||
                        (httpCode == 200 && rsp && rsp->code > 0));
  bool dropped = false;
  int attempts = 0;
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    auto it = m_Sending.find(n);
    if (it == m_Sending.end()) return;
    MessageCollectEntry e = std::move(it->second);
    m_Sending.erase(it);
    if (ok) return;
    attempts = ++e.sendAttempts;
    if (refused || attempts >= kMaxSendAttempts) {
      dropped = true;
    } else {
      // Being ready, the entry is sent again without a second upload. It goes to the front, ahead
      // of newer messages; if sends 5 and 6 fail in that order, 6 ends up before 5.
      e.ready = true;
      e.waiting = false;
      m_MessageQueue.push_front(std::move(e));
    }
  }
  COLLECT_LOG(kLogWarn, "[collect]StatMessageCollect response failed, httpResult[%d], httpCode[%d], code[%d], %s",
              static_cast<int>(result), httpCode, rsp ? rsp->code : -1, dropped ? "dropped" : "will retry");
  if (answered) ForgetRefusedStatKey(httpCode);
  if (!dropped) m_QueueCond.notify_one();
}

// ---- statistics key pair ----

void CCollectControl::ForgetRefusedStatKey(int httpCode) {
  // This run keeps signing with the pair it installed (the process's pair is set once).
  if (httpCode != 401 || m_KeyForgotten.exchange(true)) return;
  // m_KeyForgotten is already set here, so a deletion that fails is not tried again in this run.
  auto store = local_store::ILocalStore::GetDbInstance();
  const int rc = store ? store->DeleteMessageCollectKey() : -1;
  COLLECT_LOG(kLogWarn, "[collect]statistics key pair refused by the service, stored pair %s; a new one is asked "
              "for at the next start", rc == 0 ? "removed" : "not removed");
}

// A store error ends here without asking the service. An absent or incomplete pair leads to a
// request, answered in OnGetStatMessageSecurityTokenRsp.
void CCollectControl::LoadStatMessageKey() {
  auto store = local_store::ILocalStore::GetDbInstance();
  if (!store) return;
  std::string ak, sk;
  int rc = store->SelectMessageCollectKey(ak, sk);
  if (rc < 0) {
    COLLECT_LOG(kLogError, "[collect]select message collect key error");
  } else if (rc > 0 && !ak.empty() && !sk.empty()) {
    passport::IPassport::SetStatMessageSecurityToken(ak.c_str(), sk.c_str());
  } else if (auto pass = Passport()) {
    pass->GetStatMessageSecurityToken(std::make_shared<passport::BaseReq>(), nullptr, nullptr);
  }
}

void CCollectControl::OnGetStatMessageSecurityTokenRsp(passport::HttpReqResult result, int httpCode,
                                                       std::shared_ptr<passport::BaseReq> req,
                                                       std::shared_ptr<passport::SecurityTokenRsp> rsp,
                                                       const char* requestSeq, void* user) {
  // Half a pair is useless for signing, so both parts must be present before anything is stored or
  // installed.
  if (!rsp || rsp->code != 0 || rsp->accessKey.empty() || rsp->accessSecretKey.empty()) return;
  if (auto store = local_store::ILocalStore::GetDbInstance()) {
    store->InsertMessageCollectKey(rsp->accessKey.c_str(), static_cast<int32_t>(rsp->accessKey.size()),
                                   rsp->accessSecretKey.c_str(), static_cast<int32_t>(rsp->accessSecretKey.size()));
  }
  passport::IPassport::SetStatMessageSecurityToken(rsp->accessKey.c_str(), rsp->accessSecretKey.c_str());
}

// ---- log and dump uploads ----

std::list<MessageCollectEntry>::iterator CCollectControl::FindUploader(const std::string& seq) {
  // The caller must hold m_QueueMutex, also while it uses the iterator. The first waiting entry of
  // a sequence holds the file handle and read position for the whole group.
  for (auto it = m_MessageQueue.begin(); it != m_MessageQueue.end(); ++it) {
    if (it->waiting && it->uploadSeq == seq) return it;
  }
  return m_MessageQueue.end();
}

// Called after failed uploads as well as good ones, since entries left waiting would block the
// queue. It locks m_QueueMutex itself, so callers must have released it.
void CCollectControl::MarkUploadFinished(const std::string& seq) {
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    for (auto& e : m_MessageQueue) {
      if (e.uploadSeq != seq) continue;
      e.ready = true;
      e.waiting = false;
      e.file.reset();
    }
  }
  m_QueueCond.notify_one();
}

void CCollectControl::OnGetLogReportConfigRsp(passport::HttpReqResult result, int httpCode,
                                              std::shared_ptr<passport::GetLogUploadConfigReq> req,
                                              std::shared_ptr<passport::LogReportConfigRsp> rsp,
                                              const char* requestSeq, void* user) {
  const std::string seq = requestSeq ? requestSeq : "";
  if (result != passport::HTTP_REQ_SUCCESS) {
    COLLECT_LOG(kLogError, "[collect]GetLogReportConfig failed");
    return MarkUploadFinished(seq);
  }
  if (httpCode != 200) {
    COLLECT_LOG(kLogError, "[collect]GetLogReportConfig get http code [%d]", httpCode);
    ForgetRefusedStatKey(httpCode);
    return MarkUploadFinished(seq);
  }
  if (!rsp) return MarkUploadFinished(seq);
  if (rsp->code != 0) {
    COLLECT_LOG(kLogError, "[collect]GetLogReportConfig get res code [%d]", rsp->code);
    return MarkUploadFinished(seq);
  }
  // Files leave only over a checked TLS connection.
  if (!IsHttpsUrl(rsp->url)) {
    COLLECT_LOG(kLogError, "[collect]GetLogReportConfig upload url is not https, upload skipped");
    return MarkUploadFinished(seq);
  }
  std::unique_lock<std::mutex> lock(m_QueueMutex);
  auto it = FindUploader(seq);
  if (it == m_MessageQueue.end()) {
    lock.unlock();
    return MarkUploadFinished(seq);
  }
  CollectLogger().Flush();
  // The size found here serves as Content-Length, as the limit for OnUploadFileRead and as the
  // measure of completeness in OnUploadFile.
  if (base::CPathUtil::GetFileInfo(it->uploadPath.c_str(), it->fileInfo) != 0 || it->fileInfo.isDirectory) {
    COLLECT_LOG(kLogError, "[collect]stat file [%s] failed", it->uploadPath.c_str());
    lock.unlock();
    return MarkUploadFinished(seq);
  }
  auto pass = Passport();
  if (!pass) {
    lock.unlock();
    return MarkUploadFinished(seq);
  }
  std::list<std::string> headers;
  for (const auto& [name, value] : rsp->headers) {
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || strcasecmp(name.c_str(), "Content-Length") == 0) {
      continue;  // a line break would let the answer write headers of its own
    }
    headers.push_back(name + ":" + value);
  }
  headers.push_back("Content-Length:" + std::to_string(it->fileInfo.size));
  it->file.reset();
  it->bytesRead = 0;
  it->readFailed = false;
  int rc = pass->UploadFile(rsp->url.c_str(), kUploadTimeoutMs, headers, it->fileInfo.size, seq.c_str(), nullptr);
  if (rc == 0) {
    // Entries sharing an upload are expected next to each other: the walk starts at the uploader
    // and ends at the first other sequence. The mutex is still held, so OnUploadFileRead on
    // another thread cannot start before the ids are set.
    for (; it != m_MessageQueue.end() && it->uploadSeq == seq; ++it) {
      it->message->logReportConfigId = rsp->logReportConfigId;
    }
    return;
  }
  lock.unlock();
  COLLECT_LOG(kLogError, "[collect]UploadFile failed, nRet = %d", rc);
  MarkUploadFinished(seq);
}

// Returns the number of items read, not bytes; 0 ends the body. The position lives in the entry,
// so successive calls continue where the last one stopped.
size_t CCollectControl::OnUploadFileRead(const char* requestSeq, char* buffer, size_t size, size_t count,
                                         void* user) {
  const std::string seq = requestSeq ? requestSeq : "";
  std::lock_guard<std::mutex> lock(m_QueueMutex);
  auto it = FindUploader(seq);
  if (it == m_MessageQueue.end()) {
    COLLECT_LOG(kLogError, "[collect]Can not get MessageCollect info while read file with seq[%s]", seq.c_str());
    return 0;  // ends the body: nothing was read
  }
  MessageCollectEntry& e = *it;
  // A read failure is final for this upload, and a zero size would divide by zero below.
  if (e.readFailed || size == 0) return 0;
  const uint64_t total = static_cast<uint64_t>(e.fileInfo.size);
  if (e.bytesRead >= total) {
    e.file.reset();
    return 0;
  }
  if (!e.file) {
    e.file.reset(base::CPathUtil::OpenFile(e.uploadPath.c_str(), "rb", 64));
    if (!e.file) {
      COLLECT_LOG(kLogError, "[collect]open file [%s] failed", e.uploadPath.c_str());
      e.readFailed = true;
      return 0;
    }
  }
  // The size announced in Content-Length is the size when the upload began: a log file that
  // grows meanwhile is cut there, one that shrinks fails the upload.
  uint64_t wantBytes = std::min<uint64_t>(static_cast<uint64_t>(size) * count, total - e.bytesRead);
  // With size 4, count 4 and 10 bytes left, the minimum is 10, cut to 8, and 2 items are returned.
  wantBytes -= wantBytes % size;  // whole items only
  if (wantBytes == 0) return 0;
  const size_t got = fread(buffer, 1, static_cast<size_t>(wantBytes), e.file.get());
  if (got < wantBytes) {
    COLLECT_LOG(kLogError, "[collect]read file [%s] failed at byte %llu of %llu", e.uploadPath.c_str(),
                static_cast<unsigned long long>(e.bytesRead + got), static_cast<unsigned long long>(total));
    e.readFailed = true;
    e.file.reset();
    return 0;  // the upload ends short and fails; the bytes are not handed over as if complete
  }
  e.bytesRead += got;
  if (e.bytesRead >= total) e.file.reset();
  return got / size;
}

void CCollectControl::OnUploadFile(passport::HttpReqResult result, int httpCode, const char* requestSeq, void* user) {
  const std::string seq = requestSeq ? requestSeq : "";
  if (result != passport::HTTP_REQ_SUCCESS) {
    COLLECT_LOG(kLogError, "[collect]OnUploadFile failed");
  } else if (httpCode != 200) {
    COLLECT_LOG(kLogError, "[collect]OnUploadFile get http code [%d]", httpCode);
  }
  int32_t carriedRecords = 0;
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    auto it = FindUploader(seq);
    if (it != m_MessageQueue.end()) {
      it->file.reset();
      // A 200 is not enough: the bytes handed over must also match the size announced, or a dump
      // cut short would count as delivered.
      const bool ok = result == passport::HTTP_REQ_SUCCESS && httpCode == 200 && !it->readFailed &&
                      it->bytesRead == static_cast<uint64_t>(it->fileInfo.size);
      if (it->deleteAfterUpload) {
        // A dump is the only copy of the crash: it goes only once the service has it. Until
        // then its records stay in the store and a later start tries again.
        if (ok) {
          base::CPathUtil::RemoveFile(it->uploadPath.c_str());
          carriedRecords = it->carriedStartRecodeId;
        } else {
          COLLECT_LOG(kLogWarn, "[collect]upload of [%s] failed, file kept for the next start",
                      it->uploadPath.c_str());
        }
      }
    }
  }
  // The id was copied out so that the store is called without the queue lock. It is 0 when no
  // records were carried.
  if (carriedRecords > 0) {
    if (auto store = local_store::ILocalStore::GetDbInstance()) store->DeleteStartRecode(carriedRecords);
  }
  // Must follow the block above: it clears waiting, after which FindUploader would no longer find
  // the entry.
  MarkUploadFinished(seq);
}

}  // namespace telemetry
