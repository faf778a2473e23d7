/*
 * Holds the state that the stream, its intake and its watchdog share, and the one routine that
 * (re)starts the source.
 */
#include "wavecord/stream_shared.hpp"

namespace wavecord {

StreamShared::StreamShared(SourcePtr source_in, AudioFormat format_in, float gain_in,
                           ChunkProducer producer, StreamEnv& env_in, std::size_t event_capacity)
    : events(event_capacity),
      source(std::move(source_in)),
      chunk_producer(std::move(producer)),
      format(format_in),
      gain(gain_in),
      env(env_in) {}

StreamShared::~StreamShared() {
  // Covers a source still running when the last owner lets go.
  if (source) source->stop();
}

void push_event(StreamShared& shared, StreamEvent event) { shared.events.push(std::move(event)); }

Status start_guarded(CaptureSource& source, SampleProducer producer) {
  try {
    return source.start(std::move(producer));
  } catch (...) {
    return CaptureError::backend("backend panicked during start()");
  }
}

// Takes the locks one at a time, never nested. If the start fails, the previous consumer and
// generation stay in place.
Status reopen_source(StreamShared& shared) {
  AudioFormat format;
  {
    std::lock_guard guard(shared.source_lock);
    format = shared.source->native_format();
  }
  {
    std::lock_guard guard(shared.format_lock);
    shared.format = format;
  }
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  Status started;
  {
    std::lock_guard guard(shared.source_lock);
    started = start_guarded(*shared.source, std::move(producer));
  }
  if (!started) return started;  // the new consumer goes with this scope
  {
    std::lock_guard guard(shared.consumer_lock);
    shared.sample_consumer = std::move(consumer);  // the old run's ring goes with it
  }
  // Raised last, so whoever sees the new generation finds the new format and consumer already
  // stored. Refreshing last_activity gives the source a full stall period to deliver.
  shared.generation.fetch_add(1);
  shared.last_activity.store(static_cast<std::int64_t>(shared.env.now_ns()));
  return {};
}

}  // namespace wavecord
