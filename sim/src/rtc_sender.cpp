// The stand-in cloud phone's WebRTC sender on webrtcbin. See sim/rtc_sender.h.
//
// Pipeline (H.264; H.265 uses x265enc and rtph265pay):
//   videotestsrc(ball, live) -> [frame counter drawn by a probe] -> x264enc(zerolatency)
//     -> [sent-frame probe] -> rtph264pay [+ playout-delay header extension] -> webrtcbin
//   audiotestsrc(live) -> opusenc -> rtpopuspay -> webrtcbin
// webrtcbin's signals arrive on its own, streaming and SCTP threads: handlers here only copy
// under a mutex. Pipeline state changes and promise waits happen on the caller's thread.

#include "sim/rtc_sender.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <gst/rtp/rtp.h>

#include "rtc_gst_webrtc.h"
#include "sim/stream_frame_mark.h"

// The playout-delay RTP header extension ("http://www.webrtc.org/experiments/rtp-hdrext/playout-delay"),
// sending minimum 0 and maximum 0: the receiver renders (and hands on) every frame as soon as it
// is complete instead of holding it for a smooth playout. Three bytes: 12 bits of minimum and 12
// bits of maximum, in units of 10 ms.
struct SimPlayoutDelayExt {
    GstRTPHeaderExtension parent;
};
struct SimPlayoutDelayExtClass {
    GstRTPHeaderExtensionClass parentClass;
};
G_DEFINE_TYPE(SimPlayoutDelayExt, sim_playout_delay_ext, GST_TYPE_RTP_HEADER_EXTENSION)

static GstRTPHeaderExtensionFlags SimPlayoutDelaySupportedFlags(GstRTPHeaderExtension*) {
    return static_cast<GstRTPHeaderExtensionFlags>(GST_RTP_HEADER_EXTENSION_ONE_BYTE |
                                                   GST_RTP_HEADER_EXTENSION_TWO_BYTE);
}

static gsize SimPlayoutDelayMaxSize(GstRTPHeaderExtension*, const GstBuffer*) {
    return 3;
}

static gssize SimPlayoutDelayWrite(GstRTPHeaderExtension*, const GstBuffer*, GstRTPHeaderExtensionFlags, GstBuffer*,
                                   guint8* data, gsize size) {
    if (size < 3) return -1;
    memset(data, 0, 3);  // minimum 0, maximum 0
    return 3;
}

static gboolean SimPlayoutDelayRead(GstRTPHeaderExtension*, GstRTPHeaderExtensionFlags, const guint8*, gsize,
                                    GstBuffer*) {
    return TRUE;
}

static void sim_playout_delay_ext_class_init(SimPlayoutDelayExtClass* klass) {
    GstRTPHeaderExtensionClass* ext = GST_RTP_HEADER_EXTENSION_CLASS(klass);
    ext->get_supported_flags = SimPlayoutDelaySupportedFlags;
    ext->get_max_size = SimPlayoutDelayMaxSize;
    ext->write = SimPlayoutDelayWrite;
    ext->read = SimPlayoutDelayRead;
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Playout delay RTP header extension",
                                          "Network/Extension/RTPHeader", "Zero playout delay", "sim");
    gst_rtp_header_extension_class_set_uri(ext, "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay");
}

static void sim_playout_delay_ext_init(SimPlayoutDelayExt*) {}

