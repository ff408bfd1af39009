#pragma once
// The SDL2 audio output behind IAudioPlayInterface: a bounded block queue between the decoder's
// thread and SDL's audio callback, with recycled blocks.

#include "audio_render/audio_play_interface.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace audio_play_interface {

// One queued block: the decoder's PCM buffers in order, how many of their bytes (counted across the
// buffers) have gone to the device, and when it was queued (base::GetClockTimeMs).
struct PcmBufInfo {
  std::vector<std::vector<uint8_t>> buffers;
  int playedBytes = 0;
  int64_t pushTime = 0;
};

// One PCM buffer handed in by the caller; PushData builds its block from a list of these.
struct PcmSpan {
  const uint8_t* data;
  int size;
};

// The decoder's output has at most this many PCM buffers.
constexpr int kMaxPcmSpans = 20;
// Reads the PCM buffers of a decoder output into spans (at most kMaxPcmSpans); returns their number.
int ReadDecoderOutput(const codec_interface::CAudioDecodeOutParam& pcm, PcmSpan* spans);

class CSDLAudioPlay : public IAudioPlayInterface {
public:
  CSDLAudioPlay();
  ~CSDLAudioPlay() override;

  int Init(uint8_t channels, uint16_t samples, int sampleRate, int sampleFormat, unsigned maxBlocks,
           unsigned minBlocks) override;
  int PushData(const codec_interface::CAudioDecodeOutParam* pcm) override;
  void Play() override;
  void Pause() override;
  void Stop() override;

  // Queues one block made of these buffers (PushData's work once the decoder's output is read).
  int PushSpans(const PcmSpan* spans, int count);

  // SDL's audio callback: fills len bytes of stream from the queue (silence where it has nothing).
  static void AudioCallback(void* self, uint8_t* stream, int len);
  void FillOutput(uint8_t* stream, int len);

  // Read-outs for tests; each takes the queue lock.
  int QueueLength();
  int DropInterval();
  int PlayedSinceDrop();
  bool Waiting();
  int PoolLength();
  int64_t WaitTimeMs() const { return waitTimeMs_; }
  int State() const { return state_.load(); }

private:
  std::shared_ptr<PcmBufInfo> TakeFromPool();
  void ToPool(std::shared_ptr<PcmBufInfo> block); // caller holds queueMutex_ (lock order: queue, pool)

  std::mutex queueMutex_;
  std::list<std::shared_ptr<PcmBufInfo>> queue_; // guarded by queueMutex_, oldest first
  int maxBlocks_ = 0;
  int minBlocks_ = 0;
  int dropInterval_ = 0;   // guarded by queueMutex_
  int playedSinceDrop_ = 0; // guarded by queueMutex_
  int64_t waitTimeMs_ = 0;
  bool waiting_ = true; // guarded by queueMutex_
  uint8_t silence_ = 0; // byte pattern of silence for the opened sample format
  bool silenceU16_ = false; // unsigned 16-bit silence is 0x8000 per sample, not one byte value
  std::atomic<uint32_t> device_{0};
  std::atomic<int> state_{0}; // 0 idle, 1 initialising, 2 running, 3 stopping

  std::mutex poolMutex_;
  std::list<std::shared_ptr<PcmBufInfo>> pool_; // guarded by poolMutex_
};

} // namespace audio_play_interface
