/*
 * Runs one peer connection at a time, from resolving the host to teardown, and can be started
 * again afterwards. Init finds the stream address and asks the factory pool for a connection;
 * descriptions and candidates are then checked on the calling thread and applied in tasks on the
 * signalling thread, with results going to the stored notice. Media, channel and state events from
 * WebRTC take the same way out. m_PeerMutex guards connection, address and generation, m_SinkMutex
 * guards the video taps, and the two are never held together. Objects must be owned by a
 * shared_ptr, because tasks keep them alive through shared_from_this.
 */
#include "peer_connection_control.h"

#include <api/jsep.h>

#include "factory_manager.h"
#include "peer_link_log.h"
#include "sdp_text.h"

namespace peer_link {

namespace {

const char* SignalingName(webrtc::PeerConnectionInterface::SignalingState s) {
    using S = webrtc::PeerConnectionInterface::SignalingState;
    switch (s) {
        case S::kStable: return "stable";
        case S::kHaveLocalOffer: return "have-local-offer";
        case S::kHaveLocalPrAnswer: return "have-local-pranswer";
        case S::kHaveRemoteOffer: return "have-remote-offer";
        case S::kHaveRemotePrAnswer: return "have-remote-pranswer";
        case S::kClosed: return "closed";
        // Unknown values give an empty string rather than null, since the result is printed with
        // %s.
        default: return "";
    }
}

const char* IceConnectionName(webrtc::PeerConnectionInterface::IceConnectionState s) {
    // The order must match WebRTC's enum, as the state number is the index: 2 gives "connected".
    // Values outside 0 to 6, such as the enum's end marker 7, give an empty string.
    static const char* kNames[] = {"new", "checking", "connected", "completed", "failed", "disconnected", "closed"};
    int v = static_cast<int>(s);
    return (v >= 0 && v < 7) ? kNames[v] : "";
}

const char* IceGatheringName(webrtc::PeerConnectionInterface::IceGatheringState s) {
    // Indexed by the enum value as well, so the three names must stay in WebRTC's order.
    static const char* kNames[] = {"new", "gathering", "complete"};
    int v = static_cast<int>(s);
    return (v >= 0 && v < 3) ? kNames[v] : "";
}

}  // namespace

// The pool's notice for one connection request: it remembers which Init asked and which factory
// serves the request, so a connection that arrives after a later Init goes back to its own
// factory instead of being taken for the new one.
class CPeerConnectionControl::CConnectionRequest : public IFactoryManagerNotic {
public:
    // The strong owner pointer keeps the control object alive until the request is dropped, so a
    // connection that arrives late still finds an object able to give it back.
    CConnectionRequest(std::shared_ptr<CPeerConnectionControl> owner, uint64_t generation)
        : owner_(std::move(owner)), generation_(generation) {}
    // Its address is passed to the pool, which reports the serving factory through it. It is
    // atomic because the answer may be read on another thread than the one that made the request.
    std::atomic<uint32_t> index{0};
    void OnPeerConnectionCreated(rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection) override {
        owner_->OnConnectionCreated(std::move(connection), generation_, index.load());
    }
    void OnPeerConnectionReleased() override {}

private:
    std::shared_ptr<CPeerConnectionControl> owner_;
    const uint64_t generation_;
};

// After UnInit the members are empty and nothing is left to detach. Otherwise the taps are removed
// directly instead of through a posted task, because shared_from_this cannot be used in a
// destructor. WebRTC knows the taps only by plain pointer, so they must be detached before they
// are freed.
CPeerConnectionControl::~CPeerConnectionControl() {
    std::lock_guard<std::mutex> lock(m_SinkMutex);
    if (m_VideoSource && m_EncodedSink) DetachSink(m_VideoSource, m_EncodedSink);
    if (m_VideoTrack && m_DecodedWatch) DetachWatch(m_VideoTrack, m_DecodedWatch);
    m_VideoSource = nullptr;
    m_EncodedSink.reset();
    m_VideoTrack = nullptr;
    m_DecodedWatch.reset();
}

// Takes m_PeerMutex, which is not recursive, so it must not be called with that mutex held. It
// returns a copy, which stays valid when a later Init changes the id.
std::string CPeerConnectionControl::SessionId() const {
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    return m_SessionId;
}

void CPeerConnectionControl::Init(std::shared_ptr<IPeerConnectNotic> notic, const char* sessionId, const char* host,
                                  int32_t port) {
    using Resolver = async_resolver_interface::IAsyncResolverInterface;
    std::string hostText = host ? host : "";
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        m_Closed = false;
        // Every Init gets its own number. Requests and notices remember it and so notice when they
        // belong to an earlier run.
        ++m_Generation;
        m_StreamPort = port;
        m_SessionId = sessionId ? sessionId : "";
    }
    // Stored before resolving starts, because a failure may be reported from this very call.
    m_Notic.store(notic);

