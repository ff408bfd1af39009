/*
 * Plays PCM blocks through an SDL audio device, with one lock-guarded queue between the pushing
 * thread and SDL's callback. Init opens the device paused and Play starts the callback. PushData
 * copies each decoder output into a block, and FillOutput copies blocks out, then hands them to a
 * pool from which later pushes draw. state_ gates the calls: pushing, Play, Pause and Stop act
 * only in state 2, and Init only in state 0. When the queue grows past maxBlocks_, FillOutput
 * drops blocks at intervals to bring the delay down.
 */
#include "sdl_audio_play.h"

#include "base/base_log_interface.h"
#include "base/process_util.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace audio_play_interface {

namespace {

// The arguments go on to a printf-style variadic call, so each must match its conversion in
// format.
template <typename... Args>
void Log(int level, const char* format, Args... args) {
  long tid = base::GetTid();
  base::IBaseLogInterface::GetLogInstance(nullptr)->Log(&level, &tid, format, args...);
}

struct SampleFormat {
  SDL_AudioFormat sdl;
  int bytes;
};

// A code not listed is taken as signed 16-bit little-endian, so Init never refuses a format here.
SampleFormat FormatOf(int code) {
  switch (code) {
  case AUDIO_SAMPLE_U8: return {AUDIO_U8, 1};
  case AUDIO_SAMPLE_S8: return {AUDIO_S8, 1};
  case AUDIO_SAMPLE_U16LSB: return {AUDIO_U16LSB, 2};
  case AUDIO_SAMPLE_S32LSB: return {AUDIO_S32LSB, 4};
  case AUDIO_SAMPLE_F32LSB: return {AUDIO_F32LSB, 4};
  default: return {AUDIO_S16LSB, 2};
  }
}

// SDL's timer and audio subsystems, once per process. Whatever SDL_Init answers, opening the device
// tells whether audio works.
void InitSdlAudio() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Held over both the check and SDL_Init, so no other holder of this lock can start a library
    // between them.
    std::lock_guard<std::mutex> start(base::MediaLibraryStartLock());
    // Both bits must be set: with only the timer running the masked value differs and SDL_Init
    // still runs.
    if (SDL_WasInit(SDL_INIT_TIMER | SDL_INIT_AUDIO) == (SDL_INIT_TIMER | SDL_INIT_AUDIO)) return;
    Log(base::LOG_LEVEL_DEBUG, "[AUDIORENDER]SDL_Init");
    SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO);
  });
}

} // namespace

IAudioPlayInterface::IAudioPlayInterface() = default;
IAudioPlayInterface::IAudioPlayInterface(const IAudioPlayInterface&) = default;
IAudioPlayInterface& IAudioPlayInterface::operator=(const IAudioPlayInterface&) = default;
IAudioPlayInterface::~IAudioPlayInterface() = default;

std::shared_ptr<IAudioPlayInterface> IAudioPlayInterface::CreateAudioRender() {
  return std::make_shared<CSDLAudioPlay>();
}

CSDLAudioPlay::CSDLAudioPlay() = default;

// Stop closes the device, which holds a raw pointer to this object. It returns early unless the
// state is 2, so both lists are cleared here as well.
CSDLAudioPlay::~CSDLAudioPlay() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
  }
  std::lock_guard<std::mutex> lock(poolMutex_);
  pool_.clear();
}

