/*
 * Carries the shared sound from a wavecord loopback stream to the room's audio source, in two
 * thread bodies joined by a bounded channel. The capture side opens and starts the stream, reports
 * the result through ready, then moves chunks into the channel until it is told to stop or the
 * receiver closes. The forwarding side takes them out, converts the samples to 16 bits and pushes
 * them to the source. Capture does not wait for forwarding, so a slow room costs dropped chunks
 * rather than a stalled stream.
 */
#include "kavro/native_capture/sound_path.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "log_target.hpp"

namespace kavro::native_capture {
namespace {

constexpr auto kIdlePoll = std::chrono::milliseconds(2);
constexpr auto kReportEvery = std::chrono::seconds(1);

}  // namespace

wavecord::CaptureStreamConfig share_audio_stream_config(std::optional<std::uint32_t> process) {
  wavecord::CaptureStreamConfig config;
  if (process) {
    config.kind = wavecord::SourceKind::ProcessLoopback;
    config.target_pid = *process;
    config.loopback_mode = 0;  // the process and its child processes
    config.exclude_own_process = false;
  } else {
    config.kind = wavecord::SourceKind::SystemLoopback;
    config.exclude_own_process = true;  // never send our own call audio back into the room
  }
  config.device.reset();
  config.mic_device.reset();
  config.system_device.reset();
  config.sample_rate = kShareAudioRate;
  config.channels = static_cast<std::uint16_t>(kShareAudioChannels);
  config.chunk_ms = 20;
  config.ring_capacity_chunks = kAudioChannelCapacity;
  config.gain = 1.0f;
  config.mix_mic_gain = 1.0f;
  config.mix_system_gain = 1.0f;
  return config;
}

void audio_capture_thread(AudioCaptureArgs args) {
  MediaClock& clock = args.clock ? *args.clock : MediaClock::system();
  auto opened =
      wavecord::open_capture_stream(share_audio_stream_config(args.process), args.stream_deps);
  // The thread that starts the share waits on ready, so a failure to open or start must be sent
  // before leaving; its text becomes part of the message the start fails with.
  if (!opened) {
    (void)args.ready.send(make_error(opened.error().to_string()));
    return;
  }
  wavecord::CaptureStream stream = std::move(opened).value();
  if (auto started = stream.start(); !started) {
    (void)args.ready.send(make_error(started.error().to_string()));
    return;
  }
  if (!args.ready.send(Result<void>{})) {
    capture_log()->warn("[native_capture] audio ready receiver dropped");
    return;  // the stream's release stops it
  }

  std::uint64_t dropped = 0;
  MediaClock::TimePoint last_report = clock.now();
  wavecord::AudioChunk chunk;
  // The flag is read once per pass and nothing in the loop waits for the receiver, so an idle
  // stream notices a stop after about one poll interval.
  while (!args.stop->load()) {
    if (!stream.try_recv_chunk(chunk)) {
      clock.sleep_for(kIdlePoll);
      continue;
    }
    const TrySend sent = args.chunks.try_send(chunk);
    if (sent == TrySend::Sent) continue;
    if (sent == TrySend::Closed) {
      capture_log()->info("[native_capture] audio receiver closed, stopping capture");
      break;
    }
    // Full: the forwarding side is behind; this chunk is the one that goes.
    ++dropped;
    const MediaClock::TimePoint now = clock.now();
    // The clock is looked at only when a chunk is dropped, and the number logged covers the drops
    // since the previous warning, not the whole share.
    if (now - last_report >= kReportEvery) {
      capture_log()->warn("[native_capture] audio chunks dropped (full): {}", dropped);
      dropped = 0;
      last_report = now;
    }
  }
  stream.stop();
  capture_log()->info("[native_capture] audio capture thread ended");
  args.chunks.release();
}

std::int16_t share_sample_to_i16(float sample) {
  // NaN has to go first: clamp would let it through, and converting it to an integer is undefined.
  if (std::isnan(sample)) return 0;
  // Scaling by 32767 keeps both ends in range: 1.0 becomes 32767 and -1.0 becomes -32767. The cast
  // drops the fraction, so 0.5 gives 16383.
  return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

void audio_forward_task(AudioForwardArgs args) {
  MediaClock& clock = args.clock ? *args.clock : MediaClock::system();
  std::uint64_t failures = 0;
  MediaClock::TimePoint last_report = clock.now();
  while (std::optional<wavecord::AudioChunk> chunk = args.chunks.recv()) {
    std::vector<std::int16_t> samples(chunk->samples.size());
    std::transform(chunk->samples.begin(), chunk->samples.end(), samples.begin(),
                   share_sample_to_i16);
    AudioFrameView frame;
    frame.samples = samples;
    frame.sample_rate = kShareAudioRate;
    // The channel count comes from the chunk itself: 1920 samples over 960 frames make 2 channels.
    // The minimum of 1 avoids dividing by zero when a chunk has no frames.
    frame.channels =
        static_cast<std::uint32_t>(samples.size() / std::max<std::uint64_t>(chunk->frames, 1));
    frame.samples_per_channel = static_cast<std::uint32_t>(chunk->frames);
    // A failed push loses this chunk only; the loop counts it and goes on with the next.
    Result<void> captured = args.source->capture_frame(frame);
    if (captured) continue;
    ++failures;
    const MediaClock::TimePoint now = clock.now();
    if (now - last_report >= kReportEvery) {
      capture_log()->warn("[native_capture] audio capture_frame failed {} time(s): {}", failures,
                          captured.error());
      failures = 0;
      last_report = now;
    }
  }
  // An abort ends the task silently; the end of the stream is worth a line.
  if (!args.chunks.aborted()) capture_log()->info("[native_capture] audio forward task ended");
}

}  // namespace kavro::native_capture
