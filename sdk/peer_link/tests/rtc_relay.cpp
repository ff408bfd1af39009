/*
 * Runs one offer/answer exchange between the sim's sender and peer_link, then records what
 * arrives. Connect drives the handshake step by step on the caller's thread. The static callbacks
 * get the object back from their user pointer, store what they are told under mutex_ and signal
 * cv_, and the Wait methods sleep on cv_ until a condition over that stored state holds. A relay
 * thread carries candidates between the two sides through two queues. Close must stop that thread
 * before either side goes, since it uses both.
 */
#include "rtc_relay.h"


#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace rtc_test {

// On Linux steady_clock is CLOCK_MONOTONIC, so these times can be compared with WireRtpPacket::ns.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// Connection address of a candidate line (token 4), empty when malformed.
std::string CandidateAddress(const std::string& line) {
    std::istringstream in(line);
    std::string token;
    for (int i = 0; i <= 4; ++i) {
        if (!(in >> token)) return std::string();
    }
    return token;
}

int CandidatePort(const std::string& line) {
    std::istringstream in(line);
    std::string token;
    for (int i = 0; i <= 5; ++i) {
        if (!(in >> token)) return -1;
    }
    return std::atoi(token.c_str());
}

}  // namespace

RtcStream::RtcStream(const sim::RtcSenderOptions& options, std::string sessionId)
    : options_(options), sessionId_(std::move(sessionId)) {
    // The callbacks cast this pointer back, so the object must stay alive until Close has released
    // the handle.
    callbacks_.userData = this;
    callbacks_.OnInitResult = CbInit;
    callbacks_.OnCreateOfferNotic = CbOffer;
    callbacks_.OnCreateAnswerNotic = CbAnswer;
    callbacks_.OnSetRemoteDescriptionNotic = CbRemote;
    callbacks_.OnSetIceCandidateNotic = CbSetCandidate;
    callbacks_.OnIceCandidateNotic = CbCandidate;
    callbacks_.OnIceConnectionChangeNotic = CbIce;
    callbacks_.OnDataChannelStateNotic = CbChannel;
    callbacks_.OnEncodedVideoFrameNotic = CbVideo;
    callbacks_.OnAudioFrameNotic = CbAudio;
    callbacks_.OnVideoStats = CbStats;
}

RtcStream::~RtcStream() {
    Close();
}

// The relay thread calls into handle_ and sender_ without a lock, so it is joined before either is
// torn down. A second call finds nothing left to do, which lets a test close early and the
// destructor close again. stop_ is not set back, so one object serves one connection.
void RtcStream::Close() {
    int64_t t0 = NowNs();
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    if (handle_) {
        UnInitPeer(handle_);
        ReleasePeerConnect(handle_);
        handle_ = nullptr;
    }
    int64_t t1 = NowNs();
    sender_.reset();
    if (getenv("RTC_TEST_TRACE")) fprintf(stderr, "close peer %lld ms sender %lld ms\n", (long long)(t1 - t0) / 1000000, (long long)(NowNs() - t1) / 1000000);
}