namespace sim {

namespace {

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// 3x5 digit glyphs, one row per 3 bits.
const uint8_t kGlyphs[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Draws the decimal counter into the luma plane (top-left, 8 px per glyph cell), white on black.
void DrawCounter(uint8_t* y, int stride, int width, int height, uint64_t counter) {
    char text[24];
    int n = snprintf(text, sizeof(text), "%06llu", static_cast<unsigned long long>(counter));
    const int cell = 8;
    int boxW = n * 4 * cell + cell, boxH = 7 * cell;
    if (boxW > width || boxH > height) return;
    for (int r = 0; r < boxH; ++r) memset(y + r * stride, 16, boxW);
    for (int i = 0; i < n; ++i) {
        const uint8_t* g = kGlyphs[text[i] - '0'];
        for (int gr = 0; gr < 5; ++gr) {
            for (int gc = 0; gc < 3; ++gc) {
                if (!(g[gr] & (4 >> gc))) continue;
                int x0 = cell + i * 4 * cell + gc * cell, y0 = cell + gr * cell;
                for (int r = 0; r < cell; ++r) memset(y + (y0 + r) * stride + x0, 235, cell);
            }
        }
    }
}

// Id of the playout-delay extension in the offer (one-byte header form: 1 to 14).
constexpr guint kPlayoutDelayExtId = 1;

GstElement* ByName(GstElement* pipeline, const char* name) {
    return gst_bin_get_by_name(GST_BIN(pipeline), name);
}

// A promise whose reply can be awaited with a time-out. The waiter lives as long as the promise
// may still call it (its destroy notify drops the last reference).
struct PromiseWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

void OnPromiseChanged(GstPromise*, gpointer user) {
    std::shared_ptr<PromiseWaiter> waiter = *static_cast<std::shared_ptr<PromiseWaiter>*>(user);
    std::lock_guard<std::mutex> lock(waiter->mutex);
    waiter->done = true;
    waiter->cv.notify_all();
}

GstPromise* NewPromise(const std::shared_ptr<PromiseWaiter>& waiter) {
    return gst_promise_new_with_change_func(OnPromiseChanged, new std::shared_ptr<PromiseWaiter>(waiter),
                                            [](gpointer p) { delete static_cast<std::shared_ptr<PromiseWaiter>*>(p); });
}

// The reply (owned by the promise) once it arrived, null on time-out or when it was not replied.
const GstStructure* WaitPromise(GstPromise* promise, const std::shared_ptr<PromiseWaiter>& waiter, int timeoutMs) {
    std::unique_lock<std::mutex> lock(waiter->mutex);
    if (!waiter->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return waiter->done; })) return nullptr;
    lock.unlock();
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return nullptr;
    return gst_promise_get_reply(promise);
}

}  // namespace

uint64_t RtcSliceBytes(const uint8_t* data, size_t size, bool h265) {
    uint64_t total = 0;
    size_t i = 0;
    auto startCode = [&](size_t at) -> size_t {
        if (at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) return 3;
        if (at + 4 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 0 && data[at + 3] == 1) return 4;
        return 0;
    };
    // Find the first start code.
    while (i < size && !startCode(i)) ++i;
    while (i < size) {
        size_t sc = startCode(i);
        size_t begin = i + sc;
        size_t j = begin;
        while (j < size && !startCode(j)) ++j;
        // Trailing zero bytes before the next start code belong to it, not to this unit.
        size_t end = j;
        if (j < size) {
            while (end > begin && data[end - 1] == 0) --end;
        }
        if (end > begin) {
            uint8_t header = data[begin];
            bool vcl = h265 ? (((header >> 1) & 0x3F) < 32) : ((header & 0x1F) >= 1 && (header & 0x1F) <= 5);
            if (vcl) total += end - begin;
        }
        i = j;
    }
    return total;
}

// One stream's way into webrtcbin: the pad that feeds one of its sink pads, watched for the
// first RTP packet it hands on.
struct RtcFeed {
    RtcSender::Impl* impl = nullptr;
    GstPad* pad = nullptr;
    gulong probe = 0;
    std::atomic<bool> flowing{false};  // written under Impl::mutex
};

struct RtcSender::Impl {
    RtcSenderOptions options;
    CandidateFn onCandidate;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GObject* channel = nullptr;
    gulong probeDraw = 0, probeSent = 0;
    GstPad* drawPad = nullptr;
    GstPad* sentPad = nullptr;
    gulong probeCaps = 0;
    GstPad* capsPad = nullptr;  // the video payloader's source pad, when its later caps are held
    GObject* rtpSession = nullptr;  // the bundled internal RTP session, once watched
    std::vector<std::unique_ptr<RtcFeed>> feeds;

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> messages;  // guarded by mutex
    std::vector<RtcSentFrame> frames;   // guarded by mutex
    uint64_t drawn = 0;                 // streaming thread only
    // Time stamp and number of the pictures drawn lately, so that the sent probe can tell which
    // number an encoded frame carries (the encoder keeps the time stamps).
    std::deque<std::pair<GstClockTime, uint32_t>> numbered;  // guarded by mutex
    uint64_t senderReports = 0;         // guarded by mutex
    int droppedKeyFrames = 0;           // guarded by mutex
    std::string lastError;              // guarded by mutex
    int videoCapsEvents = 0;            // guarded by mutex
    bool closing = false;               // guarded by mutex

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Takes down whatever Create got to: the handlers and probes that point here go before the
    // pipeline stops, so none of them can run on a freed Impl.
    ~Impl();

