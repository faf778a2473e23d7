/*
 * Mixes a microphone and a system capture into one interleaved two-channel stream on a thread of
 * its own. MixSource::start() starts both children, wraps each in a MixChild and gives them to a
 * MixWorker, which mix_loop() drives: pull raw samples, normalize them to the common mix format,
 * queue them per side, mix, push. The system queue is read at a slowly adjusted ratio that keeps
 * the two backlogs close, and a side that stays silent is replaced by zeros. The running thread
 * owns the worker, so stop() joins it before stopping the children.
 */
#include "wavecord/mix.hpp"

#include <algorithm>
#include <optional>

namespace wavecord {

namespace {

// A sum such as 0.8 + 0.7 = 1.5 comes out as 1.0. NaN becomes -1.0, because std::max returns its
// first argument when the comparison is false.
float clamp_unit(float x) { return std::min(1.0f, std::max(-1.0f, x)); }

void drop_front(std::vector<float>& v, std::size_t count) {
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(count, v.size())));
}

// Appends `chunk`, keeping only the newest kMixPendingMax samples. Trimming before the append
// keeps the same samples as trimming after it, without growing the buffer past its room.
void append_newest(std::vector<float>& pending, const std::vector<float>& chunk) {
  // For a chunk above the limit, emptying the queue would still not make room, so the chunk's own
  // tail replaces everything.
  if (chunk.size() >= kMixPendingMax) {
    pending.assign(chunk.end() - static_cast<std::ptrdiff_t>(kMixPendingMax), chunk.end());
    return;
  }
  const std::size_t total = pending.size() + chunk.size();
  // With a queue 100 samples short of the limit and a chunk of 300, total is 200 over and the 200
  // oldest samples go.
  if (total > kMixPendingMax) drop_front(pending, total - kMixPendingMax);
  pending.insert(pending.end(), chunk.begin(), chunk.end());
}

}  // namespace

Result<Normalizer> mix_normalizer(AudioFormat native) {
  return Normalizer::create(native.rate, native.channels, kMixRate, kMixChannels);
}

// The child is started before its normalizer is built, so a normalizer failure has to stop it
// again. On success the caller takes over the duty to stop the child.
Result<MixChild> start_mix_child(CaptureSource& child, StreamEnv& env,
                                 MixNormalizerFactory make_normalizer) {
  const AudioFormat native = child.native_format();
  if (native.rate == 0 || native.channels == 0) {
    return CaptureError::invalid_argument(
        "mix child native_format must have non-zero rate and channels");
  }
  auto [producer, consumer] = sample_ring(SAMPLE_RING_CAPACITY);
  try {
    if (Status started = child.start(std::move(producer)); !started) {
      return std::move(started).take_error();
    }
  } catch (...) {
    // The exception may have left its capture thread behind; nothing runs past a failed start.
    child.stop();
    return CaptureError::backend("mix child panicked during start()");
  }
  auto normalizer = make_normalizer(native);
  if (!normalizer) {
    child.stop();
    return std::move(normalizer).take_error();
  }
  // The silence clock starts now, so a child that never delivers counts as silent only after a
  // full kMixSilenceNs.
  MixChild side{std::move(normalizer).value(), std::move(consumer), {}, env.now_ns(), {}};
  side.pending.reserve(kMixPendingMax);
  return side;
}

Status pull_child(MixChild& child, std::span<float> scratch, StreamEnv& env) {
  const std::uint64_t taken = child.consumer.pop(scratch);
  // Nothing popped leaves last_data_ns as it is; that growing age is how step() recognises a
  // silent side.
  if (taken == 0) return {};
  const std::uint64_t now = env.now_ns();
  if (Status pushed = child.normalizer.push(scratch.first(taken), now); !pushed) return pushed;
  std::uint64_t timestamp = 0;  // the mix keeps no chunk times
  while (child.normalizer.pop_chunk_into(child.chunk, timestamp)) {
    append_newest(child.pending, child.chunk);
  }
  // Raw samples count as activity even when they were too few to complete a normalized chunk.
  child.last_data_ns = now;
  return {};
}

MixWorker::MixWorker(MixChild microphone, MixChild system, float mic_gain, float system_gain,
                     SampleProducer output, StreamEnv& env)
    : mic_(std::move(microphone)),
      sys_(std::move(system)),
      mic_gain_(mic_gain),
      system_gain_(system_gain),
      output_producer_(std::move(output)),
      env_(env),
      scratch_(kMixPullMax, 0.0f) {
  // append_newest() holds each queue to kMixPendingMax samples and no pass writes more than the
  // longer queue, so this room is enough for every resize of output_.
  output_.reserve(kMixPendingMax);
}

