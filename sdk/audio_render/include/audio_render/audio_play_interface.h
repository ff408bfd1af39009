#pragma once
// Audio output: plays decoded PCM on the default playback device through SDL2.
//
// One renderer plays one stream. Between the decoder, which hands over blocks in bursts, and SDL's
// audio thread, which asks for a fixed number of bytes at a steady pace, the renderer keeps a bounded
// queue of blocks: it outputs silence until minBlocks blocks have gathered (or the oldest has waited
// long enough), and once the queue grows past maxBlocks it drops one unplayed block every few played
// ones, so the delay of the sound stays bounded. A full queue (2 x maxBlocks - 1 blocks) refuses new
// blocks.
//
// Threads: Init, PushData, Play, Pause and Stop are called from one thread of the host (the session's
// audio decode thread); SDL runs the output on its own audio thread. No operation throws.
//
// The device driver is SDL's choice (SDL_AUDIODRIVER picks one, for example "dummy" or "disk" on a
// machine without sound hardware).

#include <audio_render/audio_render_export.h>

#include <cstdint>
#include <memory>

namespace codec_interface {
class CAudioDecodeOutParam;
}

namespace audio_play_interface {

// Sample-format codes taken by Init.
enum emAudioSampleFormat : int {
  AUDIO_SAMPLE_U8 = 0,
  AUDIO_SAMPLE_S8 = 1,
  AUDIO_SAMPLE_U16LSB = 2,
  AUDIO_SAMPLE_S16LSB = 3, // any unknown code plays as this one
  AUDIO_SAMPLE_S32LSB = 4,
  AUDIO_SAMPLE_F32LSB = 5,
};

class AUDIO_RENDER_EXPORT IAudioPlayInterface {
public:
  IAudioPlayInterface();
  IAudioPlayInterface(const IAudioPlayInterface&);
  IAudioPlayInterface& operator=(const IAudioPlayInterface&);
  // Stops playback (as Stop) and frees the queued blocks.
  virtual ~IAudioPlayInterface();

  // A new renderer, idle. Never empty.
  static std::shared_ptr<IAudioPlayInterface> CreateAudioRender();

  // Opens the default playback device, paused. samples: sample frames SDL asks for in one callback;
  // sampleFormat: an emAudioSampleFormat code; maxBlocks/minBlocks: the queue's target length and the
  // number of blocks gathered before playing starts. 0, or -1 when not idle, when maxBlocks < minBlocks,
  // when samples is 0, or when the device cannot be opened (the renderer stays idle).
  virtual int Init(uint8_t channels, uint16_t samples, int sampleRate, int sampleFormat, unsigned maxBlocks,
                   unsigned minBlocks) = 0;
  // Queues a copy of the decoder's PCM buffers (read during the call only). 0 when queued; -1 when not
  // running, for a null pcm, or when the queue is full (the block is lost, nothing queued is touched).
  virtual int PushData(const codec_interface::CAudioDecodeOutParam* pcm) = 0;
  // Unpauses the device; nothing unless running.
  virtual void Play() = 0;
  // Pauses the device; nothing unless running.
  virtual void Pause() = 0;
  // Closes the device and drops everything queued; the renderer is idle again and Init may be called.
  virtual void Stop() = 0;
};

} // namespace audio_play_interface