    int IceState() {
        GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "ice-connection-state", &state, nullptr);
        return state;
    }

    // True once every stream has handed a packet to webrtcbin. Called under mutex.
    bool AllFeedsFlowing() const {
        for (const auto& feed : feeds) {
            if (!feed->flowing.load(std::memory_order_relaxed)) return false;
        }
        return true;
    }

    void SetError(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        lastError = e;
    }
};

namespace {

GstPadProbeReturn OnDrawProbe(GstPad*, GstPadProbeInfo* info, gpointer user) {
    auto* impl = static_cast<RtcSender::Impl*>(user);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        int stride = (impl->options.width + 3) & ~3;  // I420 luma stride as videotestsrc lays it out
        const int w = impl->options.width, h = impl->options.height;
        const int uvStride = (((w + 1) / 2) + 3) & ~3;
        const size_t ySize = static_cast<size_t>(stride) * ((h + 1) & ~1);
        const size_t uvSize = static_cast<size_t>(uvStride) * ((h + 1) / 2);
        if (map.size >= static_cast<size_t>(stride) * h) {
            DrawCounter(map.data, stride, w, h, impl->drawn);
        }
        if (map.size >= ySize + 2 * uvSize) {
            DrawFrameMark(map.data, stride, map.data + ySize, map.data + ySize + uvSize, uvStride, w, h,
                          static_cast<uint32_t>(impl->drawn));
        }
        gst_buffer_unmap(buffer, &map);
    }
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->numbered.emplace_back(GST_BUFFER_PTS(buffer), static_cast<uint32_t>(impl->drawn));
        if (impl->numbered.size() > 256) impl->numbered.pop_front();
    }
    ++impl->drawn;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn OnSentProbe(GstPad*, GstPadProbeInfo* info, gpointer user) {
    auto* impl = static_cast<RtcSender::Impl*>(user);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    RtcSentFrame frame;
    frame.sentNs = SteadyNs();
    frame.keyFrame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    if (frame.keyFrame) {
        std::lock_guard<std::mutex> lock(impl->mutex);
        if (impl->droppedKeyFrames < impl->options.dropKeyFrames) {
            ++impl->droppedKeyFrames;
            return GST_PAD_PROBE_DROP;
        }
    }
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        frame.size = map.size;
        frame.sliceBytes = RtcSliceBytes(map.data, map.size, impl->options.codec == RtcVideoCodec::kH265);
        gst_buffer_unmap(buffer, &map);
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    frame.index = impl->frames.size();
    frame.picture = static_cast<uint32_t>(frame.index);
    for (const auto& [pts, number] : impl->numbered) {
        if (pts == GST_BUFFER_PTS(buffer)) frame.picture = number;
    }
    impl->frames.push_back(frame);
    impl->cv.notify_all();
    return GST_PAD_PROBE_OK;
}

// A packet on its way into webrtcbin: the caps that describe it (sticky events go before the
// data) have reached webrtcbin's sink pad by now.
GstPadProbeReturn OnFeedProbe(GstPad*, GstPadProbeInfo*, gpointer user) {
    auto* feed = static_cast<RtcFeed*>(user);
    if (feed->flowing.load(std::memory_order_acquire)) return GST_PAD_PROBE_OK;
    std::lock_guard<std::mutex> lock(feed->impl->mutex);
    feed->flowing.store(true, std::memory_order_release);
    feed->impl->cv.notify_all();
    return GST_PAD_PROBE_OK;
}