bool MixWorker::pull_both() {
  return pull_child(mic_, scratch_, env_).ok() && pull_child(sys_, scratch_, env_).ok();
}

// Ready means either that both sides have data or that the waiting time is over; in the second
// case step() deals with the missing side. Samples pulled while waiting stay queued.
MixWorker::Align MixWorker::align(std::uint64_t started_ns) {
  if (!pull_both()) return Align::Failed;
  if (!mic_.pending.empty() && !sys_.pending.empty()) return Align::Ready;
  return env_.now_ns() >= started_ns + kMixSilenceNs ? Align::Ready : Align::Waiting;
}

MixWorker::Step MixWorker::step() {
  if (!pull_both()) return Step::Failed;

  // Output frames of this pass: as many as the microphone has, while the interpolation stays
  // within the system frames at hand.
  const std::size_t system_frames = sys_.pending.size() / 2;
  const std::size_t mic_frames = mic_.pending.size() / 2;
  std::size_t n = 0;
  if (system_frames > 0) {
    const double room = static_cast<double>(system_frames - 1) - position_;
    // The last output frame must not read past the last system frame. With 480 system frames,
    // position_ 0.5 and ratio_ 1.0, room is 478.5 and at most 479 frames fit, the last one read at
    // 478.5.
    if (room >= 0.0) n = std::min(mic_frames, static_cast<std::size_t>(room / ratio_) + 1);
  }
  if (n > 0) {
    mix_resampled(n);
    emit();
    return Step::Mixed;
  }

  // One side has nothing to mix with: wait for its partner, unless the partner has been silent
  // long enough to count as gone.
  const std::uint64_t now = env_.now_ns();
  const auto silent = [now](const MixChild& side) {
    return now >= side.last_data_ns + kMixSilenceNs;
  };
  if (!mic_.pending.empty()) {
    if (!silent(sys_)) return Step::Idle;
    // Takes the whole microphone queue, along with system samples too few to interpolate from.
    zero_fill(mic_.pending.size());
  } else if (!sys_.pending.empty()) {
    if (!silent(mic_)) return Step::Idle;
    zero_fill(0);
  } else {
    return Step::Idle;
  }
  emit();
  return Step::Mixed;
}

// Needs n > 0, n microphone frames and at least one system frame, as step() ensures; with none,
// system_frames - 1 would wrap around. output_ first holds the resampled system signal and is then
// mixed in place.
void MixWorker::mix_resampled(std::size_t n) {
  const std::size_t system_frames = sys_.pending.size() / 2;
  const float* s = sys_.pending.data();
  output_.resize(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double f = position_ + static_cast<double>(i) * ratio_;
    const std::size_t j = std::min(static_cast<std::size_t>(f), system_frames - 1);
    // On the last system frame both neighbours are the same frame, so the value is held instead of
    // read beyond the queue.
    const std::size_t j1 = std::min(j + 1, system_frames - 1);
    const float t = static_cast<float>(f - static_cast<double>(j));
    for (std::size_t c = 0; c < 2; ++c) {
      const float a = s[2 * j + c];
      output_[2 * i + c] = a + t * (s[2 * j1 + c] - a);
    }
  }
  // ratio_ may change below, but position_ must advance by the ratio these frames were read with.
  const double ratio_used = ratio_;
  // Whole frames leave the queue and the fraction stays in position_: from 0.25, 480 frames at
  // ratio 1.001 reach 480.73, so 480 frames are dropped and 0.73 carries over to the next pass.
  const std::size_t consumed = std::min(
      system_frames, static_cast<std::size_t>(position_ + static_cast<double>(n) * ratio_used));
  drop_front(sys_.pending, 2 * consumed);

  const float* m = mic_.pending.data();
  for (std::size_t q = 0; q < 2 * n; ++q) {
    output_[q] = clamp_unit(mic_gain_ * m[q] + system_gain_ * output_[q]);
  }
  drop_front(mic_.pending, 2 * n);

  // Steer the ratio towards equal backlogs, in small steps so the correction stays inaudible.
  mixed_since_update_ += 2 * n;
  if (mixed_since_update_ >= kMixUpdateSamples) {
    const double difference =
        static_cast<double>(mic_.pending.size()) - static_cast<double>(sys_.pending.size());
    backlog_average_ += (difference - backlog_average_) * kMixBacklogSmoothing;
    // A longer microphone backlog makes the average positive and the target smaller than 1, so
    // each microphone frame uses up less of the system queue. The average damps bursts, and ratio_
    // moves by at most kMixRatioStep per update.
    const double target =
        std::clamp(1.0 - backlog_average_ * kMixRatioPerSample, kMixRatioMin, kMixRatioMax);
    ratio_ += std::clamp(target - ratio_, -kMixRatioStep, kMixRatioStep);
    mixed_since_update_ = 0;
  }
  position_ = position_ + static_cast<double>(n) * ratio_used - static_cast<double>(consumed);
}

