// Cameras: V4L2 video capture nodes ("video*" in the device folder), read with memory-mapped
// streaming I/O.

#include "capture_log.h"
#include "device_list.h"
#include "stream_thread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace capture::detail {

namespace {

// Repeats a call that a signal interrupted. For other failures errno is left as it was set, and
// callers read it to tell busy or end-of-list from real errors.
int Xioctl(int fd, unsigned long request, void* arg) {
  int rc;
  do {
    rc = ioctl(fd, request, arg);
  } while (rc == -1 && errno == EINTR);
  return rc;
}

// YUYV needs its own case: built from its four characters the GUID would spell 'YUYV', not YUY2,
// and would not count as a known kind. Codes without a case still get a GUID, so their entries
// stay in the list and later caps indexes do not shift.
GUID SubtypeOfPixelFormat(uint32_t pixelformat) {
  switch (pixelformat) {
  case V4L2_PIX_FMT_YUYV: return MEDIASUBTYPE_YUY2;
  case V4L2_PIX_FMT_NV12: return MEDIASUBTYPE_NV12;
  case V4L2_PIX_FMT_RGB24: return MEDIASUBTYPE_RGB24;
  case V4L2_PIX_FMT_MJPEG:
  case V4L2_PIX_FMT_JPEG: return MEDIASUBTYPE_MJPG;
  case V4L2_PIX_FMT_H264: return MEDIASUBTYPE_H264;
  default: return SubtypeFromFourcc(pixelformat);
  }
}

// One format of a node, in the order listed (the index is the caps index).
struct NodeFormat {
  uint32_t pixelformat;
  uint32_t width, height;
  v4l2_fract interval; // seconds per frame; 0/0 when the node does not say
};

bool IsCaptureNode(int fd, std::string& card) {
  v4l2_capability cap{};
  if (Xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return false;
  // capabilities covers the whole device, which may have several nodes; device_caps, when present,
  // describes just this node. Without the choice, a node that cannot capture could pass on the
  // strength of its sibling.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return false;
  // strnlen bounds the name by the array, in case no terminator is found in it.
  card.assign(reinterpret_cast<const char*>(cap.card), strnlen(reinterpret_cast<const char*>(cap.card), sizeof(cap.card)));
  return true;
}

// Adds at least one entry for the size: one per discrete interval, a single one for a range, or
// 0/0 if the node lists no intervals.
void AddIntervals(int fd, uint32_t pixelformat, uint32_t width, uint32_t height, std::vector<NodeFormat>& out) {
  v4l2_frmivalenum ival{};
  ival.pixel_format = pixelformat;
  ival.width = width;
  ival.height = height;
  bool any = false;
  for (ival.index = 0; Xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
    if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      out.push_back({pixelformat, width, height, ival.discrete});
    } else {
      out.push_back({pixelformat, width, height, ival.stepwise.min}); // the fastest rate
      any = true;
      break;
    }
    any = true;
  }
  if (!any) out.push_back({pixelformat, width, height, v4l2_fract{0, 0}});
}

// false when the node's formats cannot be read at all.
bool ReadFormats(int fd, std::vector<NodeFormat>& out) {
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0;; ++desc.index) {
    if (Xioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0) {
      // EINVAL is how the driver marks the end of the list, so at index 0 it means no formats,
      // which is still a successful read. Any error at a later index ends the loop and keeps what
      // was found.
      if (desc.index == 0 && errno != EINVAL) return false;
      break;
    }
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    for (size.index = 0; Xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        AddIntervals(fd, desc.pixelformat, size.discrete.width, size.discrete.height, out);
      } else {
        // A range of sizes is reduced to its largest one.
        AddIntervals(fd, desc.pixelformat, size.stepwise.max_width, size.stepwise.max_height, out);
        break;
      }
    }
  }
  return true;
}

// A folder that cannot be opened gives an empty list. Names need digits and nothing else after
// "video", so "videoX" and plain "video" are left out.
std::vector<std::string> NodePaths(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("video", 0) == 0 && name.size() > 5 &&
          std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        names.push_back(name);
    }
    closedir(dir);
  }
  // video2 before video10
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // With the same prefix and only digits after it, the shorter name has the smaller number,
    // barring leading zeros.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (auto& name : names) name = folder + "/" + name;
  return names;
}

// One open camera, owning its descriptor. SetFormat maps the driver's buffers, StartDevice queues
// them all and starts streaming, and Step then takes one filled buffer at a time and gives it
// back.
class V4l2Job : public StreamJob {
public:
  explicit V4l2Job(int fd) : fd_(fd) {}
  ~V4l2Job() override {
    // Has to come before close, because releasing the buffers still needs the descriptor.
    Unmap();
    close(fd_);
  }