// Watches the pad linked to each sink pad of webrtcbin for the first packet it hands on.
void WatchFeeds(RtcSender::Impl* impl) {
    GstIterator* it = gst_element_iterate_sink_pads(impl->webrtc);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        if (GstPad* peer = gst_pad_get_peer(GST_PAD(g_value_get_object(&item)))) {
            auto feed = std::make_unique<RtcFeed>();
            feed->impl = impl;
            feed->pad = peer;
            feed->probe = gst_pad_add_probe(peer, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                                               GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                            OnFeedProbe, feed.get(), nullptr);
            impl->feeds.push_back(std::move(feed));
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// Lets the video payloader's first caps event through and holds each later one for
// RtcSenderOptions::holdLaterVideoCapsMs, or until the sender closes.
GstPadProbeReturn OnVideoCapsProbe(GstPad*, GstPadProbeInfo* info, gpointer user) {
    auto* impl = static_cast<RtcSender::Impl*>(user);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    std::unique_lock<std::mutex> lock(impl->mutex);
    if (impl->videoCapsEvents++ == 0) return GST_PAD_PROBE_OK;
    impl->cv.wait_for(lock, std::chrono::milliseconds(impl->options.holdLaterVideoCapsMs),
                      [&] { return impl->closing; });
    return GST_PAD_PROBE_OK;
}

void OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer user) {
    auto* impl = static_cast<RtcSender::Impl*>(user);
    if (!candidate || !*candidate) return;
    if (impl->onCandidate) impl->onCandidate(static_cast<int>(mline), candidate);
}

void RecordMessage(RtcSender::Impl* impl, std::string text) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->messages.push_back(std::move(text));
    impl->cv.notify_all();
}

void OnMessageData(GObject*, GBytes* bytes, gpointer user) {
    gsize size = 0;
    const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    RecordMessage(static_cast<RtcSender::Impl*>(user), data ? std::string(data, size) : std::string());
}

void OnMessageString(GObject*, gchar* text, gpointer user) {
    RecordMessage(static_cast<RtcSender::Impl*>(user), text ? std::string(text) : std::string());
}

// The RTP session announces every RTCP compound packet it sends; count those that start with a
// sender report (packet type 200).
gboolean OnSendingRtcp(GObject*, GstBuffer* buffer, gboolean, gpointer user) {
    auto* impl = static_cast<RtcSender::Impl*>(user);
    GstMapInfo map;
    bool sr = false;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        sr = map.size >= 2 && map.data[1] == 200;
        gst_buffer_unmap(buffer, &map);
    }
    if (sr) {
        std::lock_guard<std::mutex> lock(impl->mutex);
        ++impl->senderReports;
    }
    return FALSE;
}

// Watches the bundled RTP session (id 0) for the RTCP it sends once the session exists.
void WatchRtcp(RtcSender::Impl* impl);

std::string BuildPipeline(const RtcSenderOptions& o) {
    char video[1024];
    if (o.codec == RtcVideoCodec::kH264) {
        snprintf(video, sizeof(video),
                 "videotestsrc name=vsrc is-live=true pattern=ball motion=sweep ! "
                 "video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! "
                 "x264enc name=venc tune=zerolatency speed-preset=ultrafast key-int-max=%d bitrate=%d threads=%d ! "
                 "video/x-h264,stream-format=byte-stream,alignment=au ! "
                 "rtph264pay name=vpay config-interval=-1 pt=96 aggregate-mode=zero-latency ! "
                 "application/x-rtp,media=video,encoding-name=H264,payload=96 ! wb. ",
                 o.width, o.height, o.fps, o.keyIntMax, o.bitrateKbps, o.encoderThreads);
    } else {
        // Closed groups of pictures: every key frame is an IDR picture, as a phone's encoder sends
        // it. x265's default open GOP starts the later groups with CRA pictures, which the encoder
        // marks as key frames but a WebRTC receiver takes for delta frames.
        snprintf(video, sizeof(video),
                 "videotestsrc name=vsrc is-live=true pattern=ball motion=sweep ! "
                 "video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! "
                 "x265enc name=venc tune=zerolatency speed-preset=ultrafast key-int-max=%d bitrate=%d "
                 "option-string=\"open-gop=0\" ! "
                 "video/x-h265,stream-format=byte-stream,alignment=au ! "
                 "rtph265pay name=vpay config-interval=-1 pt=98 ! "
                 "application/x-rtp,media=video,encoding-name=H265,payload=98 ! wb. ",
                 o.width, o.height, o.fps, o.keyIntMax, o.bitrateKbps);
    }
    std::string desc = "webrtcbin name=wb bundle-policy=max-bundle latency=20 ";
    desc += video;
    if (o.audio) {
        desc += "audiotestsrc is-live=true wave=sine ! audioconvert ! audioresample ! "
                "audio/x-raw,rate=48000,channels=2 ! opusenc ! rtpopuspay pt=111 ! "
                "application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! wb. ";
    }
    return desc;
}

}  // namespace