int CSDLAudioPlay::Init(uint8_t channels, uint16_t samples, int sampleRate, int sampleFormat, unsigned maxBlocks,
                        unsigned minBlocks) {
  int expected = 0;
  // Only one caller can move 0 to 1; a second Init gets -1 and leaves the running device
  // untouched.
  if (!state_.compare_exchange_strong(expected, 1)) return -1;
  InitSdlAudio();

  // Going back to state 0 lets the caller try Init again with other arguments.
  auto fail = [this] {
    Log(base::LOG_LEVEL_ERROR, "[AUDIORENDER]audio player init failed");
    state_.store(0);
    return -1;
  };
  // samples 0 would divide by zero in the wait time below.
  if (maxBlocks < minBlocks || samples == 0) return fail();

  const SampleFormat format = FormatOf(sampleFormat);
  SDL_AudioSpec spec;
  SDL_memset(&spec, 0, sizeof(spec));
  spec.freq = sampleRate;
  spec.format = format.sdl;
  spec.channels = channels;
  spec.silence = 0;
  spec.samples = samples;
  spec.size = static_cast<Uint32>(channels) * samples * format.bytes;
  spec.callback = &CSDLAudioPlay::AudioCallback;
  spec.userdata = this;

  // The device may differ from the stream; SDL converts. It opens paused.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
  if (id == 0) {
    Log(base::LOG_LEVEL_ERROR, "[AUDIORENDER]can't open audio:%s", SDL_GetError());
    return fail();
  }

  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    maxBlocks_ = static_cast<int>(maxBlocks);
    minBlocks_ = static_cast<int>(minBlocks);
    waitTimeMs_ = static_cast<int64_t>(sampleRate / samples) * static_cast<int64_t>(minBlocks);
    // Stop leaves these values as they were, so a restart must clear the drop state of the
    // previous run.
    dropInterval_ = 0;
    playedSinceDrop_ = 0;
    waiting_ = true;
    // Silence of unsigned formats is the middle of their range, not zero.
    silence_ = format.sdl == AUDIO_U8 ? 0x80 : 0;
    silenceU16_ = format.sdl == AUDIO_U16LSB;
  }
  // Stored before state 2, so a Play or Stop that sees state 2 also finds the device.
  device_.store(id);
  Log(base::LOG_LEVEL_INFO, "[AUDIORENDER]audio player init succ");
  state_.store(2);
  return 0;
}

int CSDLAudioPlay::PushData(const codec_interface::CAudioDecodeOutParam* pcm) {
  if (state_.load() != 2 || pcm == nullptr) return -1;
  PcmSpan spans[kMaxPcmSpans];
  int count = ReadDecoderOutput(*pcm, spans);
  return PushSpans(spans, count);
}

int CSDLAudioPlay::PushSpans(const PcmSpan* spans, int count) {
  if (state_.load() != 2) return -1;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Refuses once the queue holds 2 x maxBlocks_ - 1 blocks: with 4, the push that finds 7 queued
    // fails. The lock is released before the append, so the limit is exact for one pushing thread.
    if (static_cast<int>(queue_.size()) - maxBlocks_ >= maxBlocks_ - 1) {
      Log(base::LOG_LEVEL_ERROR, "[AUDIORENDER]audio buf is full");
      return -1;
    }
  }

  // Built outside the queue lock: the callback holds that lock while it copies.
  std::shared_ptr<PcmBufInfo> block = TakeFromPool();
  // A recycled block may have had more buffers; resizing cuts it to this push's count.
  block->buffers.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // A null pointer or a size of zero or less becomes an empty buffer, which adds no bytes.
    const int size = spans[i].data != nullptr && spans[i].size > 0 ? spans[i].size : 0;
    auto& buffer = block->buffers[static_cast<size_t>(i)];
    buffer.resize(static_cast<size_t>(size));
    if (size > 0) SDL_memcpy(buffer.data(), spans[i].data, static_cast<size_t>(size));
  }
  // A recycled block still carries the progress of its last playing.
  block->playedBytes = 0;
  block->pushTime = base::GetClockTimeMs();

  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.push_back(std::move(block));
  // Set only on reaching this length: with maxBlocks_ 4, the fifth block gives interval 2. With 1
  // the result is 0, so nothing is dropped.
  if (static_cast<int>(queue_.size()) == maxBlocks_ + 1) dropInterval_ = maxBlocks_ / 2;
  return 0;
}

std::shared_ptr<PcmBufInfo> CSDLAudioPlay::TakeFromPool() {
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (!pool_.empty()) {
      auto block = std::move(pool_.front());
      pool_.pop_front();
      return block;
    }
  }
  return std::make_shared<PcmBufInfo>();
}

void CSDLAudioPlay::ToPool(std::shared_ptr<PcmBufInfo> block) {
  std::lock_guard<std::mutex> lock(poolMutex_);
  pool_.push_back(std::move(block));
}

void CSDLAudioPlay::AudioCallback(void* self, uint8_t* stream, int len) {
  static_cast<CSDLAudioPlay*>(self)->FillOutput(stream, len);
}

