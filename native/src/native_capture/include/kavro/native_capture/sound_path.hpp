#pragma once
// The share's sound: a capture thread that opens the audio engine's loopback stream, reports
// readiness once and moves chunks into a bounded channel without waiting; a forwarding task that
// converts them to 16-bit frames for the room's audio source.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kavro/framework/result.hpp"
#include "kavro/native_capture/channels.hpp"
#include "kavro/native_capture/media_clock.hpp"
#include "kavro/native_capture/room_client.hpp"
#include "wavecord/audio_chunk.hpp"
#include "wavecord/config.hpp"
#include "wavecord/stream.hpp"

namespace kavro::native_capture {

inline constexpr std::size_t kAudioChannelCapacity = 50;
inline constexpr std::uint32_t kShareAudioRate = 48000;
inline constexpr std::uint32_t kShareAudioChannels = 2;

using ChunkSender = BoundedSender<wavecord::AudioChunk>;
using ChunkReceiver = BoundedReceiver<wavecord::AudioChunk>;
// Success, or the failure's text.
using ReadinessSender = OneShotSender<Result<void>>;
using ReadinessReceiver = OneShotReceiver<Result<void>>;

// What the capture thread asks of the audio engine: the system's sound without this program's
// own (no process), or the sound of one process and its children; 48 kHz stereo either way.
wavecord::CaptureStreamConfig share_audio_stream_config(std::optional<std::uint32_t> process);

struct AudioCaptureArgs {
  std::optional<std::uint32_t> process;  // none: the system's sound without this program
  std::shared_ptr<std::atomic<bool>> stop;
  ChunkSender chunks;
  ReadinessSender ready;
  wavecord::StreamDeps stream_deps;  // tests give their own platform
  MediaClock* clock = nullptr;       // null: the steady clock
};

// Sends exactly one readiness report, then moves chunks until the stop flag is set or the
// channel's receiver is gone. Releases the sending end on its way out, closing the channel.
void audio_capture_thread(AudioCaptureArgs args);

struct AudioForwardArgs {
  ChunkReceiver chunks;
  std::shared_ptr<AudioSource> source;
  MediaClock* clock = nullptr;  // null: the steady clock
};

// One sample as the room's 16-bit audio wants it: clamped to -1..1, times 32767, truncated;
// NaN gives 0.
std::int16_t share_sample_to_i16(float sample);

// Ends when the channel is closed and empty, or when the channel is closed through its closer
// (the abort).
void audio_forward_task(AudioForwardArgs args);

}  // namespace kavro::native_capture
