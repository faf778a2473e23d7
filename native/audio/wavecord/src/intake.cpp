/*
 * Runs the intake as repeated passes of one worker, which alone holds the normaliser, the scratch
 * buffer and the chunk being filled. Each pass rebuilds the normaliser if the source generation
 * moved, feeds it one batch, then drains its finished chunks. The rebuild comes before the pop
 * because a new run may differ in rate or channel count. A normaliser failure becomes an event and
 * ends the loop.
 */
#include "wavecord/intake.hpp"

#include <algorithm>
#include <cmath>

namespace wavecord {

std::optional<IntakeWorker> IntakeWorker::create(std::shared_ptr<StreamShared> shared,
                                                 ChunkProducer producer, AudioFormat input,
                                                 AudioFormat output) {
  auto normalizer = Normalizer::create(input.rate, input.channels, output.rate, output.channels);
  if (!normalizer) {
    push_event(*shared,
               StreamEvent::error("normalizer init failed: " + normalizer.error().to_string()));
    return std::nullopt;
  }
  return IntakeWorker(std::move(shared), std::move(producer), std::move(normalizer).value(),
                      output);
}

// The scratch buffer is as large as the sample ring, so one pass can empty a full ring.
IntakeWorker::IntakeWorker(std::shared_ptr<StreamShared> shared, ChunkProducer producer,
                           Normalizer normalizer, AudioFormat output)
    : shared_(std::move(shared)),
      producer_(std::move(producer)),
      normalizer_(std::move(normalizer)),
      output_(output),
      generation_seen_(shared_->generation.load()),
      scratch_(SAMPLE_RING_CAPACITY, 0.0f) {}

IntakeWorker::Step IntakeWorker::step() {
  StreamShared& shared = *shared_;

  // The watchdog brought up a new source run: follow its format.
  const std::uint64_t generation = shared.generation.load();
  // If the generation moves again after the load above, it still differs from the value stored
  // below, so the next pass rebuilds once more.
  if (generation != generation_seen_) {
    AudioFormat format;
    {
      std::lock_guard guard(shared.format_lock);
      format = shared.format;
    }
    auto rebuilt = Normalizer::create(format.rate, format.channels, output_.rate, output_.channels);
    if (!rebuilt) {
      push_event(shared, StreamEvent::error("normalizer rebuild failed after source change: " +
                                            rebuilt.error().to_string()));
      return Step::Ended;
    }
    normalizer_ = std::move(rebuilt).value();
    anchor_.reset();
    generation_seen_ = generation;
  }

  bool fed = false;
  Status pushed;
  {
    // Held until the normaliser has the batch, so a reopen swapping the consumer waits for it.
    std::lock_guard guard(shared.consumer_lock);
    if (shared.sample_consumer) {
      const std::uint64_t taken = shared.sample_consumer->pop(scratch_, scratch_.size());
      if (taken > 0) {
        fed = true;
        const std::uint64_t t = shared.env.now_ns();
        const std::uint64_t push_time =
            anchor_.anchored() ? anchor_.map_at(t, 0) : anchor_.map_at(t, shared.env.now_ns());
        pushed = normalizer_.push(std::span<const float>(scratch_.data(), taken), push_time);
        // Zeros count as activity too; only an empty pop or a failed push leaves this time to age
        // towards the watchdog's limit.
        if (pushed) shared.last_activity.store(static_cast<std::int64_t>(shared.env.now_ns()));
      }
    }
  }
  // Checked after the block so that consumer_lock is released before the event queue takes its own
  // lock.
  if (!pushed) {
    push_event(shared, StreamEvent::error("normalizer push failed: " + pushed.error().to_string()));
    return Step::Ended;
  }

  bool made = false;
  std::uint64_t timestamp = 0;
  while (normalizer_.pop_chunk_into(chunk_.samples, timestamp)) {
    made = true;
    finish_and_queue(timestamp);
  }
  return fed || made ? Step::Busy : Step::Idle;
}

void IntakeWorker::finish_and_queue(std::uint64_t timestamp) {
  StreamShared& shared = *shared_;
  std::vector<float>& samples = chunk_.samples;
  const float gain = shared.gain;
  // A gain of exactly 1 skips the clamp as well, so samples beyond full scale pass unchanged; with
  // gain 2, 0.7 becomes 1.4 and is cut to 1.0.
  if (gain != 1.0f) {
    // NaN samples end up at -1.0, as max(-1, NaN) answers -1.
    for (float& x : samples) x = std::min(1.0f, std::max(-1.0f, x * gain));
  }
  // Measured after the gain: samples 0.6 and -0.8 give peak 0.8, squares 1.0 and RMS sqrt(1.0 /
  // 2), about 0.707.
  float peak = 0.0f;
  double squares = 0.0;
  for (float x : samples) {
    peak = std::max(peak, std::abs(x));
    squares += static_cast<double>(x) * static_cast<double>(x);
  }
  chunk_.peak = peak;
  chunk_.rms = samples.empty()
                   ? 0.0f
                   : static_cast<float>(std::sqrt(squares / static_cast<double>(samples.size())));
  chunk_.frames = samples.size() / std::max<std::size_t>(output_.channels, 1);
  // Reading and clearing in one atomic step marks a single chunk per restart and cannot lose a
  // flag set meanwhile.
  chunk_.flags =
      shared.restarted.exchange(false) ? AudioChunk::DISCONTINUITY | AudioChunk::RESTARTED : 0;
  chunk_.sequence = next_sequence_++;
  chunk_.timestamp = timestamp;
  const ChunkPush push = producer_.push_reuse(chunk_);
  if (push.overwritten) push_event(shared, StreamEvent::dropped(push.dropped_total));
}

void intake_loop(std::shared_ptr<StreamShared> shared, ChunkProducer producer, AudioFormat input,
                 AudioFormat output) {
  // Bound before the pointer is moved away; the worker's copy keeps the state alive for the loop.
  StreamShared& state = *shared;
  auto worker = IntakeWorker::create(std::move(shared), std::move(producer), input, output);
  if (!worker) return;
  while (!state.stop_requested.load()) {
    const IntakeWorker::Step step = worker->step();
    if (step == IntakeWorker::Step::Ended) return;
    if (step == IntakeWorker::Step::Idle) state.env.sleep_ns(kIntakeIdleSleepNs);
  }
}

}  // namespace wavecord
