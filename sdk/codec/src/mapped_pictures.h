#pragma once
// Decoded and scaled pictures on mapped pages (base/page_buffer.h) rather than on the heap: a
// session's pictures are given back whole when its decoder or scaler lets them go, whatever the
// allocator's threshold for big blocks has become.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <mutex>

namespace codec_interface {

// An AVBufferRef over size bytes of mapped, zeroed memory, unmapped with its last reference.
AVBufferRef* MappedBufferAlloc(size_t size);

// Gives frame (width, height and format set) one mapped buffer for all its planes, with rows
// aligned to rowAlign bytes (64: as av_frame_get_buffer aligns them; 1: packed, each row right
// behind the one before); 0 or an AVERROR.
int MappedFrameBuffer(AVFrame* frame, int rowAlign = 64);

// The buffers of a software decoder's pictures: one pool of mapped buffers per plane, made for
// one picture size and format and made anew when another comes. Its Get is the decoder's
// get_buffer2 (any decoder thread); a pool let go lives on until its last picture is freed.
class MappedPicturePool {
public:
  MappedPicturePool() = default;
  ~MappedPicturePool();
  MappedPicturePool(const MappedPicturePool&) = delete;
  MappedPicturePool& operator=(const MappedPicturePool&) = delete;

  // A decoder's get_buffer2, handed on by the pool's owner: pictures of decoders that take
  // caller buffers come from the pool, any other from FFmpeg's default; 0 or an AVERROR.
  int Get(AVCodecContext* ctx, AVFrame* frame, int flags);
  // Lets the pools go (pictures still out keep theirs until they are freed).
  void Reset();

private:
  int Remake(AVCodecContext* ctx, const AVFrame* frame);  // with mutex_ held
  void ResetLocked();

  std::mutex mutex_;
  AVBufferPool* pools_[4] = {};  // guarded by mutex_
  int linesize_[4] = {};
  int width_ = 0, height_ = 0, format_ = -1;
};

}  // namespace codec_interface
