// The play answer and the session's media threads: "Decode" (video decoder and renderer, fed from
// the video queue) and "AudioDecode" (Opus decoder and audio output, fed from the audio queue).
#include <audio_render/audio_play_interface.h>

#include <base/mini_jump.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "phone_control.h"
#include "session_tables.h"

namespace phone_session {
namespace {

using codec_interface::CodecType;
using codec_interface::ICodecInterface;

constexpr auto kThreadStartWait = std::chrono::milliseconds(5000);
constexpr auto kWaitSlice = std::chrono::milliseconds(200);

// Audio outputs open in the process: at most 9.
std::mutex g_audioOutputsMu;
int g_audioOutputs = 0;  // guarded by g_audioOutputsMu

}  // namespace

// ---- play answer ----

void CZRPhoneControl::OnPlayNotic(int32_t code, const char* message, int32_t videoCodec, int32_t bitrate, int32_t fps,
                                  int32_t width, int32_t height, int32_t audioCodec, int32_t sampleRate,
                                  int32_t channels) {
  if (code != 0) {
    if (auto n = Notice()) n->OnStatusNotic(code, message);
    return;
  }
  const uint64_t run = [this] {
    std::lock_guard<std::mutex> lock(playRunMu_);
    return playRun_;
  }();
  const auto soundBefore = AudioParam();
  const int audioResult = SetPlayAudioParam(audioCodec, sampleRate, channels);
  if (Out()) {
    const bool on = !audioMuted_.load();
    // A running decoder was made for the rate and channels of an earlier answer: one that names
    // others gets a decoder of its own, so the host gets the sound it is told of.
    const auto soundNow = AudioParam();
    if (on && soundBefore && soundNow &&
        (soundNow->sampleRate != soundBefore->sampleRate || soundNow->channels != soundBefore->channels)) {
      SwitchAudioDecode(false);
    }
    SwitchAudioDecode(on);
  }
  const int videoResult = SetPlayVideoParam(videoCodec, bitrate, fps, width, height);
  firstPicture_.store(true);
  if (videoResult == 0) {
    ResetPlayQosData();
    // An Uninit that began meanwhile (the host may call it from the status notices above) has
    // the last word: the idle session does not become playing, so its next Start is not refused.
    std::lock_guard<std::mutex> lock(playRunMu_);
    if (playRun_ == run && state_.load() == kReady) playing_.store(true);
  }
  if (auto n = Notice()) {
    n->OnPlayNotic(audioResult, videoResult, sampleRate, channels, width, height, bitrate, fps,
                   screenRotation_.load());
  }
}

std::shared_ptr<ZrAudioParam> CZRPhoneControl::AudioParam() {
  std::lock_guard<std::mutex> lock(videoParamMu_);
  return audioParam_;
}

int CZRPhoneControl::SetPlayAudioParam(int audioFormat, int sampleRate, int channels) {
  if (sampleRate != 0 && channels != 0 && audioFormat != 1) {
    PS_LOG(kLogError, "[PHONE_SESSION]unsupport audio format[%d]!", audioFormat);
    RaiseStatus(60705001);
    return -1;
  }
  auto p = std::make_shared<ZrAudioParam>();
  p->format = 1;
  if (sampleRate != 0 && channels != 0) {
    p->sampleRate = sampleRate;
    p->channels = channels;
  }
  {
    std::lock_guard<std::mutex> lock(videoParamMu_);
    audioParam_ = p;
  }
  PS_LOG(kLogInfo, "[PHONE_SESSION]Get audio Format[%d] samplerate[%d] Channel[%d];", 1, p->sampleRate, p->channels);
  return 0;
}

int CZRPhoneControl::SetPlayVideoParam(int videoFormat, int bitrate, int fps, int width, int height) {
  if (width == 0 || height == 0) {
    PS_LOG(kLogWarn, "[PHONE_SESSION]Get video size[%d*%d]; Do not play!", width, height);
    return -1;
  }
  if (videoFormat != 264 && videoFormat != 265) {
    PS_LOG(kLogError, "[PHONE_SESSION]unsupport video format[%d]!", videoFormat);
    RaiseStatus(60703002);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(videoParamMu_);
    if (!videoParam_) videoParam_ = std::make_shared<phone_data::ZrVideoParam>();
    videoParam_->videoFormat = videoFormat;
    videoParam_->bitrate = bitrate;
    videoParam_->fps = static_cast<uint16_t>(fps);
    videoParam_->width = static_cast<uint16_t>(width);
    videoParam_->height = static_cast<uint16_t>(height);
  }
  UpdateFps(fps);
  if (auto d = Data()) {
    const int32_t xs[1] = {0}, ys[1] = {0};
    d->SendInTouchReq(3, xs, ys, 1);
  }
  PS_LOG(kLogInfo, "[PHONE_SESSION]Get video Format[%d] Bitrate[%d] Fps[%d] Size[%d*%d]!", videoFormat, bitrate, fps,
         width, height);
  return 0;
}

// ---- thread start ----

int CZRPhoneControl::StartDecodeThread() {
  // A run detached by an Uninit on its own thread may still be finishing: the decoder and
  // renderer members belong to one run at a time.
  {
    std::unique_lock<std::mutex> lock(runMu_);
    if (!runCv_.wait_for(lock, kThreadStartWait, [this] { return decodeRuns_ == 0; })) {
      PS_LOG(kLogError, "[PHONE_SESSION]decode thread start timeout");
      return -1;
    }
    ++decodeRuns_;
  }
  decodeStop_.store(false);
  auto started = std::make_shared<std::promise<long>>();
  auto future = started->get_future();
  try {
    decodeThread_ = std::thread(&CZRPhoneControl::DecodeThread, shared_from_this(), started);
  } catch (const std::exception&) {
    std::lock_guard<std::mutex> lock(runMu_);
    --decodeRuns_;
    runCv_.notify_all();
    return -1;
  }
  if (future.wait_for(kThreadStartWait) != std::future_status::ready) {
    PS_LOG(kLogError, "[PHONE_SESSION]decode thread start timeout");
    decodeStop_.store(true);
    startCv_.notify_all();
    videoQueueCv_.notify_all();
    if (decodeThread_.joinable()) decodeThread_.join();
    return -1;
  }
  const long tid = future.get();
  decodeTid_.store(tid);
  if (tid == 0) {
    if (decodeThread_.joinable()) decodeThread_.join();
    return -1;
  }
  return 0;
}

int CZRPhoneControl::StartAudioDecodeThread() {  // under audioCtlMu_
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::promise<long>>();
  auto future = started->get_future();
  try {
    audioThread_ = std::thread(&CZRPhoneControl::AudioDecodeThread, shared_from_this(), started, stop);
  } catch (const std::exception&) {
    return -1;
  }
  // The thread answers before it takes any lock of the session, so waiting here under
  // audioCtlMu_ cannot block it.
  if (future.wait_for(kThreadStartWait) != std::future_status::ready) {
    PS_LOG(kLogError, "[PHONE_SESSION]audio decode thread start timeout");
    stop->store(true);
    {
      std::lock_guard<std::mutex> lock(audioRunMu_);
    }
    audioRunCv_.notify_all();
    audioQueueCv_.notify_all();
    if (audioThread_.joinable()) audioThread_.join();
    return -1;
  }
  const long tid = future.get();
  if (tid == 0) {
    if (audioThread_.joinable()) audioThread_.join();
    return -1;
  }
  audioTid_.store(tid);
  audioStop_ = std::move(stop);
  return 0;
}

std::thread CZRPhoneControl::TakeAudioRun() {  // under audioCtlMu_
  if (audioStop_) audioStop_->store(true);
  audioStop_.reset();
  audioTid_.store(0);
  {
    std::lock_guard<std::mutex> lock(audioQueueMu_);
  }
  audioQueueCv_.notify_all();
  {
    std::lock_guard<std::mutex> lock(audioRunMu_);
  }
  audioRunCv_.notify_all();
  return std::move(audioThread_);
}

int CZRPhoneControl::SwitchAudioDecode(bool on) {
  std::thread stopped;
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(audioCtlMu_);
    if (on && audioThread_.joinable()) return 0;  // a run is going
    stopped = TakeAudioRun();
    // A start that lost the race with Uninit (which leaves Ready before it takes the run under
    // this mutex) starts nothing: no run outlives Uninit.
    if (on) result = state_.load() == kReady ? StartAudioDecodeThread() : -1;
  }
  // Joined with no lock held: the run may be in a notice of the host that mutes, unmutes or
  // calls Uninit. On its own thread (a notice stopping sound) it is detached and ends after the
  // notice returns; a run started meanwhile waits for it.
  JoinOrDetach(stopped);
  return result;
}

