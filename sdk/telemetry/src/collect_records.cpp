// Run, session and crash records in the SDK's store, and the crash report of the next start.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <base/path_util.h>
#include <local_store/local_store_interface.h>

#include "collect_control.h"
#include "collect_log.h"
#include "crash_note.h"
#include "store_cipher.h"

namespace telemetry {

namespace {

constexpr char kSdkVersion[] = "1.26.0";
constexpr char kCoreSeqPrefix[] = "CoreMessageCollectUploadLogSeq_";
constexpr char kDumpErrorCode[] = "60700001";
constexpr char kLogErrorCode[] = "60700002";
// How long a dump whose upload keeps failing is carried from start to start.
constexpr int64_t kCarriedDumpMaxAgeMs = 7LL * 24 * 3600 * 1000;

std::string StoreFolder() {
  std::string folder;
  CollectLogger().GetLogPath(folder);
  return folder;
}

// One crash message for a session of the crashed run.
std::shared_ptr<passport::MessageCollectReq> CrashMessage(const local_store::InstanceInfo& info,
                                                          const local_store::CoreRecode& core,
                                                          const std::string& sdkVersion, const std::string& sdkType,
                                                          const char* code) {
  auto msg = std::make_shared<passport::MessageCollectReq>();
  msg->metricType = passport::ERROR_INFO;
  msg->collectType = passport::SDK_ERROR;
  msg->businessType = info.business_type;
  msg->collectTime = core.create_time;
  auto data = std::make_shared<passport::MessageCollectStatusData>();
  data->sessionId = DecryptStoreText(info.session_id.c_str(), static_cast<int>(info.session_id.size()));
  data->instanceNo = info.instance_no;
  data->protocolType = info.protocol_type;
  data->sdkType = sdkType;
  data->sdkVersion1 = sdkVersion;
  data->sdkVersion2 = sdkVersion;
  data->errorCode = code;
  msg->data = std::move(data);
  return msg;
}

// A crash whose dump is to be uploaded this run: until the upload succeeded its records stay in
// the store (under a start record of their own), so that a later start reports it again.
struct CarriedDump {
  std::string seq;
  local_store::CoreRecode core;
  std::vector<local_store::InstanceInfo> instances;
  std::string sdkVersion, sdkType;
  int64_t startTime = 0;
};

int32_t StoreCarriedDump(local_store::ILocalStore& store, const CarriedDump& c) {
  int32_t startId = 0;
  if (store.InsertStartRecode(&startId, c.sdkVersion.c_str(), static_cast<int32_t>(c.sdkVersion.size()),
                              c.sdkType.c_str(), static_cast<int32_t>(c.sdkType.size()), c.startTime) <= 0) {
    COLLECT_LOG(kLogError, "[collect]InsertStartRecode Failed");
    return 0;
  }
  bool ok = true;
  for (local_store::InstanceInfo i : c.instances) {
    i.id = 0;
    i.start_recode_id = startId;
    ok = ok && store.InsertInstanceInfo(i) > 0;
  }
  local_store::CoreRecode core;
  core.dump_file_path = c.core.dump_file_path;  // the log was sent this run: only the dump is left
  core.start_recode_id = startId;
  core.create_time = c.core.create_time;
  ok = ok && store.InsertCoreRecode(core) > 0;
  if (!ok) {
    COLLECT_LOG(kLogError, "[collect]InsertCoreRecode Failed");
    store.DeleteStartRecode(startId);
    return 0;
  }
  return startId;
}

}  // namespace

// ---- session records ----

int CCollectControl::InsertInstanceInfo(int* outId, const char* instanceNo, const char* sessionId, int businessType,
                                        const char* protocolType) {
  local_store::InstanceInfo rec;
  rec.instance_no = instanceNo ? instanceNo : "";
  rec.session_id = EncryptStoreText(sessionId ? sessionId : "");
  rec.business_type = businessType;
  rec.protocol_type = protocolType ? protocolType : "";
  rec.start_recode_id = m_StartRecodeId;
  rec.create_time = NowMs();
  auto store = local_store::ILocalStore::GetDbInstance();
  if (!store) return -1;
  if (store->InsertInstanceInfo(rec) <= 0) {
    COLLECT_LOG(kLogError, "[collect]InsertInstanceInfo failed");
    return -1;
  }
  if (outId) *outId = rec.id;
  return 0;
}

int CCollectControl::UpdataInstanceSessionId(int id, const char* sessionId, int sessionIdLength) {
  auto store = local_store::ILocalStore::GetDbInstance();
  if (!store) return -1;
  std::string encrypted = EncryptStoreText(sessionId ? sessionId : "");
  if (store->UpdataInstanceSessionId(id, encrypted.c_str(), static_cast<int32_t>(encrypted.size())) < 0) {
    COLLECT_LOG(kLogError, "[collect]UpdataInstanceSessionId failed");
    return -1;
  }
  return 0;
}

int CCollectControl::UpdataInstanceProtocolType(int id, const char* protocolType, int protocolTypeLength) {
  auto store = local_store::ILocalStore::GetDbInstance();
  if (!store || !protocolType) return -1;
  if (store->UpdataInstanceProtocolType(id, protocolType, protocolTypeLength) < 0) {
    COLLECT_LOG(kLogError, "[collect]UpdataInstanceProtocolType failed");
    return -1;
  }
  return 0;
}

int CCollectControl::DeleteInstanceInfo(int id) {
  auto store = local_store::ILocalStore::GetDbInstance();
  if (!store) return -1;
  return store->DeleteInstanceInfo(id);
}

// ---- start and crash records ----

void CCollectControl::InsertStartRecord() {
  auto store = local_store::ILocalStore::GetDbInstance();
  if (!store) return;
  const std::string type = SdkTypeText();
  int32_t id = 0;
  if (store->InsertStartRecode(&id, kSdkVersion, static_cast<int32_t>(sizeof(kSdkVersion) - 1), type.c_str(),
                               static_cast<int32_t>(type.size()), NowMs()) <= 0) {
    COLLECT_LOG(kLogError, "[collect]InsertStartRecode Failed");
  } else {
    m_StartRecodeId = id;
  }
  // From here on a crash leaves a note beside the store.
  PrepareCrashNote(CrashNotePath(StoreFolder(), static_cast<long>(getpid())), m_StartRecodeId);
  std::string logPath;
  CollectLogger().GetLogFilePath(logPath);
  UpdateCrashNoteLogPath(logPath);
}

void CCollectControl::ImportCrashNotes(const std::string& folder) {
  auto store = local_store::ILocalStore::GetDbInstance();
  std::vector<base::CPathEntryInfo> entries;
  if (base::CPathUtil::ListDirectory(folder.empty() ? "." : folder.c_str(), entries) != 0) return;
  for (const auto& entry : entries) {
    if (entry.isDirectory || !IsCrashNoteName(entry.name)) continue;
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += entry.name;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    bool stored = true;
    for (const CrashNoteRecord& note : ParseCrashNote(text.str())) {
      local_store::CoreRecode rec;
      rec.dump_file_path = note.dumpPath;
      rec.log_file_path = note.logPath;
      rec.start_recode_id = note.startRecodeId;
      rec.create_time = note.createTime;
      if (store->InsertCoreRecode(rec) <= 0) {
        // A crash of a run whose start record is gone (deleted by another process's start, or
        // never made) can never be stored, nor reported: its sessions went with that record.
        std::string version, type;
        int64_t started = 0;
        if (store->SelectStartRecode(note.startRecodeId, version, type, started) == 0) {
          COLLECT_LOG(kLogWarn, "[collect]crash of run [%d] has no start record; dropped", note.startRecodeId);
          continue;
        }
        COLLECT_LOG(kLogError, "[collect]InsertCoreRecode Failed");
        stored = false;
      }
    }
    // A note whose records could not be stored stays for the next start.
    if (stored) base::CPathUtil::RemoveFile(path.c_str());
  }
}

void CCollectControl::ReportPreviousCrashes(uint64_t& counter) {
  auto store = local_store::ILocalStore::GetDbInstance();
  if (!store) return;
  ImportCrashNotes(StoreFolder());
  std::vector<local_store::CoreRecode> cores;
  if (store->SelectAllCoreRecode(cores) < 0) {
    COLLECT_LOG(kLogError, "[collect]SelectAllCoreRecode Failed");
    return;
  }
  std::vector<CarriedDump> carried;
  for (const auto& core : cores) {
    std::vector<local_store::InstanceInfo> instances;
    if (store->SelectInstanceInfoWithStartRecodeId(core.start_recode_id, instances) < 0) {
      COLLECT_LOG(kLogError, "[collect]SelectInstanceInfoWithStartRecodeId Failed");
      continue;
    }
    std::string sdkVersion, sdkType;
    int64_t startTime = 0;
    if (store->SelectStartRecode(core.start_recode_id, sdkVersion, sdkType, startTime) < 0) {
      COLLECT_LOG(kLogError, "[collect]SelectStartRecode Failed");
      sdkVersion.clear();
      sdkType.clear();
    }
    // A run that crashed without an open session sends nothing (its dump stays on disk).
    {
      std::lock_guard<std::mutex> lock(m_QueueMutex);
      // One message per session, all asking for one upload of the file.
      auto queue = [&](const char* code, const std::string& seq, const std::string& path, bool deleteAfterUpload) {
        for (const auto& i : instances) {
          MessageCollectEntry e;
          e.message = CrashMessage(i, core, sdkVersion, sdkType, code);
          e.uploadSeq = seq;
          e.uploadPath = path;
          e.deleteAfterUpload = deleteAfterUpload;
          m_MessageQueue.push_back(std::move(e));
        }
      };
      const std::string seq1 = kCoreSeqPrefix + std::to_string(counter++);
      // A dump carried over from an earlier start (its record names no log) has been tried at
      // least once; one that could not be uploaded for a week never will be: it is given up
      // instead of being reported again at every start.
      const int64_t age = NowMs() - core.create_time;
      if (!core.dump_file_path.empty() && core.log_file_path.empty() && age > kCarriedDumpMaxAgeMs) {
        COLLECT_LOG(kLogWarn, "[collect]crash dump [%s] not uploaded since %lld ms; given up",
                    core.dump_file_path.c_str(), static_cast<long long>(age));
        base::CPathUtil::RemoveFile(core.dump_file_path.c_str());
      } else if (!core.dump_file_path.empty()) {
        queue(kDumpErrorCode, seq1, core.dump_file_path, true);
        if (!instances.empty() && access(core.dump_file_path.c_str(), F_OK) == 0) {
          carried.push_back({seq1, core, instances, sdkVersion, sdkType, startTime});
        }
      }
      const std::string seq2 = kCoreSeqPrefix + std::to_string(counter++);
      // A record carried over from an earlier start names no log: that was sent then.
      if (!core.log_file_path.empty()) queue(kLogErrorCode, seq2, core.log_file_path, false);
    }
    if (store->DeleteStartRecode(core.start_recode_id) < 0) {
      COLLECT_LOG(kLogError, "[collect]DeleteStartRecode Failed");
    }
  }
  if (store->DeleteAllStartRecode() < 0) {
    COLLECT_LOG(kLogError, "[collect]DeleteAllStartRecode Failed");
  }
  for (const CarriedDump& c : carried) {
    const int32_t id = StoreCarriedDump(*store, c);
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    for (auto& e : m_MessageQueue) {
      if (e.uploadSeq == c.seq) e.carriedStartRecodeId = id;
    }
  }
}

}  // namespace telemetry
