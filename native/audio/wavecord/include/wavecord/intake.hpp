#pragma once
// The intake thread "wavecord-intake": raw samples from the current run's sample ring through
// the normaliser into AudioChunk records (gain, peak, RMS, restart flag, sequence) in the chunk
// ring. In steady state it allocates nothing per chunk: chunk buffers circulate through the
// chunk ring.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "wavecord/audio_chunk.hpp"
#include "wavecord/chunk_ring.hpp"
#include "wavecord/clock.hpp"
#include "wavecord/normalizer.hpp"
#include "wavecord/stream_shared.hpp"

namespace wavecord {

inline constexpr std::uint64_t kIntakeIdleSleepNs = 2'000'000;

class IntakeWorker {
 public:
  enum class Step { Idle, Busy, Ended };

  // Builds the normaliser from `input` to `output`; when it cannot, pushes
  // "normalizer init failed: ..." and answers nothing.
  static std::optional<IntakeWorker> create(std::shared_ptr<StreamShared> shared,
                                            ChunkProducer producer, AudioFormat input,
                                            AudioFormat output);

  // One pass: follow a source change, move one batch of samples into the normaliser, queue every
  // finished chunk. Idle when there was nothing to do, Ended after a normaliser failure.
  Step step();

 private:
  IntakeWorker(std::shared_ptr<StreamShared> shared, ChunkProducer producer, Normalizer normalizer,
               AudioFormat output);
  void finish_and_queue(std::uint64_t timestamp);

  std::shared_ptr<StreamShared> shared_;
  ChunkProducer producer_;
  Normalizer normalizer_;
  AudioFormat output_;
  std::uint64_t generation_seen_ = 0;
  std::vector<float> scratch_;
  ClockAnchor anchor_;
  std::uint64_t next_sequence_ = 0;
  AudioChunk chunk_;  // refilled for every chunk; its buffer comes back from the ring
};

// The thread body: steps until stop_requested or a normaliser failure, sleeping 2 ms when idle.
void intake_loop(std::shared_ptr<StreamShared> shared, ChunkProducer producer, AudioFormat input,
                 AudioFormat output);

}  // namespace wavecord
