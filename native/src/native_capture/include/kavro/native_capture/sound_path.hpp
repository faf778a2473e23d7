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

#include "kavro/native_capture/channels.hpp"
#include "kavro/native_capture/room_client.hpp"
#include "wavecord/audio_chunk.hpp"
#include "wavecord/stream.hpp"

namespace kavro::native_capture {

inline constexpr std::size_t kAudioChannelCapacity = 50;

using ChunkSender = BoundedSender<wavecord::AudioChunk>;
using ChunkReceiver = BoundedReceiver<wavecord::AudioChunk>;
// Success, or the failure's text.
using ReadinessSender = OneShotSender<Result<void>>;

struct AudioCaptureArgs {
  std::optional<std::uint32_t> process;  // none: the system's sound without this program
  std::shared_ptr<std::atomic<bool>> stop;
  ChunkSender chunks;
  ReadinessSender ready;
  wavecord::StreamDeps stream_deps;  // tests give their own platform
};

void audio_capture_thread(AudioCaptureArgs args);

struct AudioForwardArgs {
  ChunkReceiver chunks;
  std::shared_ptr<AudioSource> source;
};

// Ends when the channel is closed and empty, or when the task is aborted.
void audio_forward_task(AudioForwardArgs args);

}  // namespace kavro::native_capture
