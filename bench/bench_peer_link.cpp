// peer_link on loopback against the sim's WebRTC sender (GStreamer webrtcbin), 720x1280 at 30 fps:
//   BM_OfferToFirstFrame   time from setting the remote offer to the first encoded video frame
//   BM_ArrivalDelay        sender's hand-off to the payloader -> peer_link's encoded-frame sink,
//                          p50/p99 over --pl_seconds (default 3), split at the loopback interface
//                          (packet socket): sender (hand-off -> last packet of the frame leaves
//                          the sender's socket), network (-> it reaches the receiver's socket) and
//                          receiver (-> the sink); webrtc_jb_ms is WebRTC's own jitterBufferDelay
//                          per frame, which in this version follows its delay target (the jitter
//                          estimate), not the time a frame was actually held
//   BM_ReceiverCpu         CPU of peer_link's (WebRTC's) threads per stream, % of one core
//   BM_SixteenStreams      16 connections at once: the lowest received frame rate
// --pl_playout_delay=0 runs the sender without its zero playout-delay header extension.
// Runs inside a network namespace of its own when the system allows it (see sim/private_network.h).

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "rtc_relay.h"
#include "sim/private_network.h"
#include "rtp_wire_tap.h"

namespace {

int g_seconds = 3;
bool g_zeroPlayoutDelay = true;  // --pl_playout_delay=0: the sender leaves the receiver's timing alone

sim::RtcSenderOptions Options720() {
    sim::RtcSenderOptions o;
    o.width = 720;
    o.height = 1280;
    o.fps = 30;
    o.encoderThreads = 1;  // keeps the encoder on its streaming thread (see BM_ReceiverCpu)
    o.zeroPlayoutDelay = g_zeroPlayoutDelay;
    return o;
}

struct MatchedFrame {
    int64_t sentNs = 0;
    int64_t arrivalNs = 0;
};

// Frames matched to the sent ones (same walk as the end-to-end test).
std::vector<MatchedFrame> Matched(const std::vector<sim::RtcSentFrame>& sent, const std::vector<rtc_test::ReceivedFrame>& got) {
    std::vector<MatchedFrame> out;
    size_t next = 0;
    for (const auto& g : got) {
        size_t j = next;
        while (j < sent.size() && !(sent[j].sliceBytes == g.sliceBytes && sent[j].keyFrame == g.keyFrame)) ++j;
        if (j == sent.size()) continue;
        out.push_back({sent[j].sentNs, g.arrivalNs});
        next = j + 1;
    }
    return out;
}

// The packets of one video frame (one RTP timestamp) on the wire, in one direction.
struct WireFrame {
    int64_t firstNs = 0;
    int64_t lastNs = 0;
    uint32_t timestamp = 0;
    int packets = 0;
    bool playoutDelayZero = false;
};

struct DelaySplit {
    std::vector<int64_t> total, sender, senderFirst, network, receiver;
    int64_t packets = 0, frames = 0, zeroDelayFrames = 0;
};

// Places each matched frame on the wire: the first frame whose first packet left the sender after
// the hand-off to the payloader is that frame (frames are 33 ms apart, far more than the sender's
// own delay), and its arrival is the packet group of the same RTP timestamp seen arriving.
DelaySplit Split(const std::vector<MatchedFrame>& frames, const std::vector<rtc_test::WireRtpPacket>& wire,
                 uint8_t videoPt) {
    std::vector<WireFrame> out;
    std::vector<WireFrame> in;
    auto add = [](std::vector<WireFrame>& groups, const rtc_test::WireRtpPacket& p) {
        for (auto it = groups.rbegin(); it != groups.rend() && it - groups.rbegin() < 8; ++it) {
            if (it->timestamp == p.timestamp) {
                it->firstNs = std::min(it->firstNs, p.ns);
                it->lastNs = std::max(it->lastNs, p.ns);
                ++it->packets;
                return &*it;
            }
        }
        groups.push_back({p.ns, p.ns, p.timestamp, 1, false});
        return &groups.back();
    };
    for (const auto& p : wire) {
        if (p.payloadType != videoPt) continue;
        WireFrame* f = add(p.outgoing ? out : in, p);
        for (const auto& [id, data] : p.extensions) {
            int lo = -1, hi = -1;
            if (data.size() == 3 && rtc_test::ParsePlayoutDelay(data, lo, hi) && lo == 0 && hi == 0) f->playoutDelayZero = true;
        }
    }
    std::sort(out.begin(), out.end(), [](const WireFrame& a, const WireFrame& b) { return a.firstNs < b.firstNs; });
    DelaySplit s;
    for (const auto& m : frames) {
        s.total.push_back(m.arrivalNs - m.sentNs);
        auto o = std::lower_bound(out.begin(), out.end(), m.sentNs,
                                  [](const WireFrame& f, int64_t ns) { return f.firstNs < ns; });
        if (o == out.end() || o->lastNs > m.arrivalNs) continue;
        auto i = std::find_if(in.begin(), in.end(), [&](const WireFrame& f) { return f.timestamp == o->timestamp; });
        if (i == in.end()) continue;
        s.sender.push_back(o->lastNs - m.sentNs);
        s.senderFirst.push_back(o->firstNs - m.sentNs);
        s.network.push_back(i->lastNs - o->lastNs);
        s.receiver.push_back(m.arrivalNs - i->lastNs);
        s.packets += o->packets;
        ++s.frames;
        if (o->playoutDelayZero) ++s.zeroDelayFrames;
    }
    return s;
}

double Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
    return static_cast<double>(v[i]);
}

