/*
 * Opens a capture stream from a configuration and runs its lifecycle. open_capture_stream()
 * validates the request, builds the source and sets up the chunk ring without starting capture;
 * CaptureStream::start() then starts the source, the intake thread that feeds the ring, and the
 * watchdog that reopens a stalled source. The caller polls chunks and events. The threads hold the
 * StreamShared rather than the CaptureStream, so the stream object can be moved while they run.
 * Source calls go through source_lock because the watchdog makes them too.
 */
#include "wavecord/stream.hpp"

#include <cmath>
#include <new>
#include <thread>

#include "wavecord/default_platform.hpp"
#include "wavecord/intake.hpp"
#include "wavecord/mix.hpp"
#include "wavecord/stream_shared.hpp"
#include "wavecord/watchdog.hpp"

namespace wavecord {

namespace {

// NaN and infinity fail the isfinite test; zero is allowed and mutes.
bool gain_ok(float gain) { return std::isfinite(gain) && gain >= 0.0f; }

CaptureError bad_gain(const char* name, float value) {
  return CaptureError::invalid_argument(std::string(name) + " must be finite and >= 0.0, got " +
                                        format_f32(value));
}

}  // namespace

// Owned through a pointer, so moving a CaptureStream leaves threads and consumer where they are.
// started becomes true only when both threads run; a failed start() cleans up after itself and
// leaves it false.
struct CaptureStream::State {
  CaptureStreamConfig config;
  std::shared_ptr<StreamShared> shared;
  ChunkConsumer chunks;
  std::thread intake;
  std::thread watchdog;
  bool started = false;