    // A fresh statistics baseline for every Init.
    auto statsObserver = rtc::make_ref_counted<CStatsObserver>(
        std::static_pointer_cast<IStatsNotic>(shared_from_this()), CStatsObserver::NowNs());
    // The reference-counted pointer is wrapped in a shared_ptr so that it can be swapped and
    // loaded in one step, while GetStats may run on another thread.
    m_StatsObserver.store(std::make_shared<rtc::scoped_refptr<CStatsObserver>>(statsObserver));

    // CreateConnection takes m_PeerMutex itself, so it is called only at the end, after the locks
    // in the branches below have been released. Calling it inside one of them would deadlock.
    bool ready = false;
    if (Resolver::IsIpv4Literal(hostText.c_str()) || Resolver::IsIpv6Literal(hostText.c_str())) {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        m_StreamAddress = hostText;
        ready = true;
    } else {
        addrinfo hints{};
        hints.ai_flags = AI_ADDRCONFIG;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        std::shared_ptr<addrinfo> cached;
        auto resolver = Resolver::GetAsyncResolverInstance(3, nullptr);
        // There are three outcomes. A nonzero code is a failure and is reported at once; zero with
        // a filled cached result lets Init go on directly; zero without one means that the answer
        // comes later through OnAsyncResolverNotic, and ready stays false.
        int rc = resolver ? resolver->Resolve(hostText.c_str(), &hints,
                                              std::static_pointer_cast<IAsyncResolverResultNotic>(shared_from_this()),
                                              nullptr, cached, nullptr)
                          : -1;
        if (rc != 0) {
            PL_LOG(kLogError, "[PEER_LINK][%s] Rtc connect AsyncResolver [%s] failed", SessionId().c_str(),
                   hostText.c_str());
            if (auto n = m_Notic.load()) n->OnInitResult(-1);
            return;
        }
        if (cached) {
            PL_LOG(kLogDebug, "[PEER_LINK]DnsResolution[%s] hit cache", hostText.c_str());
            std::string v4, v6;
            Resolver::Parse(cached, v4, v6);
            if (v4.empty() && v6.empty()) {
                if (auto n = m_Notic.load()) n->OnInitResult(-1);
                return;
            }
            std::lock_guard<std::mutex> lock(m_PeerMutex);
            // IPv4 is preferred, and IPv6 is used only when the host has no IPv4 address. The
            // asynchronous path chooses in the same way.
            m_StreamAddress = v4.empty() ? v6 : v4;
            ready = true;
        }
    }
    if (ready) CreateConnection();
}

// Continues an Init whose host was not in the cache. A missing result and one without a usable
// address both end in OnInitResult(-1), and no connection is requested.
void CPeerConnectionControl::OnAsyncResolverNotic(const char* host, const std::shared_ptr<addrinfo>& result,
                                                  const std::string&, void*) {
    using Resolver = async_resolver_interface::IAsyncResolverInterface;
    const char* hostText = host ? host : "";
    if (!result) {
        PL_LOG(kLogError, "[PEER_LINK][%s] Rtc connect AsyncResolver [%s] failed", SessionId().c_str(), hostText);
        if (auto n = m_Notic.load()) n->OnInitResult(-1);
        return;
    }
    std::string v4, v6;
    Resolver::Parse(result, v4, v6);
    if (v4.empty() && v6.empty()) {
        PL_LOG(kLogError, "[PEER_LINK][%s] Rtc connect AsyncResolver Parse [%s] addrinfo failed", SessionId().c_str(),
               hostText);
        if (auto n = m_Notic.load()) n->OnInitResult(-1);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        // UnInit came while the name was being resolved: the run ends here without a notice.
        if (m_Closed) return;
        m_StreamAddress = v4.empty() ? v6 : v4;
    }
    CreateConnection();
}