// ---- "Decode" ----

void CZRPhoneControl::DecodeThread(std::shared_ptr<CZRPhoneControl> self, std::shared_ptr<std::promise<long>> started) {
  base::SetThreadName("Decode");
  base::IMiniJump::PrepareThread();  // a stack overflow here still reaches the crash writer
  auto out = self->Out();
  if (!out || !self->Video()) {
    started->set_value(0);
    std::lock_guard<std::mutex> lock(self->runMu_);
    --self->decodeRuns_;
    self->runCv_.notify_all();
    return;
  }
  started->set_value(base::GetTid());
  started.reset();
  PS_LOG(kLogDebug, "[PHONE_SESSION][%s][%p]DecodeThread Start", self->Tag()->c_str(), self.get());
  self->DecodeLoop(out);
  {
    std::lock_guard<std::mutex> lock(self->runMu_);
    --self->decodeRuns_;
  }
  self->runCv_.notify_all();
  // self may be the last reference: the destructor then detaches this thread.
}

void CZRPhoneControl::DecodeLoop(const std::shared_ptr<ZROutParam>& out) {
  CodecType type = codec_interface::AV_CODEC_TYPE_H264DEC;
  void* hwDevice = nullptr;
  if (CreateHwDeviceAndWaitStartDecode(out, &type, &hwDevice) != 0) {
    PS_LOG(kLogDebug, "[PHONE_SESSION][%s][%p]CreateHwDeviceAndWaitStartDecode failed; DecodeThread Stop", Tag()->c_str(),
           this);
    return;
  }
  int width = 0, height = 0;
  // The stream format the decoder was set up for: a play answer may name another one at the same
  // picture size, and its first key frame then needs a decoder of that format.
  int format = CurrentVideoFormat();
  bool enabled = videoOn_.load();
  bool skipWait = true;
  base::PageBuffer outBuffer;
  std::deque<std::shared_ptr<VideoBuff>> batch;
  for (;;) {
    if (enabled && width != 0 && height != 0) {
      format = CurrentVideoFormat();
      if (decodeMode_.load() == 1) {
        const CodecType now = GetDecodeCodecType(format, 1);
        if (now != type && hwDevice != nullptr) {
          ICodecInterface::ReleaseVideoHwDeviceCtx(&hwDevice);
          hwDevice = ICodecInterface::CreateVideoHwDeviceCtx(now, 0, 0, nullptr);
        }
        type = now;
      }
      if (InitVideoCodec(hwDevice, format) != 0) break;
      if (out->showInWindow != 0 && StartVideoPlay() != 0) break;
    }
    if (!enabled) width = height = 0;
    bool again = false;
    std::unique_lock<std::mutex> lock(videoQueueMu_);
    while (!decodeStop_.load() && !again) {
      if (videoOn_.load() != enabled) {
        enabled = !enabled;
        again = skipWait = true;
        break;
      }
      if (!skipWait) {
        videoQueueCv_.wait_for(lock, kWaitSlice);
        if (decodeStop_.load()) break;
      }
      skipWait = false;
      while (!videoQueue_.empty() && !decodeStop_.load()) {
        if (!enabled) {
          // Video is off: what is still queued is dropped, and playing resumes at the next key
          // frame once video is on again (a key frame left at the front would otherwise be taken
          // for a new size on every pass).
          std::deque<std::shared_ptr<VideoBuff>> dropped;
          dropped.swap(videoQueue_);
          videoQueueBytes_ = 0;
          waitKeyFrame_ = true;
          lock.unlock();
          for (auto& b : dropped) PutVideoBuff(std::move(b));
          lock.lock();
          break;
        }
        const std::shared_ptr<VideoBuff> front = videoQueue_.front();
        bool notify = false;
        if (CheckVideoSize(*front, &width, &height, &notify)) {
          again = skipWait = true;
          if (notify) {
            // The host hears of the new size with no lock held (it may call Uninit from there).
            lock.unlock();
            if (auto n = Notice()) n->OnVideoSizeNotic(width, height);
            lock.lock();
          }
          break;
        }
        if (notify) {
          lock.unlock();
          if (auto n = Notice()) n->OnVideoSizeNotic(width, height);
          lock.lock();
          continue;  // the queue may have changed meanwhile
        }
        if (front->keyFrame && width != 0 && height != 0 && CurrentVideoFormat() != format) {
          // Set up again for the format of the latest play answer before this key frame.
          again = skipWait = true;
          break;
        }
        videoQueue_.pop_front();
        const uint64_t len = front->data.size();
        videoQueueBytes_ = videoQueueBytes_ > len ? videoQueueBytes_ - len : 0;
        batch.push_back(front);
        lock.unlock();
        DecodeVideoFrames(batch, outBuffer);
        lock.lock();
      }
    }
    lock.unlock();
    ReleaseVideoPipeline();
    if (!again || decodeStop_.load()) break;
  }
  ReleaseVideoPipeline();
  ClearVideoQueue();
  ICodecInterface::ReleaseVideoHwDeviceCtx(&hwDevice);
  keyPool_.ClearBuff();
  deltaPool_.ClearBuff();
  PS_LOG(kLogDebug, "[PHONE_SESSION][%s][%p]DecodeThread Stop", Tag()->c_str(), this);
  {
    std::lock_guard<std::mutex> lock(startMu_);
    startFlag_ = false;
  }
}