void RtcSender::Prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        // The DTLS certificate of the process is made lazily (RSA, up to a second) by the first
        // DTLS element that needs it; make it now.
        if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) {
            gchar* pem = nullptr;
            g_object_get(dtls, "pem", &pem, nullptr);
            g_free(pem);
            gst_object_unref(dtls);
        }
    });
}

namespace {
void WatchRtcp(RtcSender::Impl* impl) {
    if (impl->rtpSession) return;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(impl->webrtc));
    GValue item = G_VALUE_INIT;
    GstElement* rtpbin = nullptr;
    while (!rtpbin && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElement* e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(e);
        if (f && g_strcmp0(GST_OBJECT_NAME(f), "rtpbin") == 0) rtpbin = GST_ELEMENT(gst_object_ref(e));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    if (!rtpbin) return;
    GObject* session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
    gst_object_unref(rtpbin);
    if (!session) return;
    g_signal_connect(session, "on-sending-rtcp", G_CALLBACK(OnSendingRtcp), impl);
    impl->rtpSession = session;
}
}  // namespace

RtcSender::RtcSender(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<RtcSender> RtcSender::Create(const RtcSenderOptions& options, CandidateFn onCandidate,
                                             std::string* error) {
    Prepare();
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->onCandidate = std::move(onCandidate);
    // A failure returns with impl, whose destructor takes down what was made so far.
    auto fail = [&](const std::string& e) -> std::unique_ptr<RtcSender> {
        if (error) *error = e;
        return nullptr;
    };

    GError* gerr = nullptr;
    std::string desc = BuildPipeline(options);
    impl->pipeline = gst_parse_launch(desc.c_str(), &gerr);
    if (!impl->pipeline || gerr) {
        std::string e = gerr ? gerr->message : "pipeline";
        if (gerr) g_error_free(gerr);
        return fail("parse: " + e);
    }
    impl->webrtc = ByName(impl->pipeline, "wb");

    // ICE: only the given local address, UDP only, no UPnP discovery.
    GObject* ice = nullptr;
    g_object_get(impl->webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        gboolean added = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", options.localAddress.c_str(), &added);
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp")) g_object_set(ice, "ice-tcp", FALSE, nullptr);
        if (options.localPort > 0 && options.localPort < 65536 &&
            g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "min-rtp-port")) {
            const guint port = static_cast<guint>(options.localPort);
            g_object_set(ice, "max-rtp-port", 65535u, "min-rtp-port", port, "max-rtp-port", port, nullptr);
        }
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
            GObject* agent = nullptr;
            g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) {
                    g_object_set(agent, "upnp", FALSE, nullptr);
                }
                g_object_unref(agent);
            }
        }
        g_object_unref(ice);
    }
    g_signal_connect(impl->webrtc, "on-ice-candidate", G_CALLBACK(OnIceCandidate), impl.get());

    GstElement* vsrc = ByName(impl->pipeline, "vsrc");
    impl->drawPad = gst_element_get_static_pad(vsrc, "src");
    impl->probeDraw = gst_pad_add_probe(impl->drawPad, GST_PAD_PROBE_TYPE_BUFFER, OnDrawProbe, impl.get(), nullptr);
    gst_object_unref(vsrc);
    GstElement* vpay = ByName(impl->pipeline, "vpay");
    if (options.zeroPlayoutDelay) {
        // Added before the payloader negotiates, so that its caps (and with them the offer) carry
        // the extension's extmap line.
        auto* ext = GST_RTP_HEADER_EXTENSION(gst_object_ref_sink(g_object_new(sim_playout_delay_ext_get_type(), nullptr)));
        gst_rtp_header_extension_set_id(ext, kPlayoutDelayExtId);
        g_signal_emit_by_name(vpay, "add-extension", ext);
        gst_object_unref(ext);
    }
    impl->sentPad = gst_element_get_static_pad(vpay, "sink");
    impl->probeSent = gst_pad_add_probe(impl->sentPad, GST_PAD_PROBE_TYPE_BUFFER, OnSentProbe, impl.get(), nullptr);
    if (options.holdLaterVideoCapsMs > 0) {
        impl->capsPad = gst_element_get_static_pad(vpay, "src");
        impl->probeCaps = gst_pad_add_probe(impl->capsPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnVideoCapsProbe,
                                            impl.get(), nullptr);
    }
    gst_object_unref(vpay);

    WatchFeeds(impl.get());

    if (gst_element_set_state(impl->pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        return fail("pipeline refused READY");
    }
    // Send-only media.
    for (guint i = 0;; ++i) {
        GObject* transceiver = nullptr;
        g_signal_emit_by_name(impl->webrtc, "get-transceiver", i, &transceiver);
        if (!transceiver) break;
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
        g_object_unref(transceiver);
    }
    if (options.dataChannel) {
        g_signal_emit_by_name(impl->webrtc, "create-data-channel", "input", nullptr, &impl->channel);
        if (!impl->channel) return fail("create-data-channel failed");
        g_signal_connect(impl->channel, "on-message-data", G_CALLBACK(OnMessageData), impl.get());
        g_signal_connect(impl->channel, "on-message-string", G_CALLBACK(OnMessageString), impl.get());
    }
    if (gst_element_set_state(impl->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        return fail("pipeline refused PLAYING");
    }
    return std::unique_ptr<RtcSender>(new RtcSender(std::move(impl)));
}

RtcSender::~RtcSender() = default;

RtcSender::Impl::~Impl() {
    {
        // Releases a held caps event, so that the streaming thread can stop.
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
        cv.notify_all();
    }
    if (channel) g_signal_handlers_disconnect_by_data(channel, this);
    if (rtpSession) {
        g_signal_handlers_disconnect_by_data(rtpSession, this);
        g_object_unref(rtpSession);
    }
    if (webrtc) g_signal_handlers_disconnect_by_data(webrtc, this);
    if (drawPad) {
        if (probeDraw) gst_pad_remove_probe(drawPad, probeDraw);
        gst_object_unref(drawPad);
    }
    if (sentPad) {
        if (probeSent) gst_pad_remove_probe(sentPad, probeSent);
        gst_object_unref(sentPad);
    }
    if (capsPad) {
        if (probeCaps) gst_pad_remove_probe(capsPad, probeCaps);
        gst_object_unref(capsPad);
    }
    for (const auto& feed : feeds) {
        if (feed->probe) gst_pad_remove_probe(feed->pad, feed->probe);
        gst_object_unref(feed->pad);
    }
    if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
    if (channel) g_object_unref(channel);
    if (webrtc) gst_object_unref(webrtc);
    if (pipeline) gst_object_unref(pipeline);
}

std::string RtcSender::CreateOffer(int timeoutMs) {
    Impl& d = *impl_;
    // webrtcbin writes a stream into the offer from the caps its sink pad holds at that moment. A
    // payloader may send caps more than once before its first packet: the RTP base class sends
    // the SSRC and payload type first, the H.264 payloader its packetization mode and parameter
    // sets only once it has read the first encoded frame. The caps that go with a stream's first
    // packet describe it in full: wait for that packet on every stream.
    {
        std::unique_lock<std::mutex> lock(d.mutex);
        if (!d.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return d.AllFeedsFlowing(); })) {
            d.lastError = "no offer: the media did not reach webrtcbin within " + std::to_string(timeoutMs) + " ms";
            return std::string();
        }
    }
    auto waiter = std::make_shared<PromiseWaiter>();
    GstPromise* promise = NewPromise(waiter);
    g_signal_emit_by_name(d.webrtc, "create-offer", nullptr, promise);
    const GstStructure* reply = WaitPromise(promise, waiter, timeoutMs);
    GstWebRTCSessionDescription* offer = nullptr;
    if (reply) gst_structure_get(reply, "offer", gst_webrtc_session_description_get_type(), &offer, nullptr);
    gst_promise_unref(promise);
    if (!offer) {
        d.SetError("create-offer failed");
        return std::string();
    }
    waiter = std::make_shared<PromiseWaiter>();
    promise = NewPromise(waiter);
    g_signal_emit_by_name(d.webrtc, "set-local-description", offer, promise);
    std::unique_lock<std::mutex> lock(waiter->mutex);
    bool answered = waiter->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return waiter->done; });
    lock.unlock();
    reply = answered ? gst_promise_get_reply(promise) : nullptr;
    bool failed = !answered || (reply && gst_structure_has_field(reply, "error"));
    gst_promise_unref(promise);
    gchar* text = gst_sdp_message_as_text(offer->sdp);
    std::string sdp = text ? text : "";
    g_free(text);
    gst_webrtc_session_description_free(offer);
    if (failed) {
        d.SetError("set-local-description failed");
        return std::string();
    }
    WatchRtcp(&d);
    return sdp;
}