// Mixes without interpolation, padding the shorter side with zeros: 960 microphone samples and 2
// system samples give 960 outputs, of which the first 2 hold both. mic_taken must not exceed the
// microphone queue. The system queue is always emptied, hence position_ returns to 0.
void MixWorker::zero_fill(std::size_t mic_taken) {
  const std::size_t system_taken = sys_.pending.size();
  const std::size_t length = std::max(mic_taken, system_taken);
  output_.resize(length);
  const float* m = mic_.pending.data();
  const float* s = sys_.pending.data();
  for (std::size_t q = 0; q < length; ++q) {
    const float y = q < mic_taken ? m[q] : 0.0f;
    const float x = q < system_taken ? s[q] : 0.0f;
    output_[q] = clamp_unit(mic_gain_ * y + system_gain_ * x);
  }
  drop_front(mic_.pending, mic_taken);
  sys_.pending.clear();
  position_ = 0.0;
}

// The push result is ignored, so mixing goes on whatever the output ring accepted.
void MixWorker::emit() { (void)output_producer_.push(output_); }

void mix_loop(MixWorker& worker, const std::atomic<bool>& stop, StreamEnv& env) {
  if (!stop.load()) {
    // Give both sides a moment to deliver so they begin together.
    const std::uint64_t started = env.now_ns();
    for (;;) {
      const MixWorker::Align align = worker.align(started);
      if (align == MixWorker::Align::Failed) return;
      if (align == MixWorker::Align::Ready) break;
      env.sleep_ns(kMixIdleSleepNs);
      // Leaves only the alignment; the loop below sees the same flag and does not run.
      if (stop.load()) break;
    }
  }
  while (!stop.load()) {
    switch (worker.step()) {
      case MixWorker::Step::Failed:
        return;
      case MixWorker::Step::Idle:
        env.sleep_ns(kMixIdleSleepNs);
        break;
      case MixWorker::Step::Mixed:
        break;
    }
  }
}

MixSource::MixSource(SourcePtr microphone, SourcePtr system, float mic_gain, float system_gain,
                     StreamEnv& env)
    : microphone_(std::move(microphone)),
      system_(std::move(system)),
      mic_gain_(mic_gain),
      system_gain_(system_gain),
      env_(env),
      stop_flag_(std::make_shared<std::atomic<bool>>(false)) {}

MixSource::~MixSource() { stop(); }

// A second call while the thread is still joinable succeeds without effect and lets its producer
// go. If a later stage fails, the children started so far are stopped before the error is
// returned.
Status MixSource::start(SampleProducer producer) {
  if (thread_.joinable()) return {};

  auto mic = start_mix_child(*microphone_, env_);
  if (!mic) return std::move(mic).take_error();
  auto sys = start_mix_child(*system_, env_);
  if (!sys) {
    microphone_->stop();
    return std::move(sys).take_error();
  }

  // Each run gets its own flag, which the thread shares, so the true left by an earlier stop()
  // cannot end the new run.
  stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  // std::function needs a copyable body; the worker travels in a shared holder and is released
  // by the thread when it ends.
  auto worker = std::make_shared<std::optional<MixWorker>>(std::in_place, std::move(mic).value(),
                                                           std::move(sys).value(), mic_gain_,
                                                           system_gain_, std::move(producer), env_);
  try {
    thread_ = env_.spawn("wavecord-mix", [worker, stop = stop_flag_, &env = env_] {
      mix_loop(**worker, *stop, env);
      // Destroys the worker on this thread, which releases the output producer and both consumers
      // as soon as mixing ends.
      worker->reset();
    });
  } catch (const std::exception& e) {
    microphone_->stop();
    system_->stop();
    return CaptureError::backend("spawn mix thread: " + spawn_error_text(e));
  }
  return {};
}

// Can be called repeatedly or without a start: the join is skipped when there is no thread, while
// both children are told to stop every time.
void MixSource::stop() noexcept {
  stop_flag_->store(true);
  if (thread_.joinable()) thread_.join();
  microphone_->stop();
  system_->stop();
}

}  // namespace wavecord
