#pragma once
// The few webrtcbin types and functions the sender uses, declared here so that the build does not
// need the development package of gst-plugins-bad (which pulls in OpenCV). They match GStreamer
// 1.22's <gst/webrtc/webrtc.h>; the library is linked as libgstwebrtc-1.0.so.0.

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

extern "C" {

typedef enum {
    GST_WEBRTC_SDP_TYPE_OFFER = 1,
    GST_WEBRTC_SDP_TYPE_PRANSWER,
    GST_WEBRTC_SDP_TYPE_ANSWER,
    GST_WEBRTC_SDP_TYPE_ROLLBACK
} GstWebRTCSDPType;

typedef enum {
    GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE,
    GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE,
    GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
    GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
    GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV
} GstWebRTCRTPTransceiverDirection;

typedef enum {
    GST_WEBRTC_ICE_CONNECTION_STATE_NEW,
    GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING,
    GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED,
    GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED,
    GST_WEBRTC_ICE_CONNECTION_STATE_FAILED,
    GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED,
    GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED
} GstWebRTCICEConnectionState;

typedef struct {
    GstWebRTCSDPType type;
    GstSDPMessage* sdp;
} GstWebRTCSessionDescription;

GType gst_webrtc_session_description_get_type(void);
GstWebRTCSessionDescription* gst_webrtc_session_description_new(GstWebRTCSDPType type, GstSDPMessage* sdp);
void gst_webrtc_session_description_free(GstWebRTCSessionDescription* desc);
}