  // Reads the formats again with the same function List uses, so capsIndex counts the same
  // entries. Answers -2 when the device is busy and -1 for other failures.
  int SetFormat(int capsIndex, int) override {
    std::vector<NodeFormat> formats;
    if (!ReadFormats(fd_, formats) || capsIndex < 0 || capsIndex >= static_cast<int>(formats.size())) return -1;
    const NodeFormat& f = formats[static_cast<size_t>(capsIndex)];
    // Drivers refuse a new format while buffers are allocated, so those of an earlier SetFormat go
    // first.
    Unmap();
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = f.width;
    fmt.fmt.pix.height = f.height;
    fmt.fmt.pix.pixelformat = f.pixelformat;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (Xioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) return errno == EBUSY ? -2 : -1;
    // S_FMT may succeed with values the driver adjusted; a picture of another size or kind than
    // the one listed is refused.
    if (fmt.fmt.pix.pixelformat != f.pixelformat || fmt.fmt.pix.width != f.width || fmt.fmt.pix.height != f.height)
      return -1;
    if (f.interval.denominator != 0) {
      v4l2_streamparm parm{};
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      parm.parm.capture.timeperframe = f.interval;
      Xioctl(fd_, VIDIOC_S_PARM, &parm); // a node without frame-rate control keeps its own
    }
    v4l2_requestbuffers req{};
    // The driver may grant another number and writes it back into req.count, which the loop below
    // goes by.
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(fd_, VIDIOC_REQBUFS, &req) != 0) return errno == EBUSY ? -2 : -1;
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer buf{};
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      buf.index = i;
      if (Xioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) return -1;
      void* p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
      if (p == MAP_FAILED) return -1;
      // The position in maps_ equals the driver's buffer index; StartDevice and Step rely on that.
      maps_.push_back({p, buf.length});
    }
    return 0;
  }

  int StartDevice() override {
    if (maps_.empty()) return -1;
    for (uint32_t i = 0; i < maps_.size(); ++i) {
      v4l2_buffer buf{};
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      buf.index = i;
      if (Xioctl(fd_, VIDIOC_QBUF, &buf) != 0) return -1;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return Xioctl(fd_, VIDIOC_STREAMON, &type) == 0 ? 0 : -1;
  }

  void StopDevice() override {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Xioctl(fd_, VIDIOC_STREAMOFF, &type); // also takes every buffer back
  }

  // False ends the stream; true means carry on, with or without a picture delivered.
  bool Step(const DeliverFn& deliver, bool paused, const std::atomic<bool>&) override {
    pollfd p{fd_, POLLIN, 0};
    // Waits at most 50 ms, so the caller gets control back even when the camera sends nothing.
    const int n = poll(&p, 1, 50);
    if (n < 0) return errno == EINTR;
    if (n == 0) return true;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      Log(base::LOG_LEVEL_ERROR, "[CAPTURE]camera stream ended (unplugged?)");
      return false;
    }
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    // The descriptor is non-blocking, so EAGAIN just means no buffer is ready yet. EIO is also
    // taken as passing; other errors end the stream.
    if (Xioctl(fd_, VIDIOC_DQBUF, &buf) != 0) return errno == EAGAIN || errno == EIO;
    // A paused stream still takes buffers out and queues them again, so the driver does not run
    // out. Buffers flagged as damaged are dropped, and the length handed on never exceeds the
    // mapping.
    if (!paused && deliver && buf.index < maps_.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR))
      deliver(static_cast<const uint8_t*>(maps_[buf.index].first), static_cast<int>(std::min<size_t>(buf.bytesused, maps_[buf.index].second)));
    // From here the driver may overwrite the buffer, so the pointer given to deliver is good only
    // during that call.
    return Xioctl(fd_, VIDIOC_QBUF, &buf) == 0;
  }

private:
  // Unmaps first, then asks for zero buffers, which frees them in the driver. With nothing mapped
  // the loop does nothing, so a first SetFormat can call it too.
  void Unmap() {
    for (auto& [p, length] : maps_) munmap(p, length);
    maps_.clear();
    v4l2_requestbuffers req{};
    req.count = 0;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    Xioctl(fd_, VIDIOC_REQBUFS, &req);
  }

  int fd_;
  std::vector<std::pair<void*, size_t>> maps_;
};

class V4l2Source : public IDeviceSource {
public:
  explicit V4l2Source(std::string folder) : folder_(std::move(folder)) {}

  bool IsAudio() const override { return false; }

  int List(std::vector<RawDevice>& out) override {
    out.clear();
    for (const std::string& path : NodePaths(folder_)) {
      // Nodes that cannot be opened are left out without failing the whole list.
      const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      RawDevice device;
      if (IsCaptureNode(fd, device.friendlyName)) {
        device.displayName = path;
        std::vector<NodeFormat> formats;
        // Keeps a node whose formats could not be read apart from one that simply has none; both
        // are listed.
        device.formatsRead = ReadFormats(fd, formats);
        for (const NodeFormat& f : formats) {
          // Seconds per frame in units of 100 ns: 1/30 becomes 333333. An unknown interval (0/0)
          // becomes 0, which also avoids dividing by zero.
          const int64_t avg = f.interval.denominator ? 10000000LL * f.interval.numerator / f.interval.denominator : 0;
          device.video.push_back({static_cast<int32_t>(f.width), static_cast<int32_t>(f.height), avg,
                                  SubtypeOfPixelFormat(f.pixelformat)});
        }
        out.push_back(std::move(device));
      }
      close(fd);
    }
    return out.empty() ? 1 : 0;
  }

  std::unique_ptr<IDeviceStream> Open(const std::string& displayName) override {
    const int fd = open(displayName.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::string card;
    if (!IsCaptureNode(fd, card)) {
      close(fd);
      return nullptr;
    }
    // The job takes over the descriptor and closes it when destroyed.
    return std::make_unique<ThreadedStream>(std::make_shared<V4l2Job>(fd));
  }

private:
  std::string folder_;
};

} // namespace

std::unique_ptr<IDeviceSource> MakeV4l2Source(const std::string& devFolder) {
  return std::make_unique<V4l2Source>(devFolder);
}

} // namespace capture::detail