// The predicate runs with mutex_ held, so it may read guarded fields but must not lock the mutex
// itself. A condition that already holds returns true at once, and at the timeout the result is
// the predicate's last value.
template <typename Pred>
bool RtcStream::WaitFor(int timeoutMs, Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

// timeoutMs bounds each step separately, so the whole call can take several times as long. A
// failed step leaves what was built so far in place for Close to take down.
bool RtcStream::Connect(int timeoutMs) {
    struct Trace {
        int64_t t0 = NowNs();
        // Being a destructor, this prints the time on the failing returns too.
        ~Trace() { if (getenv("RTC_TEST_TRACE")) fprintf(stderr, "connect %lld ms\n", (long long)(NowNs() - t0) / 1000000); }
    } trace;
    sender_ = sim::RtcSender::Create(
        options_,
        [this](int mline, const std::string& candidate) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Stored twice: senderCandidates_ keeps the candidate so that its address can be
                // read below, while the relay thread empties toPeer_.
                senderCandidates_.push_back(candidate);
                toPeer_.emplace_back(mline, candidate);
                cv_.notify_all();
            }
        },
        &error_);
    if (!sender_) return false;
    auto step = [&](const char* what) {
        if (getenv("RTC_TEST_TRACE")) fprintf(stderr, "  %s at %lld ms\n", what, (long long)(NowNs() - trace.t0) / 1000000);
    };
    std::string offer = sender_->CreateOffer(timeoutMs);
    step("offer");
    if (offer.empty()) {
        error_ = "sim offer: " + sender_->LastError();
        return false;
    }
    if (offerWithoutSsrcs_) {
        std::string kept;
        std::istringstream in(offer);
        for (std::string line; std::getline(in, line);) {
            // getline removes only the LF, so a CR stays in the line and adding "\n" restores the
            // original ending. The prefix also matches "a=ssrc-group" lines.
            if (line.rfind("a=ssrc", 0) != 0) kept += line + "\n";
        }
        offer = kept;
    }
    if (getenv("RTC_TEST_DUMP_SDP")) fprintf(stderr, "OFFER:\n%s\n", offer.c_str());
    // The mids of the offer, by m-line index.
    std::istringstream lines(offer);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("a=mid:", 0) == 0) {
            std::string mid = line.substr(6);
            // SDP lines end in CRLF; a CR left here would become part of the mid given to
            // SetIceCandidate.
            if (!mid.empty() && mid.back() == '\r') mid.pop_back();
            mids_.push_back(mid);
        }
    }
    // The stream address handed to Init is where the sim's first candidate listens.
    if (!WaitFor(timeoutMs, [&] { return !senderCandidates_.empty(); })) {
        error_ = "sim gathered no candidate";
        return false;
    }
    step("first candidate");
    std::string first;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        first = senderCandidates_.front();
    }
    handle_ = CreatePeerConnect();
    InitPeerConnect(handle_, &callbacks_, sessionId_.c_str(), CandidateAddress(first).c_str(), CandidatePort(first));
    // 1 stands for no result yet and 0 for success, so a reported failure ends the wait early
    // instead of using up the timeout.
    if (!WaitFor(timeoutMs, [&] { return initResult_ != 1; }) || initResult_ != 0) {
        error_ = "init failed";
        return false;
    }
    step("init");
    // Taken before the call, so that times measured from it include the work of applying the
    // offer.
    remoteOfferSetNs_ = NowNs();
    if (SetRemoteDescription(handle_, offer.c_str()) != 0) {
        error_ = "offer refused";
        return false;
    }
    if (!WaitFor(timeoutMs, [&] { return remoteResult_ != 1; }) || remoteResult_ != 0) {
        error_ = "remote description failed";
        return false;
    }
    // The thread reads handle_, sender_ and mids_ without the lock, so it starts only once all
    // three are set. Sim candidates gathered before this point wait in toPeer_.
    relay_ = std::thread([this] { RelayLoop(); });
    if (CreateAnswer(handle_) != 0) {
        error_ = "answer refused";
        return false;
    }
    // The flag is separate from the text: a null answer is stored as an empty string and fails
    // here at once, not at the timeout.
    if (!WaitFor(timeoutMs, [&] { return answerArrived_; }) || answer_.empty()) {
        error_ = "no answer";
        return false;
    }
    step("answer");
    if (sender_->SetRemoteAnswer(answer_, timeoutMs) != 0) {
        error_ = "sim refused the answer: " + sender_->LastError();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Opens the way for toSender_, which RelayLoop holds back until the sender has its remote
        // description. No notify is needed, as the loop wakes by itself within 5 ms.
        answerApplied_ = true;
    }
    step("answer applied");
    if (!sender_->WaitConnected(timeoutMs)) {
        error_ = "ICE did not connect";
        return false;
    }
    return true;
}

void RtcStream::RelayLoop() {
    while (!stop_) {
        std::deque<std::pair<int, std::string>> toPeer, toSender;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // There is no predicate, because a wake-up with empty queues does no harm. The 5 ms
            // limit is also how the loop notices stop_, since Close does not signal cv_.
            cv_.wait_for(lock, std::chrono::milliseconds(5));
            // The queues are swapped out under the lock and delivered after it is released, so
            // callbacks that need mutex_ are not held up by the calls below.
            toPeer.swap(toPeer_);
            if (answerApplied_) toSender.swap(toSender_);
        }
        for (auto& [mline, candidate] : toPeer) {
            // An index outside the offer's mids gives an empty mid; the m-line index is still
            // passed along.
            std::string mid = mline >= 0 && static_cast<size_t>(mline) < mids_.size() ? mids_[mline] : "";
            SetIceCandidate(handle_, mid.c_str(), mline, candidate.c_str());
        }
        for (auto& [mline, candidate] : toSender) {
            // Traffic stays on loopback whatever else the machine has.
            if (CandidateAddress(candidate).rfind("127.", 0) != 0) continue;
            sender_->AddRemoteCandidate(mline, candidate);
        }
    }
}

