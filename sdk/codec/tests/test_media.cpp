/*
 * Makes test streams in memory by running synthetic input through FFmpeg's encoders. Video goes
 * from FillTestPicture through an AVFrame into the encoder, and Collect copies finished packets
 * into a VideoStream; audio takes the same route from Tone, with a local lambda doing the
 * draining. Both encode functions follow FFmpeg's send and receive protocol: drain after each
 * frame, then send a null frame and drain again, or the delayed packets are lost. WithAdtsHeaders
 * reworks the packets of an AudioStream afterwards. The functions share no state, so each call
 * stands alone.
 */
#include "test_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace codec_test {

// Writes tightly packed I420: the Y plane, then U, then V, with no row padding. Chroma sizes round
// up for odd dimensions: 5x3 gives 3x2 chroma planes and 15 + 2 * 6 = 27 bytes. The assign refills
// the whole buffer with 128, so a caller can pass the same vector for each picture and nothing of
// the last one remains.
void FillTestPicture(int width, int height, int index, std::vector<uint8_t>& i420, bool colourEdges) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  i420.assign(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch, 128);
  uint8_t* y = i420.data();
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) y[row * width + col] = col < width / 2 ? 200 : 50;
  }
  const int block = std::max(4, width / 16);
  // The block moves 4 pixels per picture and wraps before it would cross the right edge. At width
  // 64 the block is 4 wide and bx is index * 4 modulo 60, so picture 15 is back at column 0.
  const int bx = (index * 4) % std::max(1, width - block), by = height / 4;
  for (int row = by; row < by + block && row < height; ++row) {
    for (int col = bx; col < bx + block; ++col) y[row * width + col] = 120;
  }
  if (colourEdges) {
    uint8_t* u = y + static_cast<size_t>(width) * height;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    for (int row = 0; row < ch; ++row) {
      for (int col = 0; col < cw; ++col) {
        u[row * cw + col] = col < cw / 3 ? 40 : 220;
        v[row * cw + col] = row < ch / 2 ? 60 : 200;
      }
    }
  }
}

namespace {

// Takes packets until the encoder returns non-zero, which is normal both when it wants more input
// and when it is fully drained. The bytes are copied because the unref gives up the packet's
// buffer. Each packet adds one entry to units and one to key, which keeps the two index-aligned.
void Collect(AVCodecContext* ctx, AVPacket* pkt, VideoStream& out) {
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    out.units.emplace_back(pkt->data, pkt->data + pkt->size);
    out.key.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
    av_packet_unref(pkt);
  }
}

} // namespace

VideoStream EncodeVideo(const char* encoder, int width, int height, int frames, const VideoOptions& options) {
  VideoStream out;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (codec == nullptr) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick per picture, so the loop can use the picture number as the pts.
  ctx->time_base = AVRational{1, options.fps};
  ctx->framerate = AVRational{options.fps, 1};
  ctx->gop_size = options.gop;
  // Without B-frames packets come out in picture order, so units[i] belongs to picture i.
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;  // no encoder threads: the tests also run under ThreadSanitizer
  if (options.bitRate > 0) {
    ctx->bit_rate = options.bitRate;
    ctx->rc_max_rate = options.bitRate;
    // The rate-control buffer holds one second's worth of bits at the maximum rate.
    ctx->rc_buffer_size = static_cast<int>(options.bitRate);
  }
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "preset", options.fast ? "ultrafast" : "medium", 0);
  av_dict_set(&opts, "tune", "zerolatency", 0);
  if (std::strcmp(encoder, "libx265") == 0) {
    av_dict_set(&opts, "x265-params", "log-level=error:repeat-headers=1", 0);
  } else {
    // Key pictures are IDR pictures, each carrying its parameter sets.
    av_dict_set(&opts, "forced-idr", "1", 0);
    // With scene cuts off, key pictures follow the gop setting and not the picture content.
    av_dict_set(&opts, "x264-params", "keyint_min=1:scenecut=0", 0);
  }
  if (avcodec_open2(ctx, codec, &opts) < 0) {
    av_dict_free(&opts);
    avcodec_free_context(&ctx);
    return out;
  }
  // avcodec_open2 leaves options it did not recognise in the dictionary, so it has to be freed on
  // success as well as on failure.
  av_dict_free(&opts);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  std::vector<uint8_t> i420;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int i = 0; i < frames; ++i) {
    FillTestPicture(width, height, i, i420, options.colourEdges);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    // FFmpeg may pad rows for alignment, making linesize larger than the width, so planes are
    // copied row by row.
    for (int row = 0; row < height; ++row)
      std::memcpy(frame->data[0] + row * frame->linesize[0], i420.data() + row * width, width);
    for (int row = 0; row < ch; ++row) {
      std::memcpy(frame->data[1] + row * frame->linesize[1], i420.data() + width * height + row * cw, cw);
      std::memcpy(frame->data[2] + row * frame->linesize[2], i420.data() + width * height + cw * ch + row * cw, cw);
    }
    frame->pts = i;
    avcodec_send_frame(ctx, frame);
    // Drops this reference to the buffers and resets the frame's fields, which is why format,
    // width and height are set again on each pass.
    av_frame_unref(frame);
    Collect(ctx, pkt, out);
  }
  avcodec_send_frame(ctx, nullptr);
  Collect(ctx, pkt, out);
  out.width = width;
  out.height = height;
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

