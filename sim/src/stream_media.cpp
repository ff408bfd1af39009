// Media of the stream node: a test pattern with each picture's number drawn into it (see
// sim/stream_frame_mark.h), encoded once per format with GStreamer, split into access units the way
// the cloud phone sends them (parameter sets in front of each key frame), and a sine tone encoded
// into Opus frames.

#include <gst/gst.h>

#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include "sim/stream_frame_mark.h"
#include "sim/stream_node.h"

namespace sim {
namespace {

struct Nal {
  size_t begin = 0;  // first byte after the start code
  size_t end = 0;
};

std::vector<Nal> FindNals(const std::string& s) {
  std::vector<Nal> nals;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  size_t start = std::string::npos;
  while (i + 3 <= n) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      if (start != std::string::npos) {
        size_t end = i;
        while (end > start && p[end - 1] == 0) --end;  // the zero of a 4-byte start code
        nals.push_back({start, end});
      }
      start = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  if (start != std::string::npos && start < n) nals.push_back({start, n});
  return nals;
}

const std::string kStartCode("\0\0\0\1", 4);

// Builds a pipeline from its description; null with the reason in *error when it cannot be made.
GstElement* LaunchPipeline(const std::string& desc, std::string* error) {
  GError* gerr = nullptr;
  GstElement* pipeline = gst_parse_launch(desc.c_str(), &gerr);
  if (pipeline != nullptr && gerr == nullptr) return pipeline;
  if (error) *error = std::string("pipeline: ") + (gerr ? gerr->message : "unknown");
  if (gerr) g_error_free(gerr);
  if (pipeline) gst_object_unref(pipeline);
  return nullptr;
}

// Keeps every buffer that reaches the sink; runs on the streaming thread.
struct PacketCollector {
  std::mutex mutex;
  std::vector<std::string> packets;  // guarded by mutex
};

GstPadProbeReturn CollectPacket(GstPad*, GstPadProbeInfo* info, gpointer user) {
  auto* collector = static_cast<PacketCollector*>(user);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    std::lock_guard<std::mutex> lock(collector->mutex);
    collector->packets.emplace_back(reinterpret_cast<const char*>(map.data), map.size);
    gst_buffer_unmap(buffer, &map);
  }
  return GST_PAD_PROBE_OK;
}

// Numbers the raw pictures of one encoding as they leave the test source; runs on the streaming
// thread. Constant-initialised for the same reason as the audio collector below; one encoding at a
// time uses it (under the cache mutex of EncodeStreamVideo).
struct PictureNumberer {
  std::mutex mutex;
  int width = 0;        // guarded by mutex
  int height = 0;       // guarded by mutex
  uint32_t next = 0;    // guarded by mutex
};

GstPadProbeReturn NumberPicture(GstPad*, GstPadProbeInfo* info, gpointer user) {
  auto* numberer = static_cast<PictureNumberer*>(user);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  buffer = gst_buffer_make_writable(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  std::lock_guard<std::mutex> lock(numberer->mutex);
  GstMapInfo map;
  if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    // I420 as the test source lays it out: rows rounded up to 4 bytes, planes back to back.
    const int w = numberer->width;
    const int h = numberer->height;
    const int yStride = (w + 3) & ~3;
    const int uvStride = (((w + 1) / 2) + 3) & ~3;
    const size_t ySize = static_cast<size_t>(yStride) * ((h + 1) & ~1);
    const size_t uvSize = static_cast<size_t>(uvStride) * ((h + 1) / 2);
    if (map.size >= ySize + 2 * uvSize) {
      DrawFrameMark(map.data, yStride, map.data + ySize, map.data + ySize + uvSize, uvStride, w, h, numberer->next);
    }
    gst_buffer_unmap(buffer, &map);
  }
  ++numberer->next;
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::vector<StreamVideoFrame> SplitAccessUnits(const std::string& stream, bool h265) {
  std::vector<StreamVideoFrame> frames;
  std::string vps, sps, pps;  // latest parameter sets, with start codes
  std::string vcl;            // slices of the access unit being gathered
  bool key = false;
  bool haveVcl = false;
  auto flush = [&] {
    if (!haveVcl) return;
    StreamVideoFrame f;
    f.keyFrame = key && !sps.empty() && !pps.empty() && (!h265 || !vps.empty());
    if (f.keyFrame) f.data = vps + sps + pps;
    f.data += vcl;
    frames.push_back(std::move(f));
    vcl.clear();
    key = false;
    haveVcl = false;
  };
  for (const Nal& nal : FindNals(stream)) {
    if (nal.end <= nal.begin) continue;
    const auto* u = reinterpret_cast<const uint8_t*>(stream.data()) + nal.begin;
    const size_t len = nal.end - nal.begin;
    const std::string unit = kStartCode + stream.substr(nal.begin, len);
    if (!h265) {
      const int type = u[0] & 0x1F;
      if (type >= 1 && type <= 5) {
        const bool firstSlice = len > 1 && (u[1] & 0x80) != 0;  // first_mb_in_slice == 0
        if (firstSlice) flush();
        vcl += unit;
        haveVcl = true;
        key = key || type == 5;
      } else {
        if (type == 6 || type == 7 || type == 8 || type == 9) flush();
        if (type == 7) sps = unit;
        if (type == 8) pps = unit;
      }
    } else {
      if (len < 2) continue;
      const int type = (u[0] >> 1) & 0x3F;
      if (type <= 31) {
        const bool firstSlice = len > 2 && (u[2] & 0x80) != 0;  // first_slice_segment_in_pic_flag
        if (firstSlice) flush();
        vcl += unit;
        haveVcl = true;
        key = key || (type >= 16 && type <= 23);
      } else {
        if (type == 32 || type == 33 || type == 34 || type == 35 || type == 39) flush();
        if (type == 32) vps = unit;
        if (type == 33) sps = unit;
        if (type == 34) pps = unit;
      }
    }
  }
  flush();
  return frames;
}

std::vector<StreamVideoFrame> EncodeStreamVideo(int codec, int width, int height, int fps, int bitrateKbps,
                                                int keyInterval, int count, std::string* error) {
  using Key = std::tuple<int, int, int, int, int, int, int>;
  static std::mutex mutex;
  static std::map<Key, std::vector<StreamVideoFrame>> cache;  // guarded by mutex
  const Key key{codec, width, height, fps, bitrateKbps, keyInterval, count};
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;

  gst_init(nullptr, nullptr);
  std::ostringstream desc;
  desc << "videotestsrc name=src num-buffers=" << count << " pattern=ball ! video/x-raw,format=I420,width=" << width
       << ",height=" << height << ",framerate=" << fps << "/1 ! ";
  if (codec == 265) {
    desc << "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=" << keyInterval
         << " bitrate=" << bitrateKbps << " ! video/x-h265,stream-format=byte-stream ! ";
  } else {
    desc << "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=" << keyInterval
         << " bitrate=" << bitrateKbps << " aud=false byte-stream=true ! video/x-h264,stream-format=byte-stream ! ";
  }
  // The stream is gathered from the sink's pad, as the audio below: no file, so no descriptor of
  // this thread's that another thread may have used under the same number a moment before.
  desc << "fakesink name=sink sync=false";

  GstElement* pipeline = LaunchPipeline(desc.str(), error);
  if (pipeline == nullptr) {
    return {};
  }
  // Constant-initialised, as the audio collector below.
  static constinit PacketCollector collector;
  {
    std::lock_guard<std::mutex> fresh(collector.mutex);
    collector.packets.clear();
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstPad* sinkPad = sink ? gst_element_get_static_pad(sink, "sink") : nullptr;
  const gulong collectProbe =
      sinkPad ? gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, CollectPacket, &collector, nullptr) : 0;
  static constinit PictureNumberer numberer;
  {
    std::lock_guard<std::mutex> fresh(numberer.mutex);
    numberer.width = width;
    numberer.height = height;
    numberer.next = 0;
  }
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstPad* sourcePad = source ? gst_element_get_static_pad(source, "src") : nullptr;
  const gulong numberProbe =
      sourcePad ? gst_pad_add_probe(sourcePad, GST_PAD_PROBE_TYPE_BUFFER, NumberPicture, &numberer, nullptr) : 0;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  // The message is read only inside GStreamer (an end-of-stream message has no structure, an error
  // has one): it was written by a streaming thread, and GLib's own futexes that order the two are
  // invisible to ThreadSanitizer.
  bool ok = msg != nullptr && gst_message_get_structure(msg) == nullptr;
  if (!ok && error) *error = msg ? "encoder error" : "encoder time-out";
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (sourcePad) {
    gst_pad_remove_probe(sourcePad, numberProbe);
    gst_object_unref(sourcePad);
  }
  if (source) gst_object_unref(source);
  if (sinkPad) {
    gst_pad_remove_probe(sinkPad, collectProbe);
    gst_object_unref(sinkPad);
  }
  if (sink) gst_object_unref(sink);
  gst_object_unref(pipeline);

  std::string stream;
  {
    std::lock_guard<std::mutex> collected(collector.mutex);
    for (const auto& packet : collector.packets) stream += packet;
    collector.packets.clear();
  }
  std::vector<StreamVideoFrame> frames;
  if (ok) {
    frames = SplitAccessUnits(stream, codec == 265);
    if (frames.empty() || !frames.front().keyFrame) {
      if (error) *error = "no key frame in the encoded stream";
      frames.clear();
    }
  }
  if (!frames.empty()) cache[key] = frames;
  return frames;
}

std::vector<std::string> EncodeStreamAudio(int sampleRate, int channels, int count, std::string* error) {
  using Key = std::tuple<int, int, int>;
  static std::mutex mutex;
  static std::map<Key, std::vector<std::string>> cache;  // guarded by mutex
  const Key key{sampleRate, channels, count};
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (sampleRate <= 0 || channels < 1 || channels > 2 || count <= 0) {
    if (error) *error = "unsupported audio format";
    return {};
  }

  gst_init(nullptr, nullptr);
  std::ostringstream desc;
  desc << "audiotestsrc num-buffers=" << count << " samplesperbuffer=" << sampleRate / 50
       << " wave=sine freq=440 ! audio/x-raw,rate=" << sampleRate << ",channels=" << channels
       << " ! audioconvert ! audioresample ! opusenc frame-size=20 ! fakesink name=sink sync=false";
  GstElement* pipeline = LaunchPipeline(desc.str(), error);
  if (pipeline == nullptr) return {};
  // Constant-initialised, never constructed at run time: the streaming thread may be one that
  // GLib's pool made earlier and hands work to by means invisible to ThreadSanitizer, so nothing
  // but the collector's own mutex orders this thread's accesses and that one's. One encoding at a
  // time uses it (under the cache mutex above).
  static constinit PacketCollector collector;
  {
    std::lock_guard<std::mutex> fresh(collector.mutex);
    collector.packets.clear();
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstPad* pad = sink ? gst_element_get_static_pad(sink, "sink") : nullptr;
  gulong probe = pad ? gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CollectPacket, &collector, nullptr) : 0;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  // Read only inside GStreamer, as for the video above.
  const bool ok = msg != nullptr && gst_message_get_structure(msg) == nullptr;
  if (!ok && error) *error = msg ? "audio encoder error" : "audio encoder time-out";
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (pad) {
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
  }
  if (sink) gst_object_unref(sink);
  gst_object_unref(pipeline);

  std::vector<std::string> packets;
  {
    std::lock_guard<std::mutex> collected(collector.mutex);
    packets.swap(collector.packets);
  }
  if (!ok) packets.clear();
  if (ok && packets.empty() && error) *error = "no audio frame encoded";
  if (!packets.empty()) cache[key] = packets;
  return packets;
}

std::vector<std::string> StreamSdpMids(const std::string& sdp) {
  std::vector<std::string> mids;
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t eol = sdp.find('\n', pos);
    if (eol == std::string::npos) eol = sdp.size();
    std::string line = sdp.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = eol + 1;
    if (line.compare(0, 2, "m=") == 0) {
      mids.emplace_back();
    } else if (line.compare(0, 6, "a=mid:") == 0 && !mids.empty() && mids.back().empty()) {
      mids.back() = line.substr(6);
    }
  }
  return mids;
}

}  // namespace sim
