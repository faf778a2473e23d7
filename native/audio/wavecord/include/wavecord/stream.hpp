#pragma once
// The capture stream: open it from a request, start it, poll finished 1/50 s chunks without
// waiting, stop it. Between start and stop it owns a capture source and two threads, the intake
// ("wavecord-intake") and the watchdog ("wavecord-watchdog"), which restarts a source that has
// gone silent for 2 s. No operation writes log lines; background failures are kept as events.
//
// Threading: one owner thread calls start, try_recv_chunk, stop and take_events. A stream runs
// at most once: after stop, start answers "chunk producer already taken".

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "wavecord/audio_chunk.hpp"
#include "wavecord/config.hpp"
#include "wavecord/error.hpp"
#include "wavecord/events.hpp"
#include "wavecord/source.hpp"
#include "wavecord/stream_env.hpp"

namespace wavecord {

// Where a stream gets its sources and its clock and threads; null means the program's own.
struct StreamDeps {
  const SourcePlatform* platform = nullptr;
  StreamEnv* env = nullptr;
};

class CaptureStream {
 public:
  CaptureStream(CaptureStream&&) noexcept;
  CaptureStream& operator=(CaptureStream&&) noexcept;
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;
  // Stops a started stream; an open one is only freed.
  ~CaptureStream();

  // Starts the source and both threads; blocks until the source is capturing or has failed.
  // A second start while running answers success. A failed start leaves nothing running.
  Status start();
  // The oldest unread chunk, or nothing; never waits for audio.
  std::optional<AudioChunk> try_recv_chunk();
  // As above, swapping into `chunk` so its buffer is reused (no allocation per chunk).
  bool try_recv_chunk(AudioChunk& chunk);
  // Stops the source and joins both threads; never fails.
  void stop();

  const CaptureStreamConfig& config() const;
  bool started() const;
  // The background events so far (oldest first), emptying the list.
  std::vector<StreamEvent> take_events();
  // Events that gave way to newer ones because the list was full.
  std::uint64_t events_discarded() const;

 private:
  struct State;
  explicit CaptureStream(std::unique_ptr<State> state);
  friend Result<CaptureStream> open_capture_stream(CaptureStreamConfig config,
                                                   const StreamDeps& deps);
  std::unique_ptr<State> state_;
};

// Checks the request and builds its source; starts nothing.
Result<CaptureStream> open_capture_stream(CaptureStreamConfig config, const StreamDeps& deps = {});

// The source a request asks for, made through `platform`; nothing is opened. A mix source takes
// its clock and its thread from `env`.
Result<SourcePtr> build_capture_source(const CaptureStreamConfig& config,
                                       const SourcePlatform& platform,
                                       StreamEnv& env = StreamEnv::system());
Result<SourcePtr> build_capture_source(const CaptureStreamConfig& config);

}  // namespace wavecord