int CZRPhoneControl::CreateHwDeviceAndWaitStartDecode(const std::shared_ptr<ZROutParam>& out, CodecType* type,
                                                      void** hwDevice) {
  *hwDevice = nullptr;
  if (decodeMode_.load() == 1) {
    *type = GetDecodeCodecType(CurrentVideoFormat(), 1);
    *hwDevice = ICodecInterface::CreateVideoHwDeviceCtx(*type, 0, 0, nullptr);
  }
  std::unique_lock<std::mutex> lock(startMu_);
  while (!decodeStop_.load() && !startFlag_) startCv_.wait_for(lock, kWaitSlice);
  if (decodeStop_.load()) {
    startFlag_ = false;
    ICodecInterface::ReleaseVideoHwDeviceCtx(hwDevice);
    return -1;
  }
  PS_LOG(kLogDebug, "[PHONE_SESSION][%s][%p]BeginDecode", Tag()->c_str(), this);
  lock.unlock();
  if (decodeMode_.load() == 1) {
    const CodecType now = GetDecodeCodecType(CurrentVideoFormat(), 1);
    if (now != *type && *hwDevice != nullptr) {
      ICodecInterface::ReleaseVideoHwDeviceCtx(hwDevice);
      *type = now;
      *hwDevice = ICodecInterface::CreateVideoHwDeviceCtx(now, 0, 0, nullptr);
    }
  }
  return 0;
}