void CPeerConnectionControl::CreateConnection() {
    PL_LOG(kLogInfo, "[PEER_LINK][%s] Begin CreatePeerConnection", SessionId().c_str());
    webrtc::PeerConnectionInterface::RTCConfiguration config;
    // Unified Plan makes WebRTC announce media through OnTrack, where the taps are attached.
    config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    // No STUN or TURN servers are configured, so only local host candidates are gathered.
    config.servers.clear();
    config.type = webrtc::PeerConnectionInterface::kAll;
    config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyBalanced;
    config.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
    config.continual_gathering_policy = webrtc::PeerConnectionInterface::GATHER_ONCE;
    config.tcp_candidate_policy = webrtc::PeerConnectionInterface::kTcpCandidatePolicyEnabled;
    auto self = shared_from_this();
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        // Copied under the lock and then carried by the request, so that the connection can be
        // matched with this run when it arrives.
        generation = m_Generation;
    }
    auto request = std::make_shared<CConnectionRequest>(self, generation);
    FactoryManager::GetInstance().CreatePeerConnection(
        std::move(config), std::static_pointer_cast<webrtc::PeerConnectionObserver>(self), request, &request->index);
    m_FactoryIndex.store(request->index.load());
}

void CPeerConnectionControl::OnPeerConnectionCreated(rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection) {
    // Connections are asked for through CConnectionRequest; nothing arrives here.
    if (connection) FactoryManager::GetInstance().ReleasePeerConnection(m_FactoryIndex.load(), connection, nullptr);
}

void CPeerConnectionControl::OnConnectionCreated(rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection,
                                                 uint64_t generation, uint32_t index) {
    bool late;
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        // An example: the first Init has generation 5, then UnInit and a second Init raise it to
        // 6. The first connection arrives with 5, and although m_Closed is false again it counts
        // as late.
        late = m_Closed || generation != m_Generation;
        if (!late && connection) {
            m_PeerConnection = connection;
            // Stored together with the connection, so that tasks posted from now on go to the
            // factory that made it.
            m_FactoryIndex.store(index);
        }
    }
    if (late) {
        // UnInit (and maybe another Init) came first: the late connection goes straight back to
        // the factory that made it, unannounced.
        if (connection) FactoryManager::GetInstance().ReleasePeerConnection(index, connection, nullptr);
        return;
    }
    PL_LOG(kLogInfo, "[PEER_LINK][%s] CreatePeerConnection [%s]", SessionId().c_str(), connection ? "succ" : "failed");
    // Called after the lock is released, so the receiver may call straight back into this object.
    // A null connection is reported as -1 and was not stored, so later requests also fail with -1.
    if (auto n = m_Notic.load()) n->OnInitResult(connection ? 0 : -1);
}

void CPeerConnectionControl::OnPeerConnectionReleased() {
    // UnInit already took the connection and the sink out; whatever is stored now belongs to a
    // later Init and must stay.
}

// Hands out a counted reference, so the connection stays valid for the caller even if UnInit takes
// it out a moment later. Null means closed or not yet created.
rtc::scoped_refptr<webrtc::PeerConnectionInterface> CPeerConnectionControl::LiveConnection() {
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    if (m_Closed) return nullptr;
    return m_PeerConnection;
}

// Builds a function that looks up the notice at the time of the call and yields null once this run
// is over, so a late description cannot reach the receiver of a later Init. It holds the object
// weakly: the description observer keeps this function and is itself kept in m_LastSdpObserver, so
// a strong pointer would close a ring.
NoticeOfRun CPeerConnectionControl::NoticeOfThisRun() {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        generation = m_Generation;
    }
    std::weak_ptr<CPeerConnectionControl> weak = weak_from_this();
    return [weak, generation]() -> std::shared_ptr<IPeerConnectNotic> {
        auto self = weak.lock();
        if (!self) return nullptr;
        {
            std::lock_guard<std::mutex> lock(self->m_PeerMutex);
            if (self->m_Closed || self->m_Generation != generation) return nullptr;
        }
        return self->m_Notic.load();
    };
}

