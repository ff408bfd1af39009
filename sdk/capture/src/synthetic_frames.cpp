/*
 * Makes numbered test pictures and a test tone. The FrameMaker constructor paints the unchanging
 * part, eight colour bars above a strip, into an I420 image, with an RGB copy for RGB24, and opens
 * an encoder for MJPG or H.264. Make then redraws only the strip with the frame number and packs
 * or encodes the image into out_, which the next call overwrites. ready_ is set last, so after a
 * setup that returned early Make gives an empty buffer. MakeTone keeps no state and takes its
 * place in the signal from the caller.
 */
#include "synthetic_frames.h"

#include "capture/capture_interface.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>

namespace capture::detail {

const uint8_t FrameMaker::kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

namespace {

// Limited-range BT.601.
void ToYuv(const uint8_t rgb[3], uint8_t& y, uint8_t& u, uint8_t& v) {
  // White gives y = 16 + 219 = 235 and black gives 16, both with u and v at 128. Chroma stays
  // within 128 plus or minus 112, so the casts to a byte lose nothing.
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  y = static_cast<uint8_t>(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
  u = static_cast<uint8_t>(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
  v = static_cast<uint8_t>(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
}

} // namespace

struct FrameMaker::Encoder {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // The FFmpeg free functions accept null pointers, so an encoder whose setup stopped halfway is
  // released here too.
  ~Encoder() {
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

FrameMaker::FrameMaker(int width, int height, int captureType, int fps)
    : width_(width), height_(height), type_(captureType) {
  // Chroma has one sample for every two pixels in each direction, so odd sizes are refused.
  if (width <= 0 || height <= 0 || width % 2 || height % 2) return;
  // The strip takes about the bottom eighth. Its top is rounded down to an even row so that no
  // chroma row is shared with the bars: height 480 gives 420, and 1080 gives 945, rounded to 944.
  stripTop_ = (height - height / 8) & ~1;
  const size_t lumaSize = static_cast<size_t>(width) * height;
  i420_.assign(lumaSize * 3 / 2, 0);
  uint8_t* yPlane = i420_.data();
  uint8_t* uPlane = yPlane + lumaSize;
  uint8_t* vPlane = uPlane + lumaSize / 4;
  for (int x = 0; x < width; ++x) {
    uint8_t y, u, v;
    ToYuv(kBars[x * 8 / width], y, u, v);
    for (int row = 0; row < stripTop_; ++row) yPlane[static_cast<size_t>(row) * width + x] = y;
    for (int row = 0; row < height / 2; ++row) {
      const bool strip = row * 2 >= stripTop_;
      uPlane[static_cast<size_t>(row) * (width / 2) + x / 2] = strip ? 128 : u;
      vPlane[static_cast<size_t>(row) * (width / 2) + x / 2] = strip ? 128 : v;
    }
  }
  if (type_ == CAPTURE_TYPE_RGB24) {
    rgb_.assign(lumaSize * 3, 0);
    for (int row = 0; row < stripTop_; ++row)
      for (int x = 0; x < width; ++x) std::memcpy(&rgb_[(static_cast<size_t>(row) * width + x) * 3], kBars[x * 8 / width], 3);
  }

  if (type_ == CAPTURE_TYPE_MJPG || type_ == CAPTURE_TYPE_H264) {
    // libx264 is preferred by name because the preset and tune options set below are its own; the
    // results of setting them are not checked, so another H.264 encoder can go on without them.
    const AVCodec* codec = type_ == CAPTURE_TYPE_MJPG ? avcodec_find_encoder(AV_CODEC_ID_MJPEG)
                                                      : avcodec_find_encoder_by_name("libx264");
    if (!codec && type_ == CAPTURE_TYPE_H264) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) return;
    encoder_ = std::make_unique<Encoder>();
    AVCodecContext* c = avcodec_alloc_context3(codec);
    encoder_->context = c;
    encoder_->frame = av_frame_alloc();
    encoder_->packet = av_packet_alloc();
    if (!c || !encoder_->frame || !encoder_->packet) return;
    c->width = width;
    c->height = height;
    c->time_base = AVRational{1, fps > 0 ? fps : 30};
    c->framerate = AVRational{fps > 0 ? fps : 30, 1};
    c->thread_count = 1;
    if (type_ == CAPTURE_TYPE_MJPG) {
      c->pix_fmt = AV_PIX_FMT_YUVJ420P;
      c->flags |= AV_CODEC_FLAG_QSCALE;
      c->global_quality = FF_QP2LAMBDA * 4;
    } else {
      c->pix_fmt = AV_PIX_FMT_YUV420P;
      c->gop_size = fps > 0 ? fps : 30; // a key frame, with SPS and PPS before it, every second
      c->max_b_frames = 0;
      c->bit_rate = static_cast<int64_t>(width) * height * 2;
      av_opt_set(c->priv_data, "preset", "ultrafast", 0);
      av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    }
    if (avcodec_open2(c, codec, nullptr) < 0) return;
    AVFrame* f = encoder_->frame;
    f->format = c->pix_fmt;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f, 0) < 0) return;
  }
  ready_ = true;
}

FrameMaker::~FrameMaker() = default;

// Draws the low 16 bits of n as 16 vertical cells, highest bit on the left, white for 1 and black
// for 0. For n = 5 cells 13 and 15, counted from 0, are white; 65536 looks like 0. The strip's
// chroma stays at 128 from the constructor, so only luma has to change.
void FrameMaker::DrawNumber(uint32_t n) {
  for (int x = 0; x < width_; ++x) {
    const int bit = 15 - x * 16 / width_;
    const bool one = (n >> bit) & 1;
    for (int row = stripTop_; row < height_; ++row) i420_[static_cast<size_t>(row) * width_ + x] = one ? 235 : 16;
    if (!rgb_.empty()) {
      const uint8_t value = one ? 255 : 0;
      for (int row = stripTop_; row < height_; ++row) std::memset(&rgb_[(static_cast<size_t>(row) * width_ + x) * 3], value, 3);
    }
  }
}

const std::vector<uint8_t>& FrameMaker::Make(uint32_t n) {
  out_.clear();
  if (!ready_) return out_;
  DrawNumber(n);
  const size_t lumaSize = static_cast<size_t>(width_) * height_;
  const uint8_t* yPlane = i420_.data();
  const uint8_t* uPlane = yPlane + lumaSize;
  const uint8_t* vPlane = uPlane + lumaSize / 4;
  const int cw = width_ / 2;
  switch (type_) {
  case CAPTURE_TYPE_YUY2:
    out_.resize(lumaSize * 2);
    for (int row = 0; row < height_; ++row) {
      // Two pixels share four bytes, Y U Y V, so a row takes width * 2 bytes. Each chroma row
      // serves two picture rows, hence row / 2 below.
      uint8_t* o = &out_[static_cast<size_t>(row) * width_ * 2];
      const uint8_t* y = yPlane + static_cast<size_t>(row) * width_;
      const uint8_t* u = uPlane + static_cast<size_t>(row / 2) * cw;
      const uint8_t* v = vPlane + static_cast<size_t>(row / 2) * cw;
      for (int x = 0; x < cw; ++x) {
        o[4 * x] = y[2 * x];
        o[4 * x + 1] = u[x];
        o[4 * x + 2] = y[2 * x + 1];
        o[4 * x + 3] = v[x];
      }
    }
    break;
  case CAPTURE_TYPE_NV12: {
    out_.resize(lumaSize * 3 / 2);
    std::memcpy(out_.data(), yPlane, lumaSize);
    uint8_t* uv = out_.data() + lumaSize;
    for (size_t i = 0; i < lumaSize / 4; ++i) {
      uv[2 * i] = uPlane[i];
      uv[2 * i + 1] = vPlane[i];
    }
    break;
  }
  case CAPTURE_TYPE_RGB24:
    out_ = rgb_;
    break;
  case CAPTURE_TYPE_MJPG:
  case CAPTURE_TYPE_H264: {
    AVCodecContext* c = encoder_->context;
    AVFrame* f = encoder_->frame;
    // The encoder may still hold a reference to the last picture's buffer; this gives the frame a
    // buffer of its own in that case.
    if (av_frame_make_writable(f) < 0) return out_;
    // Copied row by row because linesize may be larger than the picture's width.
    for (int row = 0; row < height_; ++row)
      std::memcpy(f->data[0] + static_cast<size_t>(row) * f->linesize[0], yPlane + static_cast<size_t>(row) * width_, width_);
    for (int row = 0; row < height_ / 2; ++row) {
      std::memcpy(f->data[1] + static_cast<size_t>(row) * f->linesize[1], uPlane + static_cast<size_t>(row) * cw, cw);
      std::memcpy(f->data[2] + static_cast<size_t>(row) * f->linesize[2], vPlane + static_cast<size_t>(row) * cw, cw);
    }
    // The frame number is the timestamp in units of 1/fps, so n should rise from call to call.
    f->pts = n;
    if (type_ == CAPTURE_TYPE_MJPG) f->quality = c->global_quality;
    if (avcodec_send_frame(c, f) < 0) return out_;
    // Takes packets until the encoder has no more for now or fails. Several are joined into one
    // buffer, and none leaves out_ empty.
    while (avcodec_receive_packet(c, encoder_->packet) == 0) {
      out_.insert(out_.end(), encoder_->packet->data, encoder_->packet->data + encoder_->packet->size);
      av_packet_unref(encoder_->packet);
    }
    break;
  }
  default:
    break;
  }
  return out_;
}

// position is the index of the first sample frame since the tone began; passing position + frames
// next time continues the wave without a jump. Channel c carries 440 * (c + 1) Hz at half
// amplitude, so the first two have 440 and 880 Hz.
void MakeTone(std::vector<uint8_t>& out, int channels, int sampleRate, int bitsPerSample, int frames, int64_t position) {
  const int bytes = bitsPerSample / 8;
  out.resize(static_cast<size_t>(frames) * channels * bytes);
  uint8_t* o = out.data();
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(position + i) / sampleRate;
    for (int c = 0; c < channels; ++c) {
      const double s = 0.5 * std::sin(2 * M_PI * 440.0 * (c + 1) * t);
      if (bytes == 1) {
        *o++ = static_cast<uint8_t>(std::lround(128 + 127 * s));
      } else if (bytes == 2) {
        const int16_t v = static_cast<int16_t>(std::lround(32767 * s));
        *o++ = static_cast<uint8_t>(v & 0xFF);
        *o++ = static_cast<uint8_t>((v >> 8) & 0xFF);
      } else {
        const int32_t v = static_cast<int32_t>(std::lround(2147483647.0 * s));
        for (int k = 0; k < 4; ++k) *o++ = static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF);
      }
    }
  }
}

} // namespace capture::detail
