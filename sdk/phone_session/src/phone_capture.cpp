// Camera and microphone: the capture objects the host hands in, the phone's open and close
// notices, camera pictures re-encoded to H.264 at the size the phone asks for, and the microphone
// thread "DealCaptureAudioThread" that sends 20 ms pieces from a ring buffer.
#include <base/sps_parse.h>

#include <algorithm>
#include <base/mini_jump.h>

#include <chrono>
#include <cstring>

#include "phone_control.h"
#include "session_tables.h"

namespace phone_session {
namespace {

using codec_interface::ICodecInterface;

// Captured sound that resumes after this long without any counts as a new start of the capture.
constexpr int64_t kCaptureRestartGapMs = 200;

}  // namespace

// ---- sources ----

int CZRPhoneControl::SetCameraCapture(std::shared_ptr<capture::ICacpInterface> camera, const ZrCameraParam* encode) {
  if (!camera) return -1;
  std::shared_ptr<capture::ICacpInterface> previous;
  {
    std::lock_guard<std::mutex> lock(cameraMu_);
    // Only a session that is initialised takes a camera: Uninit has let go of the camera already
    // (or does so once it gets this mutex), and one registered with an idle session would keep
    // it for good.
    if (state_.load() != kReady) return -1;
    previous = std::move(camera_);
    if (encode != nullptr) cameraParam_ = *encode;
    camera_ = camera;
    // The encoder (and decoder) were made for the pictures of the camera before, at its size and
    // in its format: this one's pictures get their own, announced by a parameter message of
    // their own. What the phone asked for stays.
    DropCameraCoders();
  }
  // Registration calls run outside the camera mutex: a delivery in progress holds the capture
  // object's side while it waits for the camera mutex.
  if (previous) previous->DelCaptureNotify(shared_from_this());
  camera->AddCaptureNotify(shared_from_this());
  // An Uninit (or another SetCameraCapture) that took the camera meanwhile unregistered before
  // this registration: the camera would hold the session for good.
  bool kept = false;
  {
    std::lock_guard<std::mutex> lock(cameraMu_);
    kept = camera_ == camera;
  }
  if (kept) return 0;
  camera->DelCaptureNotify(shared_from_this());
  return -1;
}

void CZRPhoneControl::StopMicThread() {  // under micMu_
  {
    std::lock_guard<std::mutex> lock(ringMu_);
    micStop_ = true;
  }
  ringCv_.notify_all();
  JoinOrDetach(micThread_);
  micTid_.store(0);
  std::lock_guard<std::mutex> lock(ringMu_);
  ring_.reset();
}

int CZRPhoneControl::SetMicCapture(std::shared_ptr<capture::ICacpInterface> microphone) {
  if (!microphone) return -1;
  std::shared_ptr<capture::ICacpInterface> previous;
  {
    std::lock_guard<std::mutex> lock(micMu_);
    if (state_.load() != kReady) return -1;
    previous = std::move(mic_);
  }
  // Registration calls run outside the microphone mutex, which a delivery in progress may wait for.
  if (previous) previous->DelCaptureNotify(shared_from_this());
  std::lock_guard<std::mutex> lock(micMu_);
  // Only a session that is initialised takes a microphone: Uninit has stopped the microphone
  // thread already (or stops it once it gets this mutex), and a thread started after that, or on
  // an idle session, would hold the session for good.
  if (state_.load() != kReady) return -1;
  StopMicThread();
  mic_ = microphone;
  auto info = microphone->GetCaptureInfo();
  capture::CaptureInfo ci{};
  if (info) ci = *info;
  {
    std::lock_guard<std::mutex> rlock(ringMu_);
    auto ring = std::make_unique<AudioRingBuffer>();
    ring->size = MicRingSize(ci.heightOrSampleRate, ci.channels, ci.widthOrSampleFormat);
    ring->buffer.assign(ring->size, 0);
    ring_ = std::move(ring);
    micStop_ = false;
    micLastDataMs_ = 0;
  }
  try {
    micThread_ = std::thread(&CZRPhoneControl::DealCaptureAudioThread, shared_from_this(), ci);
  } catch (const std::exception&) {
    PS_LOG(kLogError, "[PHONE_SESSION]DealCaptureAudioThread cannot start");
    return -1;
  }
  microphone->AddCaptureNotify(shared_from_this());
  return 0;
}

// ---- phone notices ----

void CZRPhoneControl::DropCameraRun() {  // under cameraMu_
  cameraWidth_ = 0;
  cameraHeight_ = 0;
  DropCameraCoders();
}

void CZRPhoneControl::DropCameraCoders() {  // under cameraMu_
  cameraParamSent_ = false;
  if (cameraEncoder_) cameraEncoder_->Uninit();
  if (cameraDecoder_) cameraDecoder_->Uninit();
  cameraEncoder_.reset();
  cameraDecoder_.reset();
  pictureBuffer_.reset();
}

void CZRPhoneControl::OnCameraNotic(int32_t type, bool status, int32_t width, int32_t height) {
  std::shared_ptr<capture::ICacpInterface> dropped;
  {
    std::lock_guard<std::mutex> lock(cameraMu_);
    cameraOpen_ = status;
    if (!status && camera_) {
      dropped = std::move(camera_);
      DropCameraRun();
    } else {
      cameraWidth_ = width;
      cameraHeight_ = height;
      cameraType_ = type;
      if (status && !CameraSizeAccepted(width, height)) {
        // No encoder is made for it (its pictures would not fit in memory, or not be a size at
        // all): the camera stays dark until the phone asks again.
        PS_LOG(kLogError, "[PHONE_SESSION]camera size [%d*%d] refused; at most %d on a side", width, height,
               kMaxCameraSide);
      }
    }
  }
  if (dropped) dropped->DelCaptureNotify(shared_from_this());
  if (auto n = Notice()) n->OnCameraNotic(type, status, width, height);
}

void CZRPhoneControl::OnMicNotic(bool status, int32_t samples) {
  std::shared_ptr<capture::ICacpInterface> dropped;
  {
    std::lock_guard<std::mutex> lock(micMu_);
    if (!status && mic_) {
      StopMicThread();
      dropped = std::move(mic_);
    } else if (status && samples <= 0) {
      samples = 48000;
    }
    micSamples_.store(samples);
  }
  if (dropped) dropped->DelCaptureNotify(shared_from_this());
  if (auto n = Notice()) n->OnMicNotic(status, samples);
}

// ---- captured data ----

void CZRPhoneControl::OnCaptureData(std::shared_ptr<capture::ICacpInterface> source, const char* data, int length) {
  if (!source || data == nullptr || length <= 0) return;
  auto info = source->GetCaptureInfo();
  if (!info) return;
  if (info->type >= 1 && info->type <= 5) {
    DealCaptureVideo(*info, source, data, length);
    return;
  }
  if (info->type < 6 || info->type > 9) return;
  size_t written = 0;
  {
    std::lock_guard<std::mutex> lock(micMu_);
    if (source != mic_) return;
    std::lock_guard<std::mutex> rlock(ringMu_);
    if (micStop_ || !ring_) return;
    AudioRingBuffer& r = *ring_;
    const uint32_t in = r.in.load();
    const uint32_t held = in - r.out.load();
    const uint32_t space = r.size - held;
    const uint32_t n = std::min<uint32_t>(space, static_cast<uint32_t>(length));
    const uint32_t at = in & (r.size - 1);
    const uint32_t first = std::min(n, r.size - at);
    std::memcpy(r.buffer.data() + at, data, first);
    std::memcpy(r.buffer.data(), data + first, n - first);
    r.in.store(in + n);
    written = n;
    micLastDataMs_ = SteadyMs();
  }
  if (written > 0) ringCv_.notify_all();
}

void CZRPhoneControl::DealCaptureVideo(const capture::CaptureInfo& info,
                                       const std::shared_ptr<capture::ICacpInterface>& source, const char* data,
                                       int length) {
  auto layer = Data();
  if (!layer) return;
  std::lock_guard<std::mutex> lock(cameraMu_);
  if (!cameraOpen_) return;
  // Pictures come only from the camera the host handed in.
  if (!camera_ || source != camera_) return;
  if (!CameraSizeAccepted(cameraWidth_, cameraHeight_)) return;  // refused when the phone asked
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  int size = length;
  if (info.type == 4 || info.type == 5) {
    if (!cameraDecoder_ && InitCaptureVideoDecodec(info) != 0) return;
    codec_interface::CVideoDecodeOutParam picture(0);
    const int r = cameraDecoder_->Decode(bytes, size, &picture);
    if (r <= 0 || picture.count <= 0) return;
    codec_interface::PixelFormat packed = codec_interface::PIX_FMT_NONE;
    const int need = ICodecInterface::ImageGetBufferSize(picture.pixelFormat, packed, picture.width, picture.height);
    if (need <= 0) return;
    if (!pictureBuffer_) pictureBuffer_ = std::make_shared<std::vector<uint8_t>>();
    pictureBuffer_->resize(static_cast<size_t>(need));
    const int n = ICodecInterface::ImageCopyToBuffer(pictureBuffer_->data(), need, picture, 0);
    if (n != need) {
      PS_LOG(kLogError, "[PHONE_SESSION]ImageCopyToBuffer get[%d]; bufsize[%d]", n, need);
      return;
    }
    bytes = pictureBuffer_->data();
    size = need;
  }
  if (!cameraEncoder_ && InitCaptureVideoEncodec(info) != 0) return;
  codec_interface::CVideoEncodeOutParam packets(0);
  if (cameraEncoder_->Encode(bytes, size, &packets) == -1) return;
  if (packets.count <= 0) return;
  if (SendCameraParam(info, packets.outData[0].data, packets.outData[0].size) != 0) return;
  for (int i = 0; i < packets.count; ++i) {
    layer->SendInCameraDataReq(reinterpret_cast<const char*>(packets.outData[i].data),
                               static_cast<uint64_t>(packets.outData[i].size));
  }
}

int CZRPhoneControl::InitCaptureVideoDecodec(const capture::CaptureInfo& info) {  // under cameraMu_
  const auto type = info.type == 4 ? codec_interface::AV_CODEC_TYPE_H264DEC : codec_interface::AV_CODEC_TYPE_MJPEGDEC;
  codec_interface::CodecParam block;
  std::memset(&block, 0, sizeof(block));
  block.video.ePixelFormat = codec_interface::PIX_FMT_YUV420P;
  block.video.srcWidth = info.widthOrSampleFormat;
  block.video.srcHeight = info.heightOrSampleRate;
  auto decoder = ICodecInterface::Create(type);
  if (decoder->Init(type, &block) != 0) {
    PS_LOG(kLogError, "[PHONE_SESSION]Init cpature video Decodec [%d] [%d] [%d*%d]failed", static_cast<int>(type), 4,
           info.widthOrSampleFormat, info.heightOrSampleRate);
    return -1;
  }
  cameraDecoder_ = decoder;
  return 0;
}

int CZRPhoneControl::InitCaptureVideoEncodec(const capture::CaptureInfo& info) {  // under cameraMu_
  codec_interface::PixelFormat format;
  switch (info.type) {
    case 1:
      format = codec_interface::PIX_FMT_YUYV422;
      break;
    case 2:
      format = codec_interface::PIX_FMT_RGB24;
      break;
    case 3:
      format = codec_interface::PIX_FMT_NV12;
      break;
    default:
      format = codec_interface::PIX_FMT_YUV420P;
      break;
  }
  codec_interface::CodecParam block;
  std::memset(&block, 0, sizeof(block));
  codec_interface::VideoCodecParam& p = block.video;
  p.ePixelFormat = format;
  p.dstWidth = cameraWidth_;
  p.dstHeight = cameraHeight_;
  p.bitRate = cameraParam_.bitRate;
  p.frameRate = cameraParam_.fps;
  p.gopSize = cameraParam_.gop;
  p.srcWidth = info.widthOrSampleFormat;
  p.srcHeight = info.heightOrSampleRate;
  const CameraFilter f = CameraFilterFor(screenRotation_.load(), cameraType_, info.widthOrSampleFormat,
                                         info.heightOrSampleRate, cameraWidth_, cameraHeight_);
  std::snprintf(p.filter, sizeof(p.filter), "%s", f.text.c_str());
  p.filterOutWidth = f.outWidth;
  p.filterOutHeight = f.outHeight;
  PS_LOG(kLogDebug, f.logFormat, p.filter);
  PS_LOG(kLogDebug, "[PHONE_SESSION]FilterStr:%s", p.filter);
  auto encoder = ICodecInterface::Create(codec_interface::AV_CODEC_TYPE_H264ENC);
  if (encoder->Init(codec_interface::AV_CODEC_TYPE_H264ENC, &block) != 0) {
    PS_LOG(kLogError, "[PHONE_SESSION]Init cpature video encodec [%d] [%d] [%d*%d]failed", 0, static_cast<int>(format),
           info.widthOrSampleFormat, info.heightOrSampleRate);
    return -1;
  }
  cameraEncoder_ = encoder;
  return 0;
}

int CZRPhoneControl::SendCameraParam(const capture::CaptureInfo& info, const uint8_t* data, int size) {
  if (cameraParamSent_) return 0;
  if (info.type < 1 || info.type > 5) return -1;
  int offset = 0;
  const int n = base::CSpsParse::GetH264PpsSps(reinterpret_cast<const char*>(data), size, offset);
  if (n <= 0) return -1;
  auto layer = Data();
  if (!layer) return -1;
  if (layer->SendInCameraParamReq(264, cameraWidth_, cameraHeight_, reinterpret_cast<const char*>(data) + offset, n) !=
      0) {
    return -1;
  }
  cameraParamSent_ = true;
  return 0;
}

// ---- "DealCaptureAudioThread" ----

int CZRPhoneControl::SendMicParam(const capture::CaptureInfo& info) {
  int format, rate;
  switch (info.type) {
    case 6:
    case 7:
      format = 1;
      rate = 48000;
      break;
    case 8:
    case 9:
      format = info.type == 8 ? 2 : 3;
      rate = micSamples_.load();
      break;
    default:
      return -1;
  }
  auto layer = Data();
  if (!layer) return -1;
  return layer->SendInMicParamReq(format, rate, info.channels) == 0 ? 0 : -1;
}

std::shared_ptr<ICodecInterface> CZRPhoneControl::InitCaptureAudioEncodec(const capture::CaptureInfo& info) {
  codec_interface::SampleFormat format;
  int bits;
  switch (info.widthOrSampleFormat) {
    case 0:
      format = codec_interface::SAMPLE_FMT_U8;
      bits = 8;
      break;
    case 1:
      format = codec_interface::SAMPLE_FMT_S16;
      bits = 16;
      break;
    case 2:
      format = codec_interface::SAMPLE_FMT_S32;
      bits = 32;
      break;
    default:
      PS_LOG(kLogError, "[PHONE_SESSION]unsupported SampleFormat[%d]", info.widthOrSampleFormat);
      return nullptr;
  }
  codec_interface::CodecParam block;
  std::memset(&block, 0, sizeof(block));
  codec_interface::AudioCodecParam& p = block.audio;
  p.srcSampleRate = info.heightOrSampleRate;
  p.dstSampleRate = 48000;
  p.srcChannels = p.dstChannels = info.channels;
  p.bitsPerSample = bits;
  p.bitRate = 64000;
  p.eSrcSampleFormat = format;
  p.eDstSampleFormat = codec_interface::SAMPLE_FMT_NONE;
  p.frameDuration = 20;
  auto encoder = ICodecInterface::Create(codec_interface::AV_CODEC_TYPE_OPUSENC);
  if (encoder->Init(codec_interface::AV_CODEC_TYPE_OPUSENC, &block) != 0) {
    PS_LOG(kLogError, "[PHONE_SESSION]Init cpature audio encodec[%d->%d] [%d %d %d]failed", 20,
           info.heightOrSampleRate, 48000, info.channels, bits);
    return nullptr;
  }
  return encoder;
}

void CZRPhoneControl::SendCaptureAudio(const capture::CaptureInfo& info, const std::shared_ptr<ICodecInterface>& enc,
                                       const uint8_t* bytes, int n) {
  auto layer = Data();
  if (!layer) return;
  if (info.type != 6) {
    layer->SendInMicDataReq(reinterpret_cast<const char*>(bytes), static_cast<uint64_t>(n));
    return;
  }
  if (!enc) return;
  codec_interface::CAudioEncodeOutParam packets(0);
  if (enc->Encode(bytes, n, &packets) == -1) return;
  std::vector<char> joined;
  for (int i = 0; i < packets.count; ++i) {
    const auto& e = packets.outData[i];
    if (e.headerLen < 1) {
      layer->SendInMicDataReq(reinterpret_cast<const char*>(e.data), static_cast<uint64_t>(e.size));
    } else {
      joined.assign(reinterpret_cast<const char*>(e.header), reinterpret_cast<const char*>(e.header) + e.headerLen);
      joined.insert(joined.end(), reinterpret_cast<const char*>(e.data), reinterpret_cast<const char*>(e.data) + e.size);
      layer->SendInMicDataReq(joined.data(), joined.size());
    }
  }
}

void CZRPhoneControl::DealCaptureAudioThread(std::shared_ptr<CZRPhoneControl> self, capture::CaptureInfo info) {
  base::SetThreadName("DealCaptureAudioThread");
  base::IMiniJump::PrepareThread();  // a stack overflow here still reaches the crash writer
  self->micTid_.store(base::GetTid());
  PS_LOG(kLogInfo, "[PHONE_SESSION]DealCaptureAudioThread start");
  const int chunk = info.heightOrSampleRate / 50 * info.channels * BytesPerSample(info.widthOrSampleFormat);
  if (chunk <= 0 || !self->Data()) {
    PS_LOG(kLogInfo, "[PHONE_SESSION]DealCaptureAudioThread stop");
    return;
  }
  std::vector<uint8_t> piece(static_cast<size_t>(chunk));
  std::shared_ptr<ICodecInterface> encoder;
  // The parameter message (and for PCM the encoder) opens each run of captured sound. When it
  // cannot be sent, the captured sound is dropped until the capture starts again (sound resumes
  // after a pause), and the message is tried again then.
  bool ready = false;
  bool reported = false;
  auto open = [&]() -> bool {
    if (self->SendMicParam(info) != 0) {
      if (!reported) {
        PS_LOG(kLogError, "[PHONE_SESSION]SendMicParam failed; microphone sound waits for the next capture start");
        reported = true;
      }
      return false;
    }
    if (info.type == 6 && !encoder) {
      encoder = self->InitCaptureAudioEncodec(info);
      if (!encoder) {
        PS_LOG(kLogError, "[PHONE_SESSION]InitCaptureAudioEncodec failed; Stop DealCaptureAudioThread!");
        return false;
      }
    }
    reported = false;
    return true;
  };
  ready = open();
  if (!ready && info.type == 6 && !encoder && !reported) {
    // The encoder cannot be made for this capture format: nothing can ever be sent.
    PS_LOG(kLogInfo, "[PHONE_SESSION]DealCaptureAudioThread stop");
    return;
  }
  int64_t lastBytesMs = 0;
  for (;;) {
    size_t n = 0;
    bool resumed = false;
    {
      std::unique_lock<std::mutex> lock(self->ringMu_);
      self->ringCv_.wait(lock, [&] {
        return self->micStop_ || (self->ring_ && self->ring_->in.load() != self->ring_->out.load());
      });
      if (self->micStop_) break;
      AudioRingBuffer& r = *self->ring_;
      const uint32_t out = r.out.load();
      const uint32_t held = r.in.load() - out;
      n = std::min<uint32_t>(static_cast<uint32_t>(chunk), held);
      const uint32_t at = out & (r.size - 1);
      const uint32_t first = std::min<uint32_t>(static_cast<uint32_t>(n), r.size - at);
      std::memcpy(piece.data(), r.buffer.data() + at, first);
      std::memcpy(piece.data() + first, r.buffer.data(), n - first);
      r.out.store(out + static_cast<uint32_t>(n));
      // The first bytes this thread sees start a capture run too: a capture that starts only
      // after the message was refused (before the stream was there) is sent whole.
      const int64_t now = self->micLastDataMs_;
      resumed = lastBytesMs == 0 || now - lastBytesMs >= kCaptureRestartGapMs;
      lastBytesMs = now;
    }
    if (!ready && resumed) ready = open();
    if (ready && n > 0) self->SendCaptureAudio(info, encoder, piece.data(), static_cast<int>(n));
  }
  if (encoder) encoder->Uninit();
  PS_LOG(kLogInfo, "[PHONE_SESSION]DealCaptureAudioThread stop");
}

}  // namespace phone_session