// Returns -1 without a connection; 0 means only that the task was queued, and the description
// itself arrives through the notice. The connection is checked again inside the task, because
// UnInit may run between posting and execution.
int32_t CPeerConnectionControl::QueueSessionDescription(webrtc::SdpType type) {
    if (!LiveConnection()) return -1;
    auto self = shared_from_this();
    NoticeOfRun notic = NoticeOfThisRun();
    // A local copy, as the posting function takes the address of an index.
    uint32_t index = m_FactoryIndex.load();
    FactoryManager::GetInstance().PostToFactoryThread(&index, kFactorySignaling, [self, type, notic]() {
        auto pc = self->LiveConnection();
        if (!pc) return;
        bool answer = type == webrtc::SdpType::kAnswer;
        std::string sid = self->SessionId();
        PL_LOG(kLogInfo, "[PEER_LINK][%s] Begin %s", sid.c_str(), answer ? "CreateAnswer" : "CreateOffer");
        auto observer = rtc::make_ref_counted<DummyCreateSessionDescriptionObserver>(pc, notic, sid, type);
        self->m_LastSdpObserver = observer;
        webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
        if (answer) {
            pc->CreateAnswer(observer.get(), options);
        } else {
            pc->CreateOffer(observer.get(), options);
        }
    });
    return 0;
}

int32_t CPeerConnectionControl::CreateOffer() {
    return QueueSessionDescription(webrtc::SdpType::kOffer);
}

int32_t CPeerConnectionControl::CreateAnswer() {
    return QueueSessionDescription(webrtc::SdpType::kAnswer);
}

// Treats the text as an offer and parses it on the calling thread. Text that cannot be parsed
// therefore returns -1 directly, with no notification, while the result of applying it comes later
// through OnSetRemoteDescriptionResult.
int32_t CPeerConnectionControl::SetRemoteDescription(const char* sdp) {
    if (!LiveConnection()) return -1;
    std::string sid = SessionId();
    std::string text = sdp ? sdp : "";
    webrtc::SdpParseError error;
    std::unique_ptr<webrtc::SessionDescriptionInterface> desc =
        webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, text, &error);
    if (!desc) {
        // The offer carries the ICE password: only a redacted copy, and only at debug.
        PL_LOG(kLogDebug, "[PEER_LINK][%s] received SDP[%s]", sid.c_str(), RedactSdp(text).c_str());
        PL_LOG(kLogError, "[PEER_LINK][%s] Can't parse received SDP[%s]:%s", sid.c_str(), RedactSdp(error.line).c_str(),
               error.description.c_str());
        return -1;
    }
    auto self = shared_from_this();
    uint32_t index = m_FactoryIndex.load();
    // A shared_ptr can be copied along with the task, which a captured unique_ptr would prevent.
    std::shared_ptr<webrtc::SessionDescriptionInterface> shared(std::move(desc));
    FactoryManager::GetInstance().PostToFactoryThread(&index, kFactorySignaling, [self, shared, sid]() mutable {
        auto pc = self->LiveConnection();
        if (!pc) return;
        PL_LOG(kLogInfo, "[PEER_LINK][%s] Begin SetRemoteDescription", sid.c_str());
        auto observer = rtc::make_ref_counted<DummySetRemoteDescriptionObserver>(
            static_cast<IPeerConnectionSdpNotic*>(self.get()), self);
        // WebRTC takes ownership of the description it is given, hence the clone; the task keeps
        // its own.
        pc->SetRemoteDescription(shared->Clone(), observer);
    });
    return 0;
}

// Reached through the observer created in SetRemoteDescription. After UnInit the notice is null,
// and the result is only logged.
void CPeerConnectionControl::OnSetRemoteDescriptionResult(int32_t result) {
    PL_LOG(kLogInfo, "[PEER_LINK][%s] SetRemoteDescription [%s]", SessionId().c_str(), result == 0 ? "succ" : "failed");
    if (auto n = m_Notic.load()) n->OnSetRemoteDescriptionNotic(result);
}