CodecType CZRPhoneControl::GetDecodeCodecType(int videoFormat, int decodeMode) {
  if (videoFormat == 264) {
    return decodeMode == 1 ? codec_interface::AV_CODEC_TYPE_H264DEC_DXVA2 : codec_interface::AV_CODEC_TYPE_H264DEC;
  }
  if (videoFormat == 265) {
    return decodeMode == 1 ? codec_interface::AV_CODEC_TYPE_HEVCDEC_DXVA2 : codec_interface::AV_CODEC_TYPE_HEVCDEC;
  }
  PS_LOG(kLogError, "[PHONE_SESSION]DecodeThread Unknow VideoFormat[%d] Choose[AV_CODEC_TYPE_H264DEC]", videoFormat);
  return codec_interface::AV_CODEC_TYPE_H264DEC;
}

int CZRPhoneControl::CurrentVideoFormat() {
  std::lock_guard<std::mutex> lock(videoParamMu_);
  return videoParam_ ? videoParam_->videoFormat : 264;
}

int CZRPhoneControl::InitVideoCodec(void* hwDevice, int format) {
  auto out = Out();
  auto video = Video();
  if (!out || !video) {
    PS_LOG(kLogError, "[PHONE_SESSION]OutParam or VideoParam is nullptr");
    return -1;
  }
  const int mode = decodeMode_.load();
  const CodecType type = GetDecodeCodecType(format, mode);
  std::shared_ptr<ICodecInterface> decoder;
  {
    std::lock_guard<std::mutex> lock(decoderMu_);
    if (!videoDecoder_) videoDecoder_ = ICodecInterface::Create(type);
    decoder = videoDecoder_;
  }
  codec_interface::CodecParam block;
  std::memset(&block, 0, sizeof(block));
  codec_interface::VideoCodecParam& p = block.video;
  const bool window = out->showInWindow != 0;
  const int renderType = renderType_.load();
  if (window) {
    p.ePixelFormat = (mode == 1 && renderType == 0) ? codec_interface::PIX_FMT_DXVA2 : codec_interface::PIX_FMT_YUV420P;
  } else {
    p.ePixelFormat = static_cast<codec_interface::PixelFormat>(out->outPixelFormat);
  }
  {
    std::lock_guard<std::mutex> lock(outSizeMu_);
    if (outSize_.width != 0 && outSize_.height != 0) {
      p.dstWidth = outSize_.width;
      p.dstHeight = outSize_.height;
    }
  }
  p.keepAspect = 1;
  p.hwDeviceCtx = hwDevice;
  if (window && renderType == 1) {
    std::lock_guard<std::mutex> lock(displayMu_);
    std::snprintf(p.filter, sizeof(p.filter), "%s", RotationFilter(displayRotation_));
  }
  if (decoder->Init(type, &block) != 0) {
    PS_LOG(kLogError, "[PHONE_SESSION]VideoCodec Init failed; UnInit phone session!");
    {
      std::lock_guard<std::mutex> lock(decoderMu_);
      videoDecoder_.reset();
    }
    RaiseStatus(60703001);
    return -1;
  }
  return 0;
}