// The same sample goes to each channel, at a peak of 8000, about a quarter of full scale.
// |samples| counts per channel, so the vector holds samples * channels values.
std::vector<int16_t> Tone(int sampleRate, int channels, int samples, double hz) {
  std::vector<int16_t> pcm(static_cast<size_t>(samples) * channels);
  for (int i = 0; i < samples; ++i) {
    const auto v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * i / sampleRate));
    for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * channels + c] = v;
  }
  return pcm;
}

AudioStream EncodeAudio(const char* encoder, int sampleRate, int channels, int ms) {
  AudioStream out;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (codec == nullptr) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  const bool planar = std::strcmp(encoder, "aac") == 0;
  ctx->sample_fmt = planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
  ctx->sample_rate = sampleRate;
  av_channel_layout_default(&ctx->ch_layout, channels);
  ctx->bit_rate = 64000;
  ctx->time_base = AVRational{1, sampleRate};
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  out.sampleRate = sampleRate;
  out.channels = channels;
  // The encoder sets its frame size while opening, so this can only be read after avcodec_open2.
  out.frameSamples = ctx->frame_size;
  if (ctx->extradata_size > 0) out.extradata.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
  const int total = sampleRate * ms / 1000;
  const std::vector<int16_t> pcm = Tone(sampleRate, channels, total);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      out.packets.emplace_back(pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  };
  // Only whole frames are sent and a shorter tail is dropped: 500 ms at 44100 Hz is 22050 samples,
  // which gives 21 AAC frames of 1024 and leaves 546 unused.
  for (int at = 0; at + ctx->frame_size <= total; at += ctx->frame_size) {
    frame->format = ctx->sample_fmt;
    frame->nb_samples = ctx->frame_size;
    frame->sample_rate = sampleRate;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    av_frame_get_buffer(frame, 0);
    for (int i = 0; i < ctx->frame_size; ++i) {
      for (int c = 0; c < channels; ++c) {
        const int16_t s = pcm[static_cast<size_t>(at + i) * channels + c];
        // Planar float has one buffer per channel with values scaled to -1..1; S16 interleaves the
        // channels in the first buffer.
        if (planar) {
          reinterpret_cast<float*>(frame->data[c])[i] = s / 32768.0f;
        } else {
          reinterpret_cast<int16_t*>(frame->data[0])[i * channels + c] = s;
        }
      }
    }
    frame->pts = at;
    avcodec_send_frame(ctx, frame);
    av_frame_unref(frame);
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

std::vector<std::vector<uint8_t>> WithAdtsHeaders(const AudioStream& aac) {
  const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  // The header stores the rate as its position in this table, 3 for 48000 and 4 for 44100. The
  // search stops at 12, so a rate that is not listed gets the last index.
  int index = 0;
  while (index < 12 && rates[index] != aac.sampleRate) ++index;
  const int config = aac.channels;
  std::vector<std::vector<uint8_t>> out;
  for (const auto& p : aac.packets) {
    // The length field counts the 7 header bytes too. Its 13 bits are spread over three bytes as
    // 2, 8 and 3: a length of 300 gives 0, 0x25 and 0x80, the last one combined with 0x1F.
    const int length = static_cast<int>(p.size()) + 7;
    std::vector<uint8_t> wire = {0xFF, 0xF1, static_cast<uint8_t>(0x40 | (index << 2) | (config >> 2)),
                                 static_cast<uint8_t>(((config & 3) << 6) | (length >> 11)),
                                 static_cast<uint8_t>((length >> 3) & 0xFF),
                                 static_cast<uint8_t>(((length << 5) & 0xFF) | 0x1F), 0xFC};
    wire.insert(wire.end(), p.begin(), p.end());
    out.push_back(std::move(wire));
  }
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "codec_test_XXXXXX").string();
  // mkdtemp replaces the X characters in place and returns a pointer into tmpl, so the name is
  // copied to path_ before tmpl goes out of scope.
  char* made = mkdtemp(tmpl.data());
  path_ = made != nullptr ? made : tmpl;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a failure without throwing, which matters in a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

} // namespace codec_test