// Failures found here, such as no connection or bad text, return -1 with no notification. After a
// return of 0 the outcome of adding the candidate comes through OnSetIceCandidateNotic as 0 or -1.
int32_t CPeerConnectionControl::SetIceCandidate(const char* sdpMid, int32_t sdpMLineIndex, const char* candidate) {
    if (!LiveConnection()) return -1;
    std::string sid, address;
    int32_t port;
    {
        // Address and port are copied together, so a simultaneous Init cannot mix values of two
        // runs.
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        sid = m_SessionId;
        address = m_StreamAddress;
        port = m_StreamPort;
    }
    std::string mid = sdpMid ? sdpMid : "";
    std::string text = candidate ? candidate : "";
    // The exchange lets exactly one call take this branch, even when candidates come in from
    // several threads. Later candidates are used as received, until UnInit resets the flag.
    if (!m_FirstCandidateDone.exchange(true)) {
        // The first candidate of the cloud names its private address; the stream address given
        // to Init is where it can be reached.
        text = ResetStreamIpAndPort(text, address, port);
        if (text.empty()) {
            PL_LOG(kLogError, "[PEER_LINK][%s] ResetStreamIpAndPort for Candidate failed", sid.c_str());
            return -1;
        }
        PL_LOG(kLogInfo, "[PEER_LINK][%s] Create Remote Candidate [%s]", sid.c_str(), text.c_str());
    }
    webrtc::SdpParseError error;
    std::unique_ptr<webrtc::IceCandidateInterface> parsed(webrtc::CreateIceCandidate(mid, sdpMLineIndex, text, &error));
    if (!parsed) {
        PL_LOG(kLogError, "[PEER_LINK][%s] Can't parse received candidate message[%d][%s][%s]:%s", sid.c_str(),
               sdpMLineIndex, mid.c_str(), text.c_str(), error.description.c_str());
        return -1;
    }
    auto self = shared_from_this();
    uint32_t index = m_FactoryIndex.load();
    std::shared_ptr<webrtc::IceCandidateInterface> shared(std::move(parsed));
    FactoryManager::GetInstance().PostToFactoryThread(&index, kFactorySignaling, [self, shared, sid]() {
        auto pc = self->LiveConnection();
        if (!pc) return;
        // WebRTC does not take ownership of the candidate here; the captured shared_ptr frees it
        // when the task is gone.
        bool ok = pc->AddIceCandidate(shared.get());
        PL_LOG(kLogInfo, "[PEER_LINK][%s] AddIceCandidate [%s]", sid.c_str(), ok ? "succ" : "failed");
        if (auto n = self->m_Notic.load()) n->OnSetIceCandidateNotic(ok ? 0 : -1);
    });
    return 0;
}

// Works before and after the video track arrives: 1280 by 720 set early is kept and given to the
// sink in OnTrack, while an existing sink gets it at once. Sizes that are not positive are ignored
// and leave the earlier one in force.
void CPeerConnectionControl::SetInitialVideoSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    std::lock_guard<std::mutex> lock(m_SinkMutex);
    m_InitialWidth = width;
    m_InitialHeight = height;
    if (m_EncodedSink) m_EncodedSink->SetVideoSize(width, height);
}

bool CPeerConnectionControl::SendData(const void* data, int32_t size) {
    // The local copy keeps the observer alive during Send, even if UnInit swaps the member out at
    // the same time.
    std::shared_ptr<CDataChannelObserver> channel = m_DataChannelObserver.load();
    if (!channel) return false;
    return channel->Send(data, size);
}

// Only starts the query; the figures come back through OnStats. Does nothing when the connection
// is closed or the observer has been dropped by UnInit.
void CPeerConnectionControl::GetStats() {
    auto pc = LiveConnection();
    if (!pc) return;
    std::shared_ptr<rtc::scoped_refptr<CStatsObserver>> observer = m_StatsObserver.load();
    if (!observer || !*observer) return;
    pc->GetStats(observer->get());
}

void CPeerConnectionControl::OnStats(std::shared_ptr<VideoStats> stats) {
    if (!stats) return;
    if (auto n = m_Notic.load()) n->OnVideoStats(*stats);
}

// Static and given all it needs, so that a posted task can run it after the members have been
// cleared. The caller must keep the sink alive until it returns.
void CPeerConnectionControl::DetachSink(rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source,
                                        const std::shared_ptr<CEncodedVideoFrameSink>& sink) {
    source->RemoveEncodedSink(sink.get());
}

