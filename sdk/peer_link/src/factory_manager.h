#pragma once
// The process-wide pool of WebRTC peer-connection factories. Each factory owns a signalling, a
// network and a worker thread and one DTLS certificate; connections are spread over the factories
// by usage count. Every connection is created and closed on its factory's signalling thread.

#include <api/peer_connection_interface.h>
#include <rtc_base/rtc_certificate.h>
#include <rtc_base/thread.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "peer_link_notices.h"

namespace peer_link {

enum FactoryThreadKind : int32_t { kFactorySignaling = 0, kFactoryNetwork = 1, kFactoryWorker = 2 };

struct FactoryEntry {
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
    std::unique_ptr<rtc::Thread> signaling;
    std::unique_ptr<rtc::Thread> network;
    std::unique_ptr<rtc::Thread> worker;
    rtc::scoped_refptr<rtc::RTCCertificate> certificate;
};

class FactoryManager {
public:
    // The pool, built on the first call (concurrent first callers wait for it).
    static FactoryManager& GetInstance();
    // Stores the wanted number of factories (1..8, else 1); read only when the pool is built.
    static void SetWantedCount(int32_t count);
    static int32_t WantedCount();

    // Picks the least used factory, writes its index to *index, and answers later with
    // notice->OnPeerConnectionCreated on that factory's signalling thread.
    void CreatePeerConnection(webrtc::PeerConnectionInterface::RTCConfiguration config,
                              std::shared_ptr<webrtc::PeerConnectionObserver> observer,
                              std::shared_ptr<IFactoryManagerNotic> notice, std::atomic<uint32_t>* index);
    // Closes the connection on its factory's signalling thread, then calls
    // notice->OnPeerConnectionReleased (when there is a notice).
    void ReleasePeerConnection(uint32_t index, rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection,
                               std::shared_ptr<IFactoryManagerNotic> notice);
    // Queues the task on that thread of that factory; dropped when the index is outside the pool.
    void PostToFactoryThread(const uint32_t* index, int32_t kind, absl::AnyInvocable<void() &&> task);

    size_t FactoryCount() const { return entries_.size(); }
    // Connections each factory serves or is making (for tests and logs).
    std::vector<int32_t> UsageCounts();

    // Closes what is still open at process exit, waiting at most this long for it all.
    static constexpr int64_t kExitWaitMs = 500;
    ~FactoryManager();

private:
    explicit FactoryManager(int32_t count);
    FactoryManager(const FactoryManager&) = delete;
    FactoryManager& operator=(const FactoryManager&) = delete;

    std::vector<std::unique_ptr<FactoryEntry>> entries_;
    std::mutex mutex_;
    std::vector<int32_t> usage_;  // guarded by mutex_
    struct Owner {
        std::shared_ptr<IFactoryManagerNotic> notice;
        std::shared_ptr<webrtc::PeerConnectionObserver> observer;
        uint32_t index;
    };
    std::map<webrtc::PeerConnectionInterface*, std::pair<rtc::scoped_refptr<webrtc::PeerConnectionInterface>, Owner>>
        live_;  // guarded by mutex_
};

}  // namespace peer_link