void CSDLAudioPlay::FillOutput(uint8_t* stream, int len) {
  if (len <= 0) return;
  // Silence goes in first, so every early return and any unfilled tail is already valid output.
  // The silence fields need no lock: Init sets them before Play can start the callback.
  SDL_memset(stream, silence_, static_cast<size_t>(len));
  if (silenceU16_)
    for (int i = 1; i < len; i += 2) stream[i] = 0x80;

  std::lock_guard<std::mutex> lock(queueMutex_);
  if (queue_.empty()) {
    waiting_ = true;
    return;
  }
  if (waiting_) {
    // Waiting goes on only while blocks are too few and the oldest is also too young, so a short
    // stream still gets played.
    if (static_cast<int>(queue_.size()) < minBlocks_ &&
        base::GetClockTimeMs() - queue_.front()->pushTime < waitTimeMs_)
      return;
    waiting_ = false;
  }

  // One unplayed block goes every dropInterval_ played ones while the queue is longer than maxBlocks_.
  // The counter is compared with >=: one callback may finish several short blocks and step past it.
  if (dropInterval_ > 0 && playedSinceDrop_ >= dropInterval_) {
    // The front block goes even if partly played, and its remaining bytes are never heard.
    ToPool(std::move(queue_.front()));
    queue_.pop_front();
    playedSinceDrop_ = 0;
    const int n = static_cast<int>(queue_.size());
    // The larger the excess, the shorter the interval: with maxBlocks_ 8, 9 blocks left give 8 / 2
    // = 4 and 12 give 8 / 5 = 1. The divisor is at least 2.
    dropInterval_ = n > maxBlocks_ ? maxBlocks_ / (n - maxBlocks_ + 1) : 0;
  }

  int written = 0;
  while (written < len && !queue_.empty()) {
    PcmBufInfo& block = *queue_.front();
    int skip = block.playedBytes; // counted across the block's buffers in order
    int total = 0;
    // Runs over all buffers even when the output is full, because total must be the whole block's
    // size. With buffers of 30 and 70 bytes and playedBytes 40, the first is skipped and copying
    // resumes 10 bytes into the second.
    for (const auto& buffer : block.buffers) {
      const int size = static_cast<int>(buffer.size());
      total += size;
      if (skip >= size) {
        skip -= size;
        continue;
      }
      if (written < len) {
        const int n = std::min(size - skip, len - written);
        SDL_memcpy(stream + written, buffer.data() + skip, static_cast<size_t>(n));
        written += n;
        block.playedBytes += n;
      }
      skip = 0;
    }
    if (block.playedBytes < total) break; // the output is full
    ToPool(std::move(queue_.front()));
    queue_.pop_front();
    if (dropInterval_ > 0) ++playedSinceDrop_;
  }
}

void CSDLAudioPlay::Play() {
  const uint32_t id = device_.load();
  if (state_.load() == 2 && id != 0) SDL_PauseAudioDevice(id, 0);
}

// The queue is kept, so pushes still succeed until it is full.
void CSDLAudioPlay::Pause() {
  const uint32_t id = device_.load();
  if (state_.load() == 2 && id != 0) SDL_PauseAudioDevice(id, 1);
}

void CSDLAudioPlay::Stop() {
  int expected = 2;
  // State 3 turns away pushes and a new Init while the device is being closed.
  if (!state_.compare_exchange_strong(expected, 3)) return;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Emptied before the pool, since the callback moves blocks from the queue into the pool.
    queue_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    pool_.clear();
  }
  // Waits for a running callback to return.
  const uint32_t id = device_.exchange(0);
  // Called with no lock held: the callback it waits for may itself need queueMutex_.
  if (id != 0) SDL_CloseAudioDevice(id);
  Log(base::LOG_LEVEL_INFO, "[AUDIORENDER]audio stop play");
  state_.store(0);
}

int CSDLAudioPlay::QueueLength() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return static_cast<int>(queue_.size());
}

// 0 means that no dropping is under way.
int CSDLAudioPlay::DropInterval() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return dropInterval_;
}

int CSDLAudioPlay::PlayedSinceDrop() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return playedSinceDrop_;
}

bool CSDLAudioPlay::Waiting() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return waiting_;
}

// Counts idle blocks only; queued ones are not in the pool.
int CSDLAudioPlay::PoolLength() {
  std::lock_guard<std::mutex> lock(poolMutex_);
  return static_cast<int>(pool_.size());
}

} // namespace audio_play_interface
