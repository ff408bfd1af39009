// The media input queues fed by the data layer, the per-frame decode steps of the "Decode" and
// "AudioDecode" threads, picture and sound output, and the play-quality counters.
#include <audio_render/audio_play_interface.h>

#include <chrono>
#include <cstring>

#include "phone_control.h"
#include "session_tables.h"

namespace phone_session {

// The queue limit is stored on each call, but the error threshold is rewritten only when the
// effective rate changes. For example, fps 0 counts as 30 and gives a limit of 30 frames and a
// threshold of 15, while fps 120 gives a limit capped at 60 and a threshold of 60.
void CZRPhoneControl::UpdateFps(int fps) {
  frameLimit_.store(FrameLimitForFps(fps));
  const int f = EffectiveFps(fps);
  if (lastFps_.exchange(f) != f) errorThreshold_.store(ErrorThresholdForFps(fps));
}

// The buffer's own keyFrame flag picks the pool, so the flag must stay as OnVideoNotic set it
// until the buffer comes back here. Otherwise a buffer taken from one pool ends up in the other.
void CZRPhoneControl::PutVideoBuff(std::shared_ptr<VideoBuff> b) {
  if (!b) return;
  if (b->keyFrame) {
    keyPool_.PutBuff(std::move(b));
  } else {
    deltaPool_.PutBuff(std::move(b));
  }
}

void CZRPhoneControl::ClearVideoQueue() {
  // Declared outside the locked block so that the swapped-out buffers are let go after the lock is
  // released. They are dropped here, not returned to the pools.
  std::deque<std::shared_ptr<VideoBuff>> dropped;
  {
    std::lock_guard<std::mutex> lock(videoQueueMu_);
    dropped.swap(videoQueue_);
    videoQueueBytes_ = 0;
    // The frames that later delta frames build on are gone, so OnVideoNotic refuses deltas until
    // the next key frame.
    waitKeyFrame_ = true;
  }
}

// The frame is copied into a pooled buffer with no lock held, and the queue lock is taken only for
// the short checks before and after. A buffer that does not get queued goes back to its pool.
void CZRPhoneControl::OnVideoNotic(int64_t, int64_t, const char* data, int32_t length, bool keyFrame, int32_t width,
                                   int32_t height) {
  if (!videoOn_.load()) return;
  if (data == nullptr || length <= 0 || static_cast<size_t>(length) > kMaxVideoFrameBytes) {
    PS_LOG(kLogWarn, "[PHONE_SESSION][%s]discard invalid video frame, data[%p] len[%d]", Tag()->c_str(),
           static_cast<const void*>(data), length);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(videoQueueMu_);
    // An early way out that saves the copy. The same test is repeated under the second lock,
    // because ClearVideoQueue may run while the frame is being copied.
    if (waitKeyFrame_ && !keyFrame) return;
  }
  const size_t len = static_cast<size_t>(length);
  std::shared_ptr<VideoBuff> b = keyFrame ? keyPool_.GetBuff(len) : deltaPool_.GetBuff(len);
  b->keyFrame = keyFrame;
  b->width = width;
  b->height = height;
  b->data.assign(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + len);
  const uint32_t limit = frameLimit_.load();
  std::deque<std::shared_ptr<VideoBuff>> overflow;
  bool queued = false;
  bool askKeyFrame = false;
  {
    std::lock_guard<std::mutex> lock(videoQueueMu_);
    if (!(waitKeyFrame_ && !keyFrame)) {
      bool add = true;
      if (videoQueue_.size() >= limit || videoQueueBytes_ > kMaxVideoQueueBytes - len) {
        overflow.swap(videoQueue_);
        videoQueueBytes_ = 0;
        if (!keyFrame) {
          waitKeyFrame_ = true;
          add = false;
          askKeyFrame = true;
        }
      }
      if (add) {
        waitKeyFrame_ = false;
        videoQueue_.push_back(b);
        videoQueueBytes_ += len;
        queued = true;
      }
    }
  }
  for (auto& f : overflow) PutVideoBuff(std::move(f));
  if (!queued) PutVideoBuff(std::move(b));
  if (askKeyFrame) {
    PS_LOG(kLogWarn, "[PHONE_SESSION][%s]video input queue exceeds %u frames or %zu bytes, request I frame", Tag()->c_str(),
           limit, kMaxVideoQueueBytes);
    if (auto d = Data()) d->SendIFrameReq();
  }
  if (queued) videoQueueCv_.notify_one();
}

// Unlike video, sound frames are dropped one by one from the old end, and the new frame is always
// queued. With a limit of 20 and 20 frames waiting, the oldest goes and the queue stays at 20.
void CZRPhoneControl::OnAudioNotic(const char* data, int32_t length) {
  if (data == nullptr || length <= 0 || static_cast<size_t>(length) > kMaxAudioFrameBytes) {
    PS_LOG(kLogWarn, "[PHONE_SESSION][%s]discard invalid audio frame, data[%p] len[%d]", Tag()->c_str(),
           static_cast<const void*>(data), length);
    return;
  }
  auto out = Out();
  if (!out || audioMuted_.load()) return;
  const size_t len = static_cast<size_t>(length);
  auto b = audioPool_.GetBuff(len);
  b->data.assign(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + len);
  const uint32_t limit = AudioQueueLimit(out->audioMaxFrames);
  std::deque<std::shared_ptr<AudioBuff>> dropped;
  {
    std::lock_guard<std::mutex> lock(audioQueueMu_);
    while (!audioQueue_.empty() &&
           (audioQueue_.size() >= limit || audioQueueBytes_ > kMaxAudioQueueBytes - len)) {
      const uint64_t n = audioQueue_.front()->data.size();
      dropped.push_back(std::move(audioQueue_.front()));
      audioQueue_.pop_front();
      // The byte total stops at zero instead of wrapping; a wrapped total would look like a full
      // queue and empty it on each later frame.
      audioQueueBytes_ = audioQueueBytes_ > n ? audioQueueBytes_ - n : 0;
    }
    audioQueue_.push_back(std::move(b));
    audioQueueBytes_ += len;
    if (!dropped.empty()) {
      PS_LOG(kLogWarn, "[PHONE_SESSION][%s]audio input queue exceeds %u frames or %zu bytes, dropped %zu frame",
             Tag()->c_str(), limit, kMaxAudioQueueBytes, dropped.size());
    }
  }
  for (auto& f : dropped) audioPool_.PutBuff(std::move(f));
  audioQueueCv_.notify_all();
}

void CZRPhoneControl::ResetDecodeErrors() {
  errorCount_.store(0);
  errorStart_.store(0);
}

void CZRPhoneControl::ApplyDecodeErrorRule(int count, bool decodeError) {
  if (count > 0 && videoOn_.load() && decodeError) {
    const int threshold = std::max(errorThreshold_.load(), 2);
    // The run's second is measured on the steady clock: a wall clock set back while pictures are
    // corrupted would hold the request back until it caught up, one set forward would send it early.
    const int64_t now = SteadyMs();
    const int n = errorCount_.fetch_add(1) + 1;
    if (n == 1) errorStart_.store(now);
    const int64_t start = errorStart_.load();
    if (n >= threshold && now - start >= 1000) {
      ResetDecodeErrors();
      PS_LOG(kLogInfo, "[PHONE_SESSION][%s]decode error frames reach %d/%d within %lldms, request I frame", Tag()->c_str(), n,
             threshold, static_cast<long long>(now - start));
      if (auto d = Data()) d->SendIFrameReq();
    }
    return;
  }
  ResetDecodeErrors();
}

// Takes over the whole batch: it is empty on return, and each frame goes back to its pool whether
// it was decoded, failed or was left over when decodeStop_ was raised.
void CZRPhoneControl::DecodeVideoFrames(std::deque<std::shared_ptr<VideoBuff>>& batch, base::PageBuffer& outBuffer) {
  auto out = Out();
  if (!out || batch.empty()) {
    for (auto& f : batch) PutVideoBuff(std::move(f));
    batch.clear();
    return;
  }
  while (!batch.empty() && !decodeStop_.load()) {
    std::shared_ptr<VideoBuff> frame = std::move(batch.front());
    batch.pop_front();
    std::shared_ptr<codec_interface::ICodecInterface> decoder;
    {
      // The decoder is fetched anew for each frame, so a replaced one takes effect at the next
      // frame. The copied pointer keeps it alive while Decode runs without the lock.
      std::lock_guard<std::mutex> lock(decoderMu_);
      decoder = videoDecoder_;
    }
    auto renderer = renderer_;
    if (decoder) {
      auto layer = Data();
      // Read once before decoding so that the start and end marks of one frame belong together. A
      // failed decode leaves firstPicture_ raised, and the next frame is then marked again.
      const bool timing = firstPicture_.load();
      const bool sampling = sampling_.load();
      if (timing && layer) layer->MarkTimePoint("startDecode", NowMs());
      codec_interface::CVideoDecodeOutParam result(0);
      const int64_t t0 = SteadyNs();
      const int r = decoder->Decode(frame->data.data(), static_cast<int>(frame->data.size()), &result);
      if (sampling && r >= 0 && result.count > 0) {
        // Average milliseconds per picture: a decode of 12 ms that yields 2 pictures is stored as
        // 6. The count test above also keeps the division from zero.
        decodeTime_.store(static_cast<double>(SteadyNs() - t0) / 1e6 / result.count);
      }
      if (timing && layer) layer->MarkTimePoint("endDecode", NowMs());
      if (r < 0) {
        if (r == -2) {
          PS_LOG(kLogInfo, "[PHONE_SESSION][%s]Decode failed, request I frame", Tag()->c_str());
          if (layer) layer->SendIFrameReq();
        }
      } else {
        if (sampling && result.count > 0) decodedPictures_.fetch_add(result.count);
        if (out->showInWindow != 0) {
          if (renderer) {
            for (int i = 0; i < result.count; ++i) {
              video_play_interface::RECT rect;
              int rotation = 0;
              {
                // Copied for each picture, so a StartShow call that moves the picture takes effect
                // within a batch, and Render runs without the lock. Rotation is passed on only for
                // render type 0, because StartShow has the decoder's filter turn the picture for
                // type 1.
                std::lock_guard<std::mutex> lock(displayMu_);
                rect.left = videoRect_.left;
                rect.top = videoRect_.top;
                rect.right = videoRect_.right;
                rect.bottom = videoRect_.bottom;
                if (renderType_.load() == 0) rotation = displayRotation_;
              }
              const int64_t r0 = SteadyNs();
              const int rr = renderer->Render(result.outData[i].data, result.outData[i].linesize, 4, result.width,
                                              result.height, &rect, rotation);
              if (sampling) {
                outTime_.store(static_cast<double>(SteadyNs() - r0) / 1e6);
                if (rr == 0) CountRenderedFrame();
              }
            }
          }
        } else if (auto notice = Notice()) {
          codec_interface::PixelFormat packed = codec_interface::PIX_FMT_NONE;
          const int size = codec_interface::ICodecInterface::ImageGetBufferSize(
              static_cast<codec_interface::PixelFormat>(out->outPixelFormat), packed, result.width, result.height);
          for (int i = 0; size > 0 && i < result.count; ++i) {
            // A picture the decoder left packed in the host's format is handed over as it is
            // (valid until the next decode, which is after the notice returns); any other is
            // copied out packed first.
            const auto& plane = result.outData[i];
            // The last condition rules out padded rows. For a 1280x720 picture of 4 bytes per
            // pixel the size is 3,686,400, which a row of 5120 bytes matches; a row of 5376 bytes
            // does not, and the picture is copied.
            const bool whole = result.pixelFormat == static_cast<codec_interface::PixelFormat>(out->outPixelFormat) &&
                               plane.data[0] != nullptr && plane.data[1] == nullptr &&
                               static_cast<int64_t>(plane.linesize[0]) * result.height == size;
            const uint8_t* picture = plane.data[0];
            if (whole) {
              outBuffer.Release();
            } else {
              // On mapped pages, kept while the pictures keep their size: a buffer that grew for
              // bigger pictures (the first ones come at the stream's size, before the host's
              // output size applies) is given back whole once pictures need less than two
              // thirds of it.
              if (!outBuffer.Resize(static_cast<size_t>(size))) {
                PS_LOG(kLogError, "[PHONE_SESSION]picture buffer of %d bytes failed", size);
                // The pictures of one decode share one size, so the rest are given up as well,
                // while a failed copy below skips just its own picture.
                break;
              }
              const int n = codec_interface::ICodecInterface::ImageCopyToBuffer(outBuffer.data(), size, result, i);
              if (n != size) {
                PS_LOG(kLogError, "[PHONE_SESSION]ImageCopyToBuffer get[%d]; bufsize[%d]", n, size);
                continue;
              }
              picture = outBuffer.data();
            }
            const int64_t o0 = SteadyNs();
            // The time taken here is how long the host's callback runs, so a slow host shows up in
            // outTime_ and also holds back the next decode.
            notice->OnVideoFrameNotic(result.width, result.height, picture, size);
            if (sampling) {
              outTime_.store(static_cast<double>(SteadyNs() - o0) / 1e6);
              CountRenderedFrame();
            }
          }
        }
        ApplyDecodeErrorRule(result.count, result.decodeError != 0);
        if (timing) {
          if (layer) {
            layer->MarkTimePoint("endPlay", NowMs());
            layer->ReportStatus(1, 2, 0, "", "");
          }
          firstPicture_.store(false);
        }
      }
    }
    PutVideoBuff(std::move(frame));
  }
  for (auto& f : batch) PutVideoBuff(std::move(f));
  batch.clear();
}

// Works like DecodeVideoFrames, but the caller supplies the decoder, the output and the stop flag.
// The flag is checked between frames, and frames left over are recycled undecoded.
void CZRPhoneControl::DecodeAudioFrames(std::deque<std::shared_ptr<AudioBuff>>& batch,
                                        const std::shared_ptr<codec_interface::ICodecInterface>& decoder,
                                        const std::shared_ptr<audio_play_interface::IAudioPlayInterface>& output,
                                        const std::atomic<bool>& stop) {
  auto out = Out();
  if (!out || batch.empty()) {
    for (auto& f : batch) audioPool_.PutBuff(std::move(f));
    batch.clear();
    return;
  }
  while (!batch.empty() && !stop.load()) {
    std::shared_ptr<AudioBuff> frame = std::move(batch.front());
    batch.pop_front();
    std::shared_ptr<ZrAudioParam> ap;
    {
      std::lock_guard<std::mutex> lock(videoParamMu_);
      ap = audioParam_;
    }
    if (decoder) {
      codec_interface::CAudioDecodeOutParam pcm(0);
      const int r = decoder->Decode(frame->data.data(), static_cast<int>(frame->data.size()), &pcm);
      if (r >= 0) {
        if (out->playAudio != 0) {
          if (output) output->PushData(&pcm);
        } else if (auto notice = Notice()) {
          // The host needs the rate and channel count with each block, so without audio parameters
          // the sound is not handed over. The playing branch above does not depend on them.
          if (ap) {
            for (int i = 0; i < pcm.count; ++i) {
              notice->OnAudioFrameNotic(1, ap->sampleRate, ap->channels, pcm.outData[i].data, pcm.outData[i].size);
            }
          }
        }
      }
    }
    audioPool_.PutBuff(std::move(frame));
  }
  for (auto& f : batch) audioPool_.PutBuff(std::move(f));
  batch.clear();
}

void CZRPhoneControl::ResetPlayQosData() {
  outRate_.store(0.0);
  decodeTime_.store(0.0);
  outTime_.store(0.0);
  windowCount_.store(0);
  // The window starts now, so that idle time before the reset does not pull down the first rate.
  windowStart_.store(SteadyMs());
  decodedPictures_.store(0);
  picturesOut_.store(0);
}

// The rate is refreshed with each picture and its window restarts after a second. If the 31st
// picture comes 1020 ms after the start, the rate becomes 31 * 1000 / 1020, about 30.4, and
// counting begins again from zero. A picture in the same millisecond as the start is counted but
// leaves the rate alone, which avoids dividing by zero.
void CZRPhoneControl::CountRenderedFrame() {
  picturesOut_.fetch_add(1);
  // The rate window on the steady clock: a wall clock set back would freeze the rate (and the
  // window) until it caught up.
  const int64_t now = SteadyMs();
  int64_t start = windowStart_.load();
  if (start <= 0) {
    // A start of zero or less means no window is open yet. If another thread opens one first, the
    // exchange fails and its start is read back below.
    windowStart_.compare_exchange_strong(start, now);
    start = windowStart_.load();
  }
  const uint32_t m = windowCount_.fetch_add(1) + 1;
  if (now - start > 0) {
    outRate_.store(m * 1000.0 / static_cast<double>(now - start));
    if (now - start >= 1000) {
      windowCount_.store(0);
      windowStart_.store(now);
    }
  }
}

}  // namespace phone_session
