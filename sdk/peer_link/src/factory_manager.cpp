#include "factory_manager.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <api/create_peerconnection_factory.h>
#include <rtc_base/rtc_certificate_generator.h>
#include <rtc_base/logging.h>
#include <rtc_base/network_constants.h>

#include <rtc_base/event.h>
#include <rtc_base/time_utils.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "null_audio.h"
#include "null_video_codecs.h"
#include "peer_link_log.h"

namespace peer_link {

namespace {

std::atomic<int32_t> g_wantedCount{1};

int32_t ClampCount(int32_t count) {
    return (count < 1 || count > 8) ? 1 : count;
}

// Tests on 127.0.0.1 (or inside a network namespace that only has a loopback interface) set
// PEER_LINK_ALLOW_LOOPBACK=1 so that WebRTC gathers candidates on loopback interfaces, which it
// ignores by default.
bool AllowLoopback() {
    const char* v = std::getenv("PEER_LINK_ALLOW_LOOPBACK");
    return v && std::strcmp(v, "1") == 0;
}

std::unique_ptr<FactoryEntry> BuildEntry() {
    auto entry = std::make_unique<FactoryEntry>();
    entry->signaling = rtc::Thread::CreateWithSocketServer();
    entry->signaling->Start();
    entry->network = rtc::Thread::CreateWithSocketServer();
    entry->network->Start();
    entry->worker = rtc::Thread::Create();
    entry->worker->Start();
    entry->certificate =
        rtc::RTCCertificateGenerator::GenerateCertificate(rtc::KeyParams::ECDSA(rtc::EC_NIST_P256), absl::nullopt);

    entry->factory = webrtc::CreatePeerConnectionFactory(
        entry->network.get(), entry->worker.get(), entry->signaling.get(),
        rtc::make_ref_counted<CNullAudioDeviceModule>(), rtc::make_ref_counted<CNullAudioEncodeFactory>(),
        rtc::make_ref_counted<CNullAudioDecodeFactory>(), std::make_unique<CNullVideoEncodeFactory>(),
        std::make_unique<CNullVideoDecodeFactory>(), nullptr /* audio mixer */, nullptr /* audio processing */);
    if (entry->factory && AllowLoopback()) {
        webrtc::PeerConnectionFactoryInterface::Options options;
        options.network_ignore_mask &= ~rtc::ADAPTER_TYPE_LOOPBACK;
        entry->factory->SetOptions(options);
    }
    if (!entry->factory) {
        PL_LOG(kLogError, "[PEER_LINK]Create webrtc factory failed");
    }
    return entry;
}

}  // namespace

void FactoryManager::SetWantedCount(int32_t count) {
    g_wantedCount.store(ClampCount(count));
}

int32_t FactoryManager::WantedCount() {
    return g_wantedCount.load();
}

FactoryManager& FactoryManager::GetInstance() {
    static FactoryManager pool(ClampCount(g_wantedCount.load()));
    return pool;
}

FactoryManager::FactoryManager(int32_t count) {
    // WebRTC's own log goes to standard error by default; this library logs through base only.
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    rtc::LogMessage::SetLogToStderr(false);
    for (int32_t i = 0; i < count; ++i) entries_.push_back(BuildEntry());
    usage_.assign(entries_.size(), 0);
    PL_LOG(kLogInfo, "[PEER_LINK]Create [%d] webrtc factory", count);
}

FactoryManager::~FactoryManager() {
    // NB: WebRTC crashes at exit unless torn down in this order: every connection closed on its
    // signalling thread, the factory released on its signalling thread, then the threads stopped.
    // This runs at process exit, so the whole teardown waits at most kExitWaitMs: a signalling
    // thread that does not get through its closes in time (a notice of the host blocking, say)
    // keeps its factory, its threads and its connections, which the process then leaves behind.
    const int64_t deadline = rtc::TimeMillis() + kExitWaitMs;
    for (size_t i = 0; i < entries_.size(); ++i) {
        FactoryEntry* e = entries_[i].get();
        struct Closing {
            // The owners (observers) stay alive until their connection is closed: Close() still
            // notifies them.
            std::vector<std::pair<rtc::scoped_refptr<webrtc::PeerConnectionInterface>, Owner>> open;
            rtc::Event done;
        };
        auto closing = std::make_shared<Closing>();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = live_.begin(); it != live_.end();) {
                if (it->second.second.index == i) {
                    closing->open.push_back(std::move(it->second));
                    it = live_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        e->signaling->PostTask([closing, e] {
            for (auto& entry : closing->open) entry.first->Close();
            closing->open.clear();
            e->factory = nullptr;
            closing->done.Set();
        });
        const int64_t left = std::max<int64_t>(0, deadline - rtc::TimeMillis());
        if (!closing->done.Wait(webrtc::TimeDelta::Millis(left))) {
            PL_LOG(kLogWarning, "[PEER_LINK]Factory [%zu] did not close its connections in time: left running", i);
            // Its threads may still run the task above: the entry is left behind on purpose, and
            // the leak check is told so (everything reached from it goes with it).
            FactoryEntry* left = entries_[i].release();
#if defined(__SANITIZE_ADDRESS__)
            __lsan_ignore_object(left);
#else
            (void)left;
#endif
            continue;
        }
        e->signaling->Stop();
        e->worker->Stop();
        e->network->Stop();
    }
}

std::vector<int32_t> FactoryManager::UsageCounts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return usage_;
}

void FactoryManager::CreatePeerConnection(webrtc::PeerConnectionInterface::RTCConfiguration config,
                                          std::shared_ptr<webrtc::PeerConnectionObserver> observer,
                                          std::shared_ptr<IFactoryManagerNotic> notice, std::atomic<uint32_t>* index) {
    uint32_t chosen = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (uint32_t i = 1; i < usage_.size(); ++i) {
            if (usage_[i] < usage_[chosen]) chosen = i;
        }
        if (index) index->store(chosen);
        ++usage_[chosen];
    }
    FactoryEntry* entry = entries_[chosen].get();
    entry->signaling->PostTask([this, entry, chosen, config = std::move(config), observer = std::move(observer),
                                notice = std::move(notice)]() mutable {
        rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
        if (entry->factory) {
            if (entry->certificate) config.certificates.push_back(entry->certificate);
            auto result = entry->factory->CreatePeerConnectionOrError(
                config, webrtc::PeerConnectionDependencies(observer.get()));
            if (result.ok()) pc = result.MoveValue();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pc) {
                if (!live_.count(pc.get())) live_[pc.get()] = {pc, Owner{notice, observer, chosen}};
            } else {
                --usage_[chosen];
            }
        }
        if (notice) notice->OnPeerConnectionCreated(pc);
    });
}