void CPeerConnectionControl::DetachWatch(rtc::scoped_refptr<webrtc::VideoTrackInterface> track,
                                         const std::shared_ptr<CDecodedFrameWatch>& watch) {
    track->RemoveSink(watch.get());
}

// Called by the decoded-frame watch from within frame delivery. The work is posted to the
// signalling thread instead of changing the sinks of the track's source in the middle of a frame.
void CPeerConnectionControl::QueueSinkReattach() {
    uint32_t index = m_FactoryIndex.load();
    auto self = shared_from_this();
    FactoryManager::GetInstance().PostToFactoryThread(&index, kFactorySignaling, [self]() { self->ReattachEncodedSink(); });
}

void CPeerConnectionControl::ReattachEncodedSink() {
    std::string sid;
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        if (m_Closed) return;
        sid = m_SessionId;
    }
    {
        std::lock_guard<std::mutex> lock(m_SinkMutex);
        // Checked again because an encoded frame may have arrived, or the track may have been
        // dropped, since the task was posted. Registering a working sink anew would gain nothing.
        if (!m_VideoSource || !m_EncodedSink || m_EncodedSink->FramesSeen() > 0) return;
        // The source tells WebRTC to install its encoded output when its first sink arrives.
        m_VideoSource->RemoveEncodedSink(m_EncodedSink.get());
        m_VideoSource->AddEncodedSink(m_EncodedSink.get());
    }
    PL_LOG(kLogWarning, "[PEER_LINK][%s] Video is decoded but no encoded frame reached the sink: sink registered again",
           sid.c_str());
}

// Marks the run closed first, so tasks already queued find no live connection and return. Then the
// taps, the notice, the data channel and the connection are taken out in turn, each moved out of
// its member before its cleanup is posted. A second call finds the members empty and releases
// nothing twice.
void CPeerConnectionControl::UnInit() {
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection;
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        m_Closed = true;
        connection = std::move(m_PeerConnection);
        m_PeerConnection = nullptr;
    }
    // Read once, so that all cleanup below goes to the factory of this run.
    uint32_t index = m_FactoryIndex.load();
    {
        rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source;
        std::shared_ptr<CEncodedVideoFrameSink> sink;
        rtc::scoped_refptr<webrtc::VideoTrackInterface> track;
        std::shared_ptr<CDecodedFrameWatch> watch;
        {
            std::lock_guard<std::mutex> lock(m_SinkMutex);
            source = std::move(m_VideoSource);
            m_VideoSource = nullptr;
            sink = std::move(m_EncodedSink);
            track = std::move(m_VideoTrack);
            m_VideoTrack = nullptr;
            watch = std::move(m_DecodedWatch);
            // The size belongs to this run; a later Init starts without one unless it is set
            // again.
            m_InitialWidth = 0;
            m_InitialHeight = 0;
        }
        if ((source && sink) || (track && watch)) {
            // The captures keep source, sink, track and watch alive until they are detached, since
            // WebRTC holds both taps by plain pointer. Posted before the connection is released
            // below.
            FactoryManager::GetInstance().PostToFactoryThread(&index, kFactoryWorker, [source, sink, track, watch]() {
                if (source && sink) DetachSink(source, sink);
                if (track && watch) DetachWatch(track, watch);
            });
        }
    }
    // From here on the forwarding methods load null and stay silent, including those called by
    // tasks still in the queue.
    m_Notic.store(nullptr);

    // The exchange gives the observer to one taker only: either this call or OnDataChannel
    // unregisters it, not both.
    std::shared_ptr<CDataChannelObserver> channel = m_DataChannelObserver.exchange(nullptr);
    if (channel) {
        FactoryManager::GetInstance().PostToFactoryThread(&index, kFactorySignaling, [channel]() {
            channel->Unregister();
        });
    }
    if (connection) {
        FactoryManager::GetInstance().ReleasePeerConnection(index, connection,
                                                            std::static_pointer_cast<IFactoryManagerNotic>(shared_from_this()));
    }
    // The last description observer is dropped on the signalling thread, which alone touches it.
    auto self = shared_from_this();
    // The captured pointer also keeps this object alive until the task has run.
    FactoryManager::GetInstance().PostToFactoryThread(&index, kFactorySignaling, [self]() { self->m_LastSdpObserver = nullptr; });
    m_StatsObserver.store(nullptr);
    // Lets the first candidate of the next run have its address replaced again.
    m_FirstCandidateDone.store(false);
}