// CPU seconds of this process's threads that carry no name of their own (WebRTC's threads are
// unnamed; GStreamer's and GLib's are named, and the encoder runs on a named streaming thread).
double UnnamedThreadsCpuSeconds() {
    std::string self;
    std::ifstream("/proc/self/comm") >> self;
    double total = 0;
    pid_t mainTid = getpid();
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        pid_t tid = atoi(e->d_name);
        if (tid == mainTid) continue;
        std::string base = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::ifstream(base + "/comm") >> comm;
        if (comm != self) continue;
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        total += static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
    }
    closedir(dir);
    return total;
}

void BM_OfferToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        rtc_test::RtcStream stream(Options720(), "bench-first");
        if (!stream.Connect() || !stream.WaitVideoFrames(1, 5000)) {
            state.SkipWithError(("no first frame: " + stream.error()).c_str());
            return;
        }
        int64_t first = stream.VideoFrames().front().arrivalNs;
        state.SetIterationTime(static_cast<double>(first - stream.RemoteOfferSetNs()) / 1e9);
    }
}
BENCHMARK(BM_OfferToFirstFrame)->Iterations(1)->Repetitions(10)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ReportAggregatesOnly(true);

void BM_ArrivalDelay(benchmark::State& state) {
    for (auto _ : state) {
        rtc_test::RtpWireTap tap;
        bool tapped = tap.Start();
        sim::RtcSenderOptions options = Options720();
        rtc_test::RtcStream stream(options, "bench-delay");
        if (!stream.Connect()) {
            state.SkipWithError(stream.error().c_str());
            return;
        }
        peer_link::VideoStats first{}, last{};
        bool stats = stream.WaitStats(2000, first);
        std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
        stats = stats && stream.WaitStats(2000, last);
        std::vector<MatchedFrame> frames = Matched(stream.sender()->SentFrames(), stream.VideoFrames());
        DelaySplit s = Split(frames, tap.Packets(), 96);
        state.counters["p50_ms"] = Percentile(s.total, 0.50) / 1e6;
        state.counters["p99_ms"] = Percentile(s.total, 0.99) / 1e6;
        state.counters["frames"] = static_cast<double>(s.total.size());
        if (tapped && s.frames > 0) {
            state.counters["snd_p50_ms"] = Percentile(s.sender, 0.50) / 1e6;
            state.counters["snd_p99_ms"] = Percentile(s.sender, 0.99) / 1e6;
            state.counters["snd_first_p50_ms"] = Percentile(s.senderFirst, 0.50) / 1e6;
            state.counters["net_p50_ms"] = Percentile(s.network, 0.50) / 1e6;
            state.counters["net_p99_ms"] = Percentile(s.network, 0.99) / 1e6;
            state.counters["rcv_p50_ms"] = Percentile(s.receiver, 0.50) / 1e6;
            state.counters["rcv_p99_ms"] = Percentile(s.receiver, 0.99) / 1e6;
            state.counters["pkts_per_frame"] = static_cast<double>(s.packets) / s.frames;
            state.counters["zero_delay_frames"] = static_cast<double>(s.zeroDelayFrames);
        }
        // WebRTC's own figure per frame over the run (see the top of this file).
        if (stats) state.counters["webrtc_jb_ms"] = last.jitterBufferDelayMs;
    }
}
BENCHMARK(BM_ArrivalDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReceiverCpu(benchmark::State& state) {
    for (auto _ : state) {
        rtc_test::RtcStream stream(Options720(), "bench-cpu");
        if (!stream.Connect() || !stream.WaitVideoFrames(10, 5000)) {
            state.SkipWithError(stream.error().c_str());
            return;
        }
        double c0 = UnnamedThreadsCpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
        double cpu = UnnamedThreadsCpuSeconds() - c0;
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_ReceiverCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SixteenStreams(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::unique_ptr<rtc_test::RtcStream>> streams;
        for (int i = 0; i < 16; ++i) {
            streams.push_back(std::make_unique<rtc_test::RtcStream>(Options720(), "bench-16-" + std::to_string(i)));
            if (!streams.back()->Connect()) {
                state.SkipWithError(("stream " + std::to_string(i) + ": " + streams.back()->error()).c_str());
                return;
            }
        }
        std::vector<size_t> before, sentBefore;
        for (auto& s : streams) {
            before.push_back(s->VideoFrames().size());
            sentBefore.push_back(s->sender()->SentFrames().size());
        }
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double minFps = 1e9, sumFps = 0, minSent = 1e9;
        for (size_t i = 0; i < streams.size(); ++i) {
            double fps = static_cast<double>(streams[i]->VideoFrames().size() - before[i]) / wall;
            double sent = static_cast<double>(streams[i]->sender()->SentFrames().size() - sentBefore[i]) / wall;
            minFps = std::min(minFps, fps);
            minSent = std::min(minSent, sent);
            sumFps += fps;
        }
        // A stream that delivered (almost) nothing in its window is described, so that a stall
        // can be told apart: no packets (ICE, DTLS), packets but no decoded frames (no key frame),
        // or decoded frames that never reached the sink.
        int stalled = 0;
        for (size_t i = 0; i < streams.size(); ++i) {
            size_t got = streams[i]->VideoFrames().size();
            if (static_cast<double>(got - before[i]) / wall >= 1.0) continue;
            ++stalled;
            peer_link::VideoStats st{};
            bool haveStats = streams[i]->WaitStats(2000, st);
            size_t keys = 0;
            for (const auto& f : streams[i]->sender()->SentFrames()) keys += f.keyFrame ? 1 : 0;
            fprintf(stderr,
                    "stalled stream %zu: ice %d, frames at sink %zu (window %zu), sent %zu (key %zu), stats %s: "
                    "packets %u lost %d decoded %u dropped %u kbps %.0f; sender: %s\n",
                    i, streams[i]->IceState(), got, got - before[i], streams[i]->sender()->SentFrames().size(), keys,
                    haveStats ? "yes" : "none", st.packetsReceived, st.packetsLost, st.framesDecoded,
                    st.framesDropped, st.bitratekbps, streams[i]->sender()->DescribeState().c_str());
        }
        state.counters["stalled"] = stalled;
        // The sim encodes all sixteen streams in this process too: when the machine cannot encode
        // 16 x 30 fps, sent_min_fps shows it and the received rate can only follow.
        state.counters["min_fps"] = minFps;
        state.counters["mean_fps"] = sumFps / streams.size();
        state.counters["sent_min_fps"] = minSent;
    }
}
BENCHMARK(BM_SixteenStreams)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_OfferToFirstFrame", "time", "200 ms");
BENCH_TARGET("BM_ArrivalDelay", "p50_ms", "5 ms");
BENCH_TARGET("BM_ArrivalDelay", "p99_ms", "15 ms");
BENCH_TARGET("BM_ReceiverCpu", "cpu_pct_of_core", "5 %");
BENCH_TARGET("BM_SixteenStreams", "min_fps", "30");

int main(int argc, char** argv) {
    sim::EnterPrivateNetwork();
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--pl_seconds=", 13) == 0) g_seconds = std::max(1, atoi(argv[i] + 13));
        if (std::strncmp(argv[i], "--pl_playout_delay=", 19) == 0) g_zeroPlayoutDelay = atoi(argv[i] + 19) != 0;
    }
    sim::RtcSender::Prepare();
    // Pools one factory per two streams up to eight, as a host with many windows would.
    SetFactoryCount(8, true);
    benchmark::Initialize(&argc, argv);
    bench_fig::RunSpecified();
    benchmark::Shutdown();
    return 0;
}