// count is the total since the connection began, not the number of new frames: to wait for 10
// more, pass the current size plus 10.
bool RtcStream::WaitVideoFrames(size_t count, int timeoutMs) {
    return WaitFor(timeoutMs, [&] { return frames_.size() >= count; });
}

bool RtcStream::WaitAudioFrames(size_t count, int timeoutMs) {
    return WaitFor(timeoutMs, [&] { return audioFrames_ >= count; });
}

bool RtcStream::WaitDataChannelOpen(int timeoutMs) {
    // Looks at the present state only, which is -1 until the first notice.
    return WaitFor(timeoutMs, [&] { return channelState_ == 1; });
}

bool RtcStream::WaitStats(int timeoutMs, peer_link::VideoStats& out) {
    size_t before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Noted before the request, so that a report from an earlier call is not taken for the
        // answer to this one.
        before = stats_.size();
    }
    GetStats(handle_);
    if (!WaitFor(timeoutMs, [&] { return stats_.size() > before; })) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    out = stats_.back();
    return true;
}

std::vector<ReceivedFrame> RtcStream::VideoFrames() {
    // Returns a copy, so a test can walk through it while CbVideo goes on appending.
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

size_t RtcStream::AudioFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioFrames_;
}

// ---- callbacks: copy under the mutex, never block ----

void RtcStream::CbInit(int32_t result, void* user) {
    auto* self = static_cast<RtcStream*>(user);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->initResult_ = result;
        self->cv_.notify_all();
    }
}

void RtcStream::CbOffer(const char*, void*) {}

void RtcStream::CbAnswer(const char* sdp, void* user) {
    auto* self = static_cast<RtcStream*>(user);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->answer_ = sdp ? sdp : "";
        self->answerArrived_ = true;
        self->cv_.notify_all();
    }
}

void RtcStream::CbRemote(int32_t result, void* user) {
    auto* self = static_cast<RtcStream*>(user);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->remoteResult_ = result;
        self->cv_.notify_all();
    }
}

void RtcStream::CbSetCandidate(int32_t, void*) {}

void RtcStream::CbCandidate(const char*, int32_t mline, const char* candidate, bool empty, void* user) {
    auto* self = static_cast<RtcStream*>(user);
    // Notices without a candidate are not relayed.
    if (empty || !candidate) return;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->toSender_.emplace_back(mline, candidate);
        self->cv_.notify_all();
    }
}

void RtcStream::CbIce(int32_t state, void* user) {
    // An atomic store is enough, as no Wait method depends on the ICE state.
    static_cast<RtcStream*>(user)->iceState_ = state;
}

void RtcStream::CbChannel(int32_t state, void* user) {
    auto* self = static_cast<RtcStream*>(user);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->channelState_ = state;
        self->cv_.notify_all();
    }
}

void RtcStream::CbVideo(const uint8_t* data, uint64_t size, bool key, int32_t w, int32_t h, void* user) {
    auto* self = static_cast<RtcStream*>(user);
    ReceivedFrame f;
    // Taken first, so that counting slice bytes and waiting for the mutex do not delay the
    // recorded arrival.
    f.arrivalNs = NowNs();
    f.size = size;
    f.keyFrame = key;
    f.width = w;
    f.height = h;
    // Counted outside the lock. The frame's data is not kept; this sum is what the tests match
    // against the sent frames.
    f.sliceBytes = sim::RtcSliceBytes(data, size, self->options_.codec == sim::RtcVideoCodec::kH265);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->frames_.push_back(f);
        self->cv_.notify_all();
    }
}

void RtcStream::CbAudio(const uint8_t*, uint64_t size, void* user) {
    auto* self = static_cast<RtcStream*>(user);
    // Empty frames do not count towards WaitAudioFrames.
    if (size == 0) return;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->audioFrames_;
        self->cv_.notify_all();
    }
}

void RtcStream::CbStats(peer_link::VideoStats stats, void* user) {
    auto* self = static_cast<RtcStream*>(user);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->stats_.push_back(stats);
        self->cv_.notify_all();
    }
}

}  // namespace rtc_test