int CZRPhoneControl::StartVideoPlay() {
  auto out = Out();
  if (!out || !Video()) {
    PS_LOG(kLogError, "[PHONE_SESSION]VideoParam or OutParam is nullptr");
    return -1;
  }
  int width, height;
  {
    std::lock_guard<std::mutex> lock(videoParamMu_);
    if (!videoParam_) return -1;
    width = videoParam_->width;
    height = videoParam_->height;
  }
  const int type = renderType_.load();
  if (!renderer_) {
    renderer_ = video_play_interface::IVideoPlayInterface::CreateVideoRender(
        static_cast<video_play_interface::ENUM_VIDEO_RENDER_TYPE>(type));
  }
  const int format = (decodeMode_.load() == 1 && type == 0) ? video_play_interface::VIDEO_PLAY_FORMAT_3DSURFACE
                                                            : video_play_interface::VIDEO_PLAY_FORMAT_FFMPEG_YUV420P;
  if (!renderer_ || renderer_->Start(format, window_.load(), width, height) != 0) {
    PS_LOG(kLogError, "[PHONE_SESSION]Video start play failed");
    renderer_.reset();
    RaiseStatus(60704001);
    return -1;
  }
  return 0;
}

bool CZRPhoneControl::CheckVideoSize(const VideoBuff& frame, int* width, int* height, bool* notify) {
  *notify = false;
  if (!frame.keyFrame || frame.width == 0 || frame.height == 0) return false;
  if (frame.width == *width && frame.height == *height) {
    // The pipeline is set up for this size already, but a play answer may have named another
    // since: the record (and the host) follow the stream again, with no new set-up.
    std::lock_guard<std::mutex> lock(videoParamMu_);
    if (videoParam_ && (frame.width != videoParam_->width || frame.height != videoParam_->height)) {
      PS_LOG(kLogInfo, "[PHONE_SESSION]video change size[%d*%d]-->[%d*%d]", videoParam_->width, videoParam_->height,
             frame.width, frame.height);
      videoParam_->width = static_cast<uint16_t>(frame.width);
      videoParam_->height = static_cast<uint16_t>(frame.height);
      *notify = true;
    }
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(videoParamMu_);
    if (!videoParam_) return false;
    if (frame.width != videoParam_->width || frame.height != videoParam_->height) {
      PS_LOG(kLogInfo, "[PHONE_SESSION]video change size[%d*%d]-->[%d*%d]", videoParam_->width, videoParam_->height,
             frame.width, frame.height);
      videoParam_->width = static_cast<uint16_t>(frame.width);
      videoParam_->height = static_cast<uint16_t>(frame.height);
      *notify = true;
    }
  }
  *width = frame.width;
  *height = frame.height;
  return true;
}

