#pragma once
// The state a running stream shares with its intake and watchdog threads, and the steps they
// share. Locks are never nested: each is taken alone and released before the next.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "wavecord/chunk_ring.hpp"
#include "wavecord/events.hpp"
#include "wavecord/sample_ring.hpp"
#include "wavecord/source.hpp"
#include "wavecord/stream_env.hpp"

namespace wavecord {

struct StreamShared {
  StreamShared(SourcePtr source, AudioFormat format, float gain, ChunkProducer producer,
               StreamEnv& env, std::size_t event_capacity = EventQueue::kDefaultCapacity);
  // Stops the source before it is freed.
  ~StreamShared();
  StreamShared(const StreamShared&) = delete;
  StreamShared& operator=(const StreamShared&) = delete;

  EventQueue events;  // intake, watchdog push; the stream's owner takes

  std::mutex source_lock;  // serialises start/stop of the caller and the watchdog
  SourcePtr source;        // guarded by source_lock

  std::mutex consumer_lock;                       // held by the intake for each batch
  std::optional<SampleConsumer> sample_consumer;  // guarded by consumer_lock; replaced by reopen

  std::atomic<std::uint64_t> generation{0};    // +1 per successful source run (reopen)
  std::atomic<std::int64_t> last_activity{0};  // engine ns; reopen and the intake store it

  std::mutex producer_lock;
  std::optional<ChunkProducer> chunk_producer;  // guarded by producer_lock; taken once by start

  std::mutex format_lock;
  AudioFormat format;  // guarded by format_lock; the current run's native format

  const float gain;
  std::atomic<bool> stop_requested{false};  // start stores false, stop true
  std::atomic<bool> restarted{false};       // watchdog sets, the intake clears

  StreamEnv& env;
};

void push_event(StreamShared& shared, StreamEvent event);

// Runs the source's start, turning an exception that escapes it into
// Backend "backend panicked during start()".
Status start_guarded(CaptureSource& source, SampleProducer producer);

// Starts the source on a fresh sample ring of SAMPLE_RING_CAPACITY samples; on success the new
// consumer replaces the old one, generation goes up and last_activity is now. Used by start and
// by the watchdog.
Status reopen_source(StreamShared& shared);

}  // namespace wavecord
