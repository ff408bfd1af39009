/*
 * Puts picture memory on mapped pages and wraps it in FFmpeg's reference-counted buffers, so the
 * last reference unmaps it. MappedFrameBuffer lays all planes of one frame in a single buffer,
 * while MappedPicturePool keeps a buffer pool per plane for a decoder. Get compares each frame
 * with the size and format the pools were made for and has Remake replace them on a change. All
 * pool state is read and changed under mutex_.
 */
#include "mapped_pictures.h"

#include <base/page_buffer.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace codec_interface {

namespace {

// Row and buffer alignment, as FFmpeg's widest SIMD wants it (av_frame_get_buffer uses the same).
constexpr int kAlign = 64;
// FFmpeg reads a little past a plane's end in its SIMD paths; its own pools add the same slack.
constexpr size_t kSlack = 16 + kAlign - 1;

// Unmapping needs the length, which MappedBufferAlloc passes in the opaque pointer itself, so
// there is no extra block to free.
void FreeMapped(void* opaque, uint8_t* data) {
  base::PageFree(data, reinterpret_cast<size_t>(opaque));
}

AVBufferRef* PoolAlloc(void*, size_t size) {
  return MappedBufferAlloc(size);
}

}  // namespace

AVBufferRef* MappedBufferAlloc(size_t size) {
  auto* data = static_cast<uint8_t*>(base::PageAlloc(size));
  if (data == nullptr) return nullptr;
  AVBufferRef* ref = av_buffer_create(data, size, &FreeMapped, reinterpret_cast<void*>(size), 0);
  if (ref == nullptr) base::PageFree(data, size);
  return ref;
}

int MappedFrameBuffer(AVFrame* frame, int rowAlign) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  if (frame->width <= 0 || frame->height <= 0 || av_pix_fmt_desc_get(format) == nullptr) return AVERROR(EINVAL);
  // FFALIGN works by masking bits and is right only for powers of two.
  if (rowAlign < 1 || (rowAlign & (rowAlign - 1)) != 0) return AVERROR(EINVAL);
  int ret = av_image_fill_linesizes(frame->linesize, format, FFALIGN(frame->width, rowAlign));
  if (ret < 0) return ret;
  ptrdiff_t linesizes[4];
  for (int i = 0; i < 4; ++i) {
    // Aligning the width is not enough for subsampled planes: a 4:2:0 width of 1080 becomes 1088,
    // whose chroma rows of 544 bytes still need widening to 576.
    frame->linesize[i] = FFALIGN(frame->linesize[i], rowAlign);
    linesizes[i] = frame->linesize[i];
  }
  size_t sizes[4] = {};
  ret = av_image_fill_plane_sizes(sizes, format, frame->height, linesizes);
  if (ret < 0) return ret;
  size_t total = 0;
  for (size_t s : sizes) total += s;
  // buf[0] is overwritten, not released, so the frame must arrive without buffers. The planes lie
  // back to back and share one slack at the end.
  frame->buf[0] = MappedBufferAlloc(total + kSlack);
  if (frame->buf[0] == nullptr) return AVERROR(ENOMEM);
  uint8_t* p = frame->buf[0]->data;
  for (int i = 0; i < 4; ++i) {
    frame->data[i] = sizes[i] != 0 ? p : nullptr;
    p += sizes[i];
  }
  frame->extended_data = frame->data;
  return 0;
}

MappedPicturePool::~MappedPicturePool() {
  Reset();
}

void MappedPicturePool::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetLocked();
}

// Needs mutex_ held; Remake calls this rather than Reset because locking the mutex twice would
// deadlock. The cleared size makes the next Get build new pools.
void MappedPicturePool::ResetLocked() {
  // Pictures still out keep their pool alive; it goes with the last of them.
  for (auto*& pool : pools_) av_buffer_pool_uninit(&pool);
  width_ = height_ = 0;
  format_ = -1;
}

int MappedPicturePool::Remake(AVCodecContext* ctx, const AVFrame* frame) {
  ResetLocked();
  const auto format = static_cast<AVPixelFormat>(frame->format);
  // The decoder's own padded size and row alignment, widened as FFmpeg's default pool widens
  // until every row length is aligned.
  int w = frame->width, h = frame->height;
  int align[AV_NUM_DATA_POINTERS];
  avcodec_align_dimensions2(ctx, &w, &h, align);
  int linesize[4] = {};
  for (;;) {
    const int ret = av_image_fill_linesizes(linesize, format, w);
    if (ret < 0) return ret;
    bool unaligned = false;
    for (int i = 0; i < 4; ++i) unaligned = unaligned || (align[i] > 0 && linesize[i] % align[i] != 0);
    if (!unaligned) break;
    // Adds the lowest set bit, so each round at least doubles the power of two that divides w:
    // 1096, 1104, 1120, 1152.
    w += w & ~(w - 1);
  }
  ptrdiff_t linesizes[4];
  for (int i = 0; i < 4; ++i) linesizes[i] = linesize[i];
  size_t sizes[4] = {};
  const int ret = av_image_fill_plane_sizes(sizes, format, h, linesizes);
  if (ret < 0) return ret;
  for (int i = 0; i < 4; ++i) {
    linesize_[i] = linesize[i];
    if (sizes[i] == 0) continue;
    pools_[i] = av_buffer_pool_init2(sizes[i] + kSlack, nullptr, &PoolAlloc, nullptr);
    if (pools_[i] == nullptr) {
      ResetLocked();
      return AVERROR(ENOMEM);
    }
  }
  // Recorded last, once every pool exists, so after a failure the next Get tries again. These are
  // the frame's own sizes, not the padded ones, because Get compares against them.
  width_ = frame->width;
  height_ = frame->height;
  format_ = frame->format;
  return 0;
}

int MappedPicturePool::Get(AVCodecContext* ctx, AVFrame* frame, int flags) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  // Hardware surfaces and palette pictures keep FFmpeg's own buffers.
  if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) != 0 ||
      ctx->hw_frames_ctx != nullptr || (ctx->codec->capabilities & AV_CODEC_CAP_DR1) == 0) {
    return avcodec_default_get_buffer2(ctx, frame, flags);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (frame->width != width_ || frame->height != height_ || frame->format != format_) {
    const int ret = Remake(ctx, frame);
    if (ret < 0) return ret;
  }
  for (int i = 0; i < 4; ++i) {
    frame->linesize[i] = linesize_[i];
    if (pools_[i] == nullptr) {
      frame->data[i] = nullptr;
      continue;
    }
    frame->buf[i] = av_buffer_pool_get(pools_[i]);
    if (frame->buf[i] == nullptr) {
      // Hands back the planes already taken for this frame.
      av_frame_unref(frame);
      return AVERROR(ENOMEM);
    }
    frame->data[i] = frame->buf[i]->data;
  }
  frame->extended_data = frame->data;
  return 0;
}

}  // namespace codec_interface
