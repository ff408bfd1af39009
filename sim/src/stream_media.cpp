// Video of the stream node: a test pattern encoded once per format with GStreamer, split into
// access units the way the cloud phone sends them (parameter sets in front of each key frame).

#include <gst/gst.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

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
  char path[] = "/tmp/sim_stream_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    if (error) *error = "mkstemp failed";
    return {};
  }
  close(fd);
  std::ostringstream desc;
  desc << "videotestsrc num-buffers=" << count << " pattern=ball ! video/x-raw,format=I420,width=" << width
       << ",height=" << height << ",framerate=" << fps << "/1 ! ";
  if (codec == 265) {
    desc << "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=" << keyInterval
         << " bitrate=" << bitrateKbps << " ! video/x-h265,stream-format=byte-stream ! ";
  } else {
    desc << "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=" << keyInterval
         << " bitrate=" << bitrateKbps << " aud=false byte-stream=true ! video/x-h264,stream-format=byte-stream ! ";
  }
  desc << "filesink location=" << path;

  GError* gerr = nullptr;
  GstElement* pipeline = gst_parse_launch(desc.str().c_str(), &gerr);
  if (pipeline == nullptr || gerr != nullptr) {
    if (error) *error = std::string("pipeline: ") + (gerr ? gerr->message : "unknown");
    if (gerr) g_error_free(gerr);
    if (pipeline) gst_object_unref(pipeline);
    unlink(path);
    return {};
  }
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
  gst_object_unref(pipeline);

  std::vector<StreamVideoFrame> frames;
  if (ok) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    frames = SplitAccessUnits(all.str(), codec == 265);
    if (frames.empty() || !frames.front().keyFrame) {
      if (error) *error = "no key frame in the encoded stream";
      frames.clear();
    }
  }
  unlink(path);
  if (!frames.empty()) cache[key] = frames;
  return frames;
}

}  // namespace sim