int RtcSender::SetRemoteAnswer(const std::string& sdp, int timeoutMs) {
    Impl& d = *impl_;
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || !message) return -1;
    GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    auto waiter = std::make_shared<PromiseWaiter>();
    GstPromise* promise = NewPromise(waiter);
    g_signal_emit_by_name(d.webrtc, "set-remote-description", answer, promise);
    std::unique_lock<std::mutex> lock(waiter->mutex);
    bool answered = waiter->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return waiter->done; });
    lock.unlock();
    const GstStructure* reply = answered ? gst_promise_get_reply(promise) : nullptr;
    bool failed = !answered || (reply && gst_structure_has_field(reply, "error"));
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(answer);
    if (failed) d.SetError("set-remote-description failed");
    return failed ? -1 : 0;
}

int RtcSender::AddRemoteCandidate(int mlineIndex, const std::string& candidate) {
    if (candidate.empty()) return -1;
    g_signal_emit_by_name(impl_->webrtc, "add-ice-candidate", static_cast<guint>(mlineIndex), candidate.c_str());
    return 0;
}

bool RtcSender::WaitConnected(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int s = impl_->IceState();
        if (s == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || s == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) return true;
        if (s == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<std::string> RtcSender::ReceivedMessages() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->messages;
}

bool RtcSender::WaitMessages(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return impl_->messages.size() >= count; });
}