void CZRPhoneControl::ReleaseVideoPipeline() {
  std::shared_ptr<ICodecInterface> decoder;
  {
    std::lock_guard<std::mutex> lock(decoderMu_);
    decoder = std::move(videoDecoder_);
  }
  if (decoder) decoder->Uninit();
  if (renderer_) {
    renderer_->Stop();
    renderer_.reset();
  }
}

// ---- "AudioDecode" ----

void CZRPhoneControl::AudioDecodeThread(std::shared_ptr<CZRPhoneControl> self,
                                        std::shared_ptr<std::promise<long>> started,
                                        std::shared_ptr<std::atomic<bool>> stop) {
  base::SetThreadName("AudioDecode");
  base::IMiniJump::PrepareThread();  // a stack overflow here still reaches the crash writer
  auto out = self->Out();
  if (!out || !self->Video()) {
    started->set_value(0);
    return;
  }
  started->set_value(base::GetTid());
  started.reset();
  // A run stopped from inside its own notice may still be finishing: it lets go of the queue,
  // its decoder and output before this one takes them.
  {
    std::unique_lock<std::mutex> lock(self->audioRunMu_);
    self->audioRunCv_.wait(lock, [&] { return !self->audioRunning_ || stop->load(); });
    if (stop->load()) return;
    self->audioRunning_ = true;
  }
  AudioDecodeRun(self, out, *stop);
  {
    std::lock_guard<std::mutex> lock(self->audioRunMu_);
    self->audioRunning_ = false;
  }
  self->audioRunCv_.notify_all();
  // self may be the last reference: the destructor then detaches this thread.
}

void CZRPhoneControl::AudioDecodeRun(const std::shared_ptr<CZRPhoneControl>& self,
                                     const std::shared_ptr<ZROutParam>& out, const std::atomic<bool>& stop) {
  PS_LOG(kLogDebug, "[PHONE_SESSION][%s][%p]AudioDecodeThread Start", self->Tag()->c_str(), self.get());
  auto decoder = self->InitAudioCodec();
  std::shared_ptr<audio_play_interface::IAudioPlayInterface> output;
  if (out->playAudio != 0) output = self->InitAudioPlay();
  std::deque<std::shared_ptr<AudioBuff>> batch;
  while (!stop.load()) {
    std::unique_lock<std::mutex> lock(self->audioQueueMu_);
    if (self->audioQueue_.empty()) self->audioQueueCv_.wait_for(lock, kWaitSlice);
    while (!stop.load() && !self->audioQueue_.empty()) {
      auto f = std::move(self->audioQueue_.front());
      self->audioQueue_.pop_front();
      const uint64_t len = f->data.size();
      self->audioQueueBytes_ = self->audioQueueBytes_ > len ? self->audioQueueBytes_ - len : 0;
      batch.push_back(std::move(f));
      lock.unlock();
      self->DecodeAudioFrames(batch, decoder, output, stop);
      lock.lock();
    }
  }
  if (decoder) {
    decoder->Uninit();
    decoder.reset();
  }
  if (output) {
    output->Stop();
    output.reset();
    std::lock_guard<std::mutex> lock(g_audioOutputsMu);
    --g_audioOutputs;
  }
  {
    std::deque<std::shared_ptr<AudioBuff>> dropped;
    {
      std::lock_guard<std::mutex> lock(self->audioQueueMu_);
      dropped.swap(self->audioQueue_);
      self->audioQueueBytes_ = 0;
    }
  }
  self->audioPool_.ClearBuff();
  PS_LOG(kLogDebug, "[PHONE_SESSION][%s][%p]AudioDecodeThread Stop", self->Tag()->c_str(), self.get());
}

