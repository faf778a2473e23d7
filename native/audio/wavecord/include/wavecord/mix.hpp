#pragma once
// The microphone-and-system source: both sides captured into rings of their own, normalised to
// 48 kHz stereo and mixed by the thread "wavecord-mix" into the stream's sample ring.
//
// The microphone is the clock: output is made at its pace, and the system side is resampled by
// linear interpolation with a ratio that follows the difference of the two backlogs, so slow
// drift between the two devices neither grows a backlog nor starves a side. A side silent for
// 60 ms is replaced by zeros so the other one still passes.
//
// The mixing pass lives in MixWorker so that tests can step it on virtual time; the thread runs
// mix_loop over the same worker.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "wavecord/normalizer.hpp"
#include "wavecord/sample_ring.hpp"
#include "wavecord/source.hpp"
#include "wavecord/stream_env.hpp"

namespace wavecord {

inline constexpr std::uint32_t kMixRate = 48000;
inline constexpr std::uint16_t kMixChannels = 2;
// Samples each side keeps at most after a pull (half a second of stereo), and the most raw
// samples one pull takes from a side's ring.
inline constexpr std::size_t kMixPendingMax = 48000;
inline constexpr std::size_t kMixPullMax = 48000;
// A side without data for this long is replaced by zeros; start-up waits at most as long for
// both sides.
inline constexpr std::uint64_t kMixSilenceNs = 60'000'000;
inline constexpr std::uint64_t kMixIdleSleepNs = 2'000'000;
// Drift correction: updates after this many mixed samples (100 ms), a ratio of one
// 38,400,000th per sample of backlog difference, within these limits and steps.
inline constexpr std::uint64_t kMixUpdateSamples = 9600;
inline constexpr double kMixBacklogSmoothing = 0.1;
inline constexpr double kMixRatioPerSample = 2.6041666666666667e-8;
inline constexpr double kMixRatioMin = 0.9995;
inline constexpr double kMixRatioMax = 1.0005;
inline constexpr double kMixRatioStep = 2e-5;

// One side as the mixing thread holds it.
struct MixChild {
  Normalizer normalizer;           // native format -> 48 kHz stereo
  SampleConsumer consumer;         // the ring the child writes
  std::vector<float> pending;      // normalised samples not yet mixed
  std::uint64_t last_data_ns = 0;  // when a pull last got samples; the start time at first
  std::vector<float> chunk;        // reused for each chunk the normaliser hands out
};

// The side's normaliser, from its native format to 48 kHz stereo.
using MixNormalizerFactory = Result<Normalizer> (*)(AudioFormat native);
Result<Normalizer> mix_normalizer(AudioFormat native);

// Starts one side on a fresh ring; its last_data is the time the start returned. A side that
// failed after its start began (its normaliser, or an exception out of its start) is stopped
// before the error is answered.
Result<MixChild> start_mix_child(CaptureSource& child, StreamEnv& env,
                                 MixNormalizerFactory make_normalizer = mix_normalizer);

// Moves what the side's ring holds (at most scratch.size() samples) through its normaliser into
// `pending`, keeping the newest kMixPendingMax samples. Fails only when the normaliser does.
Status pull_child(MixChild& child, std::span<float> scratch, StreamEnv& env);

class MixWorker {
 public:
  enum class Align { Ready, Waiting, Failed };
  enum class Step { Mixed, Idle, Failed };

  MixWorker(MixChild microphone, MixChild system, float mic_gain, float system_gain,
            SampleProducer output, StreamEnv& env);

  // One start-up attempt: pulls both sides; Ready once both have samples or kMixSilenceNs have
  // passed since `started_ns`.
  Align align(std::uint64_t started_ns);
  // One mixing pass: pull both sides, then mix what they have (or pass one side alone when the
  // other has been silent for kMixSilenceNs) into the output. Idle means nothing was written and
  // the caller should sleep.
  Step step();

  double ratio() const { return ratio_; }
  double position() const { return position_; }
  double backlog_average() const { return backlog_average_; }
  MixChild& microphone() { return mic_; }
  MixChild& system() { return sys_; }

 private:
  bool pull_both();
  void mix_resampled(std::size_t n);
  void zero_fill(std::size_t mic_taken);
  void emit();

  MixChild mic_;
  MixChild sys_;
  float mic_gain_;
  float system_gain_;
  SampleProducer output_producer_;
  StreamEnv& env_;
  std::vector<float> scratch_;
  std::vector<float> output_;
  double ratio_ = 1.0;            // system frames consumed per output frame
  double position_ = 0.0;         // fractional read position at the head of the system side
  double backlog_average_ = 0.0;  // smoothed (microphone - system) pending, in samples
  std::uint64_t mixed_since_update_ = 0;
};

// The thread body: start-up alignment, then passes until `stop` is set or a pull fails (which
// ends the thread silently; the stream's watchdog sees the silence and restarts the mix).
void mix_loop(MixWorker& worker, const std::atomic<bool>& stop, StreamEnv& env);

class MixSource final : public CaptureSource {
 public:
  MixSource(SourcePtr microphone, SourcePtr system, float mic_gain, float system_gain,
            StreamEnv& env = StreamEnv::system());
  ~MixSource() override;

  AudioFormat native_format() const override { return {kMixRate, kMixChannels}; }
  // Starts the microphone, then the system side, then the mixing thread. Whatever started is
  // stopped again when a later step fails. A start while a mixing thread is held (running, or
  // ended after a failed pull) answers success and drops `producer`.
  Status start(SampleProducer producer) override;
  // Joins the mixing thread first, so no child's ring is read after that child stopped.
  void stop() noexcept override;

  float mic_gain() const { return mic_gain_; }
  float system_gain() const { return system_gain_; }

 private:
  SourcePtr microphone_;
  SourcePtr system_;
  float mic_gain_;
  float system_gain_;
  StreamEnv& env_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::thread thread_;
};

}  // namespace wavecord