std::vector<RtcSentFrame> RtcSender::SentFrames() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->frames;
}

int RtcSender::DroppedKeyFrames() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->droppedKeyFrames;
}

uint64_t RtcSender::SenderReports() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->senderReports;
}

namespace {

// "name=(type)value" of a serialised structure, the value only; empty when absent.
std::string FieldText(const std::string& text, const std::string& name) {
    size_t at = text.find(" " + name + "=(");
    if (at == std::string::npos) return std::string();
    size_t value = text.find(')', at);
    if (value == std::string::npos) return std::string();
    size_t end = text.find_first_of(",;", value);
    return text.substr(value + 1, end == std::string::npos ? std::string::npos : end - value - 1);
}

gboolean DescribeStats(GQuark, const GValue* value, gpointer user) {
    if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
    gchar* text = gst_structure_to_string(gst_value_get_structure(value));
    std::string s = text ? text : "";
    g_free(text);
    auto* out = static_cast<std::string*>(user);
    if (s.find("outbound-rtp") != std::string::npos && s.find("remote-outbound") == std::string::npos) {
        *out += " [out ssrc " + FieldText(s, "ssrc") + " packets " + FieldText(s, "packets-sent") + " pli " +
                FieldText(s, "pli-count") + " fir " + FieldText(s, "fir-count") + " nack " + FieldText(s, "nack-count") + "]";
    } else if (s.find("remote-inbound-rtp") != std::string::npos) {
        *out += " [peer ssrc " + FieldText(s, "ssrc") + " lost " + FieldText(s, "packets-lost") + "]";
    }
    return TRUE;
}

}  // namespace

std::string RtcSender::DescribeState(int timeoutMs) {
    Impl& d = *impl_;
    gint connection = -1;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(d.webrtc), "connection-state")) {
        g_object_get(d.webrtc, "connection-state", &connection, nullptr);
    }
    std::string out = "ice " + std::to_string(d.IceState()) + " connection " + std::to_string(connection);
    auto waiter = std::make_shared<PromiseWaiter>();
    GstPromise* promise = NewPromise(waiter);
    g_signal_emit_by_name(d.webrtc, "get-stats", nullptr, promise);
    if (const GstStructure* reply = WaitPromise(promise, waiter, timeoutMs)) {
        gst_structure_foreach(reply, DescribeStats, &out);
    } else {
        out += " (no statistics)";
    }
    gst_promise_unref(promise);
    return out;
}

std::string RtcSender::LastError() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->lastError;
}

}  // namespace sim