// ---- PeerConnectionObserver ----

void CPeerConnectionControl::OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState state) {
    PL_LOG(kLogInfo, "[PEER_LINK][%s] OnSignalingChange new_state:%s", SessionId().c_str(), SignalingName(state));
}

void CPeerConnectionControl::OnAddStream(rtc::scoped_refptr<webrtc::MediaStreamInterface>) {
    PL_LOG(kLogInfo, "[PEER_LINK][%s] OnAddStream", SessionId().c_str());
}

void CPeerConnectionControl::OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
    std::string sid = SessionId();
    auto observer = std::make_shared<CDataChannelObserver>(sid, channel,
                                                           std::static_pointer_cast<IDataChannelNotic>(shared_from_this()));
    std::shared_ptr<CDataChannelObserver> previous = m_DataChannelObserver.exchange(observer);
    // The replaced channel keeps a plain pointer to its observer: unregister it before it goes.
    if (previous) previous->Unregister();
    // A channel opened while the connection closes: UnInit may already have taken the observer it
    // drops, and the one kept here would hold this object for ever (the observer holds it as its
    // notice, and this object the observer), with the channel. Taken back unless UnInit has it.
    bool closed;
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        closed = m_Closed;
    }
    if (closed) {
        // On failure compare_exchange_strong overwrites its first argument with the current value,
        // so a copy is passed and observer stays intact. Failure means that someone else has
        // already taken the observer out.
        std::shared_ptr<CDataChannelObserver> mine = observer;
        if (m_DataChannelObserver.compare_exchange_strong(mine, nullptr)) observer->Unregister();
    }
    PL_LOG(kLogDebug, "[PEER_LINK][%s] OnDataChannel", sid.c_str());
}

void CPeerConnectionControl::OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) {
    PL_LOG(kLogInfo, "[PEER_LINK][%s] OnIceConnectionChange new_state:%s", SessionId().c_str(), IceConnectionName(state));
    // The receiver gets WebRTC's enum value unchanged, for example 2 for connected and 4 for
    // failed.
    if (auto n = m_Notic.load()) n->OnIceConnectionChangeNotic(static_cast<int32_t>(state));
}

void CPeerConnectionControl::OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) {
    PL_LOG(kLogInfo, "[PEER_LINK][%s] OnIceGatheringChange new_state:%s", SessionId().c_str(), IceGatheringName(state));
}

void CPeerConnectionControl::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
    if (!candidate) return;
    std::string text;
    candidate->ToString(&text);
    std::string mid = candidate->sdp_mid();
    int index = candidate->sdp_mline_index();
    PL_LOG(kLogInfo, "[PEER_LINK][%s] OnIceCandidate [%d][%s][%s]", SessionId().c_str(), index, mid.c_str(), text.c_str());
    // The strings are locals, so the pointers are valid only during the call. The last argument
    // tells an empty candidate text from a real one.
    if (auto n = m_Notic.load()) n->OnIceCandidateNotic(mid.c_str(), index, text.c_str(), text.empty());
}

void CPeerConnectionControl::OnIceCandidatesRemoved(const std::vector<cricket::Candidate>&) {
    PL_LOG(kLogInfo, "[PEER_LINK][%s] OnIceCandidateRemoved", SessionId().c_str());
}

void CPeerConnectionControl::OnIceConnectionReceivingChange(bool receiving) {
    PL_LOG(kLogInfo, "[PEER_LINK][%s] OnIceConnectionReceivingChange:%s", SessionId().c_str(),
           receiving ? "true" : "false");
}

