#pragma once
// Observers of the description calls of one connection. All of them are called on the factory's
// signalling thread.

#include <api/data_channel_interface.h>
#include <api/jsep.h>
#include <api/peer_connection_interface.h>
#include <api/set_local_description_observer_interface.h>
#include <api/set_remote_description_observer_interface.h>

#include <functional>
#include <memory>
#include <string>

#include "peer_link_notices.h"

namespace peer_link {

// The notice of the connection's run that asked for a description, or empty once that run has
// ended (UnInit, or a later Init): a description that completes after the stop tells nobody.
using NoticeOfRun = std::function<std::shared_ptr<IPeerConnectNotic>()>;

// Creates the local offer or answer and applies it as local description. It knows which of the
// two it serves, so a failed answer is reported as a failed answer.
class DummyCreateSessionDescriptionObserver : public webrtc::CreateSessionDescriptionObserver {
public:
    DummyCreateSessionDescriptionObserver(rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection,
                                          NoticeOfRun notic, std::string sessionId, webrtc::SdpType type)
        : connection_(std::move(connection)), notic_(std::move(notic)), sessionId_(std::move(sessionId)), type_(type) {}
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override;
    void OnFailure(webrtc::RTCError error) override;

private:
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection_;
    NoticeOfRun notic_;
    std::string sessionId_;
    webrtc::SdpType type_;
};

class DummySetLocalDescriptionObserver : public webrtc::SetLocalDescriptionObserverInterface {
public:
    DummySetLocalDescriptionObserver(NoticeOfRun notic, std::string sessionId, std::string sdp, webrtc::SdpType type)
        : notic_(std::move(notic)), sessionId_(std::move(sessionId)), sdp_(std::move(sdp)), type_(type) {}
    void OnSetLocalDescriptionComplete(webrtc::RTCError error) override;

private:
    NoticeOfRun notic_;
    std::string sessionId_;
    std::string sdp_;
    webrtc::SdpType type_;
};

class DummySetRemoteDescriptionObserver : public webrtc::SetRemoteDescriptionObserverInterface {
public:
    // notic: the owner's notice; keep: holds the owner alive until the call completes.
    DummySetRemoteDescriptionObserver(IPeerConnectionSdpNotic* notic, std::shared_ptr<void> keep)
        : notic_(notic), keep_(std::move(keep)) {}
    void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override;

private:
    IPeerConnectionSdpNotic* notic_;
    std::shared_ptr<void> keep_;
};

// Observer of the data channel that the remote side opens. Registers itself with the channel when
// made; Unregister() must run on the signalling thread before it is dropped.
class CDataChannelObserver : public webrtc::DataChannelObserver,
                             public std::enable_shared_from_this<CDataChannelObserver> {
public:
    CDataChannelObserver(std::string sessionId, rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                         std::shared_ptr<IDataChannelNotic> notic);
    void OnStateChange() override;
    void OnMessage(const webrtc::DataBuffer& buffer) override;

    // Signalling thread.
    void Unregister();
    // Any thread: queues binary data when the channel is open.
    bool Send(const void* data, int32_t size);

private:
    std::string sessionId_;
    rtc::scoped_refptr<webrtc::DataChannelInterface> channel_;
    std::shared_ptr<IDataChannelNotic> notic_;
};

}  // namespace peer_link