  // The lock keeps this stop from overlapping a start or stop that the watchdog is making on the
  // same source.
  void stop_source() {
    std::lock_guard guard(shared->source_lock);
    shared->source->stop();
  }
};

// Only a mix uses env, and MixSource keeps a reference to it, so env has to outlive the returned
// source.
Result<SourcePtr> build_capture_source(const CaptureStreamConfig& config,
                                       const SourcePlatform& platform, StreamEnv& env) {
  switch (config.kind) {
    case SourceKind::Microphone:
      return platform.microphone(config.device);
    case SourceKind::SystemLoopback:
      return platform.system_loopback(config.device, config.exclude_own_process);
    case SourceKind::ProcessLoopback:
      if (!config.target_pid) {
        return CaptureError::invalid_argument("ProcessLoopback には target_pid が必要");
      }
      return platform.process_loopback(*config.target_pid, config.loopback_mode);
    case SourceKind::Mix: {
      // Gains are checked before either device is requested, so a bad value costs no device
      // access.
      if (!gain_ok(config.mix_mic_gain)) return bad_gain("mix_mic_gain", config.mix_mic_gain);
      if (!gain_ok(config.mix_system_gain)) {
        return bad_gain("mix_system_gain", config.mix_system_gain);
      }
      SourcePtr microphone = platform.microphone(config.mic_device);
      SourcePtr system = platform.system_loopback(config.system_device, config.exclude_own_process);
      return SourcePtr(std::make_unique<MixSource>(std::move(microphone), std::move(system),
                                                   config.mix_mic_gain, config.mix_system_gain,
                                                   env));
    }
  }
  // Reached when kind holds a value that no case names, such as one cast from an integer.
  return CaptureError::invalid_argument("unknown source kind " +
                                        std::to_string(static_cast<int>(config.kind)));
}

Result<SourcePtr> build_capture_source(const CaptureStreamConfig& config) {
  return build_capture_source(config, default_source_platform());
}

Result<CaptureStream> open_capture_stream(CaptureStreamConfig config, const StreamDeps& deps) {
  if (Status format = check_output_format(config.sample_rate, config.channels); !format) {
    return std::move(format).take_error();
  }
  // A null platform or env in deps selects the process-wide default.
  const SourcePlatform& platform = deps.platform ? *deps.platform : default_source_platform();
  StreamEnv& env = deps.env ? *deps.env : StreamEnv::system();
  auto source = build_capture_source(config, platform, env);
  // The checks from here on run with a source already built; when one fails, the unstarted source
  // is destroyed on return.
  if (!source) return std::move(source).take_error();

  if (config.ring_capacity_chunks == 0) {
    return CaptureError::invalid_argument("ring_capacity_chunks must be > 0");
  }
  if (!gain_ok(config.gain)) return bad_gain("gain", config.gain);
  const AudioFormat native = (*source)->native_format();
  if (native.rate == 0 || native.channels == 0) {
    return CaptureError::invalid_argument(
        "backend native_format must have non-zero rate and channels");
  }

  // The request puts no upper bound on the ring; a size that cannot be allocated is an error
  // value here rather than an exception in the caller.
  const std::uint64_t capacity = config.ring_capacity_chunks;
  const auto too_large = [capacity] {
    return CaptureError::backend("chunk ring of " + std::to_string(capacity) +
                                 " chunks cannot be allocated");
  };
  try {
    auto [producer, consumer] = chunk_ring(capacity);
    auto shared = std::make_shared<StreamShared>(std::move(source).value(), native, config.gain,
                                                 std::move(producer), env);
    auto state = std::unique_ptr<CaptureStream::State>(new CaptureStream::State{
        std::move(config), std::move(shared), std::move(consumer), {}, {}, false});
    return CaptureStream(std::move(state));
  } catch (const std::bad_alloc&) {
    return too_large();
  } catch (const std::length_error&) {
    return too_large();
  }
}

CaptureStream::CaptureStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
CaptureStream::CaptureStream(CaptureStream&&) noexcept = default;

// A running stream is stopped before its state is replaced, because destroying a joinable
// std::thread terminates the process. Self-assignment changes nothing.
CaptureStream& CaptureStream::operator=(CaptureStream&& other) noexcept {
  if (this != &other) {
    if (state_ && state_->started) stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

CaptureStream::~CaptureStream() {
  // A moved-from stream has no state, hence the null test. Apart from destruction and assignment,
  // the members dereference state_ unchecked.
  if (state_ && state_->started) stop();
}

// The source starts first, since reopen_source() sets the format and sample ring the intake works
// from; the intake and the watchdog follow. Each failure undoes the stages before it. Calling it
// on a started stream succeeds without effect.
Status CaptureStream::start() {
  State& s = *state_;
  if (s.started) return {};
  StreamShared& shared = *s.shared;
  // Must happen before any thread is spawned, or a flag left over from an earlier stop would end
  // the new threads at once.
  shared.stop_requested.store(false);

  if (Status opened = reopen_source(shared); !opened) return opened;

  std::optional<ChunkProducer> producer;
  {
    std::lock_guard guard(shared.producer_lock);
    // Swapping with an empty optional takes the producer and marks it as taken in one step under
    // the lock.
    producer.swap(shared.chunk_producer);
  }
  if (!producer) {
    // This stream ran before; the source just started must not keep capturing unseen.
    s.stop_source();
    return CaptureError::invalid_state("chunk producer already taken");
  }

  AudioFormat input;
  {
    // Copies the format reopen_source() has just stored, so the intake begins with the one the
    // source was started in.
    std::lock_guard guard(shared.format_lock);
    input = shared.format;
  }
  const AudioFormat output{s.config.sample_rate, s.config.channels};

  // std::function needs a copyable body; the producer travels in a shared holder.
  auto intake_producer = std::make_shared<std::optional<ChunkProducer>>(std::move(producer));
  try {
    s.intake = shared.env.spawn("wavecord-intake",
                                [shared_ptr = s.shared, intake_producer, input, output] {
                                  ChunkProducer chunk_producer = std::move(**intake_producer);
                                  // Moving from the value leaves the optional engaged, so the
                                  // reset is what empties the holder; from then on the producer
                                  // lives and dies with the intake loop.
                                  intake_producer->reset();
                                  intake_loop(shared_ptr, std::move(chunk_producer), input, output);
                                });
  } catch (const std::exception& e) {
    s.stop_source();
    {
      // The thread never ran: keep the producer so the stream can be started again.
      std::lock_guard guard(shared.producer_lock);
      shared.chunk_producer = std::move(*intake_producer);
    }
    return CaptureError::backend("spawn intake thread: " + spawn_error_text(e));
  }

  try {
    s.watchdog = shared.env.spawn("wavecord-watchdog",
                                  [shared_ptr = s.shared] { watchdog_loop(shared_ptr); });
  } catch (const std::exception& e) {
    // Nothing may keep running behind a failed start: end the intake, then the source.
    shared.stop_requested.store(true);
    if (s.intake.joinable()) s.intake.join();
    s.stop_source();
    return CaptureError::backend("spawn watchdog thread: " + spawn_error_text(e));
  }

  s.started = true;
  return {};
}

std::optional<AudioChunk> CaptureStream::try_recv_chunk() { return state_->chunks.pop(); }

bool CaptureStream::try_recv_chunk(AudioChunk& chunk) { return state_->chunks.pop_into(chunk); }

// The flag goes up first so that the watchdog begins no further reopen once it sees it. Stopping
// the source may wait on source_lock while a reopen is in progress. The chunk consumer is left
// alone.
void CaptureStream::stop() {
  State& s = *state_;
  StreamShared& shared = *s.shared;
  shared.stop_requested.store(true);
  // Stops capture before the joins, so no new samples arrive while the threads wind down.
  s.stop_source();
  if (s.intake.joinable()) s.intake.join();
  if (s.watchdog.joinable()) s.watchdog.join();
  // A watchdog reopen that was already past its stop check may have started the source again
  // after the stop above; with both threads gone, this one is final.
  s.stop_source();
  s.started = false;
}

const CaptureStreamConfig& CaptureStream::config() const { return state_->config; }

bool CaptureStream::started() const { return state_->started; }

// Hands over the queued events and empties the queue, so each event is delivered once.
std::vector<StreamEvent> CaptureStream::take_events() { return state_->shared->events.take(); }

std::uint64_t CaptureStream::events_discarded() const { return state_->shared->events.discarded(); }

}  // namespace wavecord