void FactoryManager::ReleasePeerConnection(uint32_t index, rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection,
                                           std::shared_ptr<IFactoryManagerNotic> notice) {
    if (index >= entries_.size()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --usage_[index];
    }
    if (!connection) return;
    entries_[index]->signaling->PostTask(
        [this, connection = std::move(connection), notice = std::move(notice)]() mutable {
            webrtc::PeerConnectionInterface* key = connection.get();
            connection->Close();
            connection = nullptr;
            if (notice) notice->OnPeerConnectionReleased();
            std::pair<rtc::scoped_refptr<webrtc::PeerConnectionInterface>, Owner> dropped;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = live_.find(key);
                if (it != live_.end()) {
                    dropped = std::move(it->second);
                    live_.erase(it);
                }
            }
            // The owner may die here, outside the lock.
        });
}

void FactoryManager::PostToFactoryThread(const uint32_t* index, int32_t kind, absl::AnyInvocable<void() &&> task) {
    if (!index || *index >= entries_.size()) return;
    FactoryEntry& e = *entries_[*index];
    rtc::Thread* thread = kind == kFactorySignaling ? e.signaling.get()
                          : kind == kFactoryNetwork ? e.network.get()
                          : kind == kFactoryWorker  ? e.worker.get()
                                                    : nullptr;
    if (thread) thread->PostTask(std::move(task));
}

}  // namespace peer_link