std::shared_ptr<ICodecInterface> CZRPhoneControl::InitAudioCodec() {
  std::shared_ptr<ZrAudioParam> ap;
  {
    std::lock_guard<std::mutex> lock(videoParamMu_);
    ap = audioParam_;
  }
  if (!ap) {
    PS_LOG(kLogError, "[PHONE_SESSION]AudioParam is nullptr");
    return nullptr;
  }
  auto decoder = ICodecInterface::Create(codec_interface::AV_CODEC_TYPE_OPUSDEC);
  codec_interface::CodecParam block;
  std::memset(&block, 0, sizeof(block));
  codec_interface::AudioCodecParam& p = block.audio;
  p.srcSampleRate = p.dstSampleRate = ap->sampleRate;
  p.srcChannels = p.dstChannels = ap->channels;
  p.eSrcSampleFormat = codec_interface::SAMPLE_FMT_NONE;
  p.eDstSampleFormat = codec_interface::SAMPLE_FMT_S16;
  if (decoder->Init(codec_interface::AV_CODEC_TYPE_OPUSDEC, &block) != 0) {
    PS_LOG(kLogError, "[PHONE_SESSION]AudioCodec Init failed");
    RaiseStatus(60705002);
    return nullptr;
  }
  return decoder;
}

std::shared_ptr<audio_play_interface::IAudioPlayInterface> CZRPhoneControl::InitAudioPlay() {
  std::shared_ptr<ZrAudioParam> ap;
  {
    std::lock_guard<std::mutex> lock(videoParamMu_);
    ap = audioParam_;
  }
  auto out = Out();
  if (!ap || !out) {
    PS_LOG(kLogError, "[PHONE_SESSION]AudioParam or OutParam is nullptr");
    return nullptr;
  }
  std::shared_ptr<audio_play_interface::IAudioPlayInterface> output;
  {
    std::lock_guard<std::mutex> lock(g_audioOutputsMu);
    if (g_audioOutputs > 8) {
      PS_LOG(kLogError, "[PHONE_SESSION]AudioRender more than [%d] ", 8);
      return nullptr;
    }
    ++g_audioOutputs;  // held while this one opens
  }
  // audioMaxFrames 0 is the record's default of 16 here as for the input queue: passed on as 0 it
  // would be below the output's lower limit, and the session would play no sound at all.
  const unsigned maxBlocks = out->audioMaxFrames == 0 ? kDefaultAudioMaxFrames : out->audioMaxFrames;
  output = audio_play_interface::IAudioPlayInterface::CreateAudioRender();
  if (!output ||
      output->Init(static_cast<uint8_t>(ap->channels), 1920, ap->sampleRate, 3, maxBlocks, out->audioMinFrames) != 0) {
    PS_LOG(kLogError, "[PHONE_SESSION]AudioPlay Init failed");
    {
      std::lock_guard<std::mutex> lock(g_audioOutputsMu);
      --g_audioOutputs;
    }
    RaiseStatus(60706001);
    return nullptr;
  }
  output->Play();
  return output;
}

}  // namespace phone_session