// Attaches the taps to a newly received track: for video an encoded sink plus the watch on decoded
// frames, for audio a frame transformer. Tracks without a receiver or source, and video that
// offers no encoded output, are left alone.
void CPeerConnectionControl::OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) {
    if (!transceiver) return;
    rtc::scoped_refptr<webrtc::RtpReceiverInterface> receiver = transceiver->receiver();
    if (!receiver) return;
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track = receiver->track();
    if (!track) return;
    std::string sid = SessionId();
    std::string kind = track->kind();
    if (kind == webrtc::MediaStreamTrackInterface::kVideoKind) {
        PL_LOG(kLogDebug, "[PEER_LINK][%s] OnTrack video[%s]", sid.c_str(), track->id().c_str());
        auto* video = static_cast<webrtc::VideoTrackInterface*>(track.get());
        rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source(video->GetSource());
        if (!source) return;
        if (!source->SupportsEncodedOutput()) {
            PL_LOG(kLogError, "[PEER_LINK][%s] Video track does not support encoded output", sid.c_str());
            return;
        }
        {
            // This lock ends with its block, before m_SinkMutex is taken, which keeps the two
            // mutexes from ever being nested.
            std::lock_guard<std::mutex> peerLock(m_PeerMutex);
            if (m_Closed) return;
        }
        std::lock_guard<std::mutex> lock(m_SinkMutex);
        // The same source announced again keeps its sink, and with it the count of frames seen and
        // the size in force.
        if (source == m_VideoSource) return;
        // A different source replaces the earlier one. The old taps are detached first, because
        // overwriting the members below may free them while WebRTC still holds their plain
        // pointers.
        if (m_VideoSource && m_EncodedSink) DetachSink(m_VideoSource, m_EncodedSink);
        if (m_VideoTrack && m_DecodedWatch) DetachWatch(m_VideoTrack, m_DecodedWatch);
        auto sink = std::make_shared<CEncodedVideoFrameSink>(
            std::static_pointer_cast<IEncodedVideoFrameNotic>(shared_from_this()));
        if (m_InitialWidth > 0 && m_InitialHeight > 0) sink->SetVideoSize(m_InitialWidth, m_InitialHeight);
        // The watch is owned by this object, so a strong pointer in its callback would keep both
        // alive for ever.
        std::weak_ptr<CPeerConnectionControl> weak = weak_from_this();
        auto watch = std::make_shared<CDecodedFrameWatch>(sink, [weak]() {
            if (auto self = weak.lock()) self->QueueSinkReattach();
        });
        // The members own the taps, as WebRTC stores only the plain pointers passed below. The
        // encoded sink is registered before the watch, so the watch does not count frames decoded
        // before the sink was in place.
        m_VideoSource = source;
        m_EncodedSink = sink;
        m_VideoTrack = rtc::scoped_refptr<webrtc::VideoTrackInterface>(video);
        m_DecodedWatch = watch;
        source->AddEncodedSink(sink.get());
        video->AddOrUpdateSink(watch.get(), rtc::VideoSinkWants());
        PL_LOG(kLogInfo, "[PEER_LINK][%s] Encoded video sink registered", sid.c_str());
    } else if (kind == webrtc::MediaStreamTrackInterface::kAudioKind) {
        PL_LOG(kLogDebug, "[PEER_LINK][%s] OnTrack audio[%s]", sid.c_str(), track->id().c_str());
        auto transformer =
            rtc::make_ref_counted<CAudioFrameTransformer>(std::static_pointer_cast<IAudioNotic>(shared_from_this()));
        // The transformer holds this object by shared_ptr, so the object lives at least as long as
        // the receiver keeps the transformer.
        receiver->SetDepacketizerToDecoderFrameTransformer(transformer);
    }
}

// ---- media and channel notices ----

void CPeerConnectionControl::OnEncodedVideoFrame(const uint8_t* data, uint64_t size, bool keyFrame, int32_t width,
                                                 int32_t height) {
    // The data is passed on without a copy and belongs to the frame being delivered, so a receiver
    // that needs it later must copy it during the call.
    if (auto n = m_Notic.load()) n->OnEncodedVideoFrameNotic(data, size, keyFrame, width, height);
}

void CPeerConnectionControl::OnAudioFrame(const uint8_t* data, uint64_t size) {
    if (auto n = m_Notic.load()) n->OnAudioFrameNotic(data, size);
}

void CPeerConnectionControl::OnDataChannelState(int32_t state) {
    if (auto n = m_Notic.load()) n->OnDataChannelStateNotic(state);
}

// Incoming messages are not forwarded to the notice; only their size is logged.
void CPeerConnectionControl::OnDataChannelMessage(const uint8_t*, uint64_t size) {
    PL_LOG(kLogInfo, "[PEER_LINK][%s] OnDataChannelMessage[%d]", SessionId().c_str(), static_cast<int>(size));
}

}  // namespace peer_link
