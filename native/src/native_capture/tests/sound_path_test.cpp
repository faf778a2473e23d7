// The share's sound path: the channels it hands chunks over with, the capture thread over the
// audio engine's stream (with a source the test feeds), and the forwarding task over a recording
// audio source.

#include "kavro/native_capture/sound_path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <thread>

#include "log_lines.hpp"
#include "recording_room_client.hpp"
#include "virtual_clock.hpp"
#include "wavecord/intake.hpp"

namespace kavro::native_capture {
namespace {

using namespace std::chrono_literals;
using testing::LogLines;
using testing::RecordingAudioSource;
using testing::RecordingRoomClient;
using testing::VirtualClock;
using wavecord::AudioChunk;

constexpr std::uint64_t kChunkSamples = 1920;  // 20 ms of 48 kHz stereo

// ---- channels ----

TEST(BoundedChannel, FullAndClosedHandTheValueBackAndTheQueueDrainsAfterTheSendersGo) {
  auto [tx, rx] = make_bounded<std::string>(2);
  ChunkSender unattached;
  AudioChunk chunk;
  EXPECT_EQ(unattached.try_send(chunk), TrySend::Closed);

  std::string a = "a", b = "b", c = "c";
  EXPECT_EQ(tx.try_send(a), TrySend::Sent);
  BoundedSender<std::string> second = tx;  // a copy is another sender of the same channel
  EXPECT_EQ(second.try_send(b), TrySend::Sent);
  EXPECT_EQ(tx.try_send(c), TrySend::Full);
  EXPECT_EQ(c, "c") << "a refused value stays with the caller";
  EXPECT_EQ(rx.size(), 2u);

  tx.release();
  EXPECT_EQ(rx.recv(), "a");
  second.release();
  EXPECT_EQ(rx.recv(), "b") << "queued values still come after the last sender is gone";
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_FALSE(rx.aborted());

  auto [tx2, rx2] = make_bounded<std::string>(2);
  { auto gone = std::move(rx2); }
  EXPECT_EQ(tx2.try_send(c), TrySend::Closed);
  EXPECT_EQ(c, "c");
}

TEST(BoundedChannel, CloserEndsAWaitingReceiverAtOnceAndDropsWhatIsQueued) {
  auto [tx, rx] = make_bounded<int>(4);
  int one = 1;
  ASSERT_EQ(tx.try_send(one), TrySend::Sent);
  ASSERT_EQ(rx.recv(), 1);
  std::optional<int> got = 42;
  std::thread waiter([&, &rx = rx] { got = rx.recv(); });
  rx.closer().close();
  waiter.join();
  EXPECT_EQ(got, std::nullopt) << "the wait ended although a sender is still there";
  EXPECT_TRUE(rx.aborted());
  int two = 2;
  EXPECT_EQ(tx.try_send(two), TrySend::Closed);
}

TEST(OneShotChannel, ReceiverLearnsSentOrDroppedAndSendFailsOnceTheReceiverIsGone) {
  {
    auto [tx, rx] = make_oneshot<Result<void>>();
    std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(make_error("no"))); });
    auto got = rx.recv();
    sender.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->error(), "no");
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_FALSE(rx.wait_for(0ms));
    { auto gone = std::move(tx); }
    EXPECT_TRUE(rx.wait_for(0ms));
    EXPECT_EQ(rx.recv(), std::nullopt) << "released without sending";
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(7));
  }
}

// ---- the stream's request ----

TEST(SoundPath, StreamRequestForSystemAndApplicationSound) {
  const auto system = share_audio_stream_config(std::nullopt);
  const auto app = share_audio_stream_config(4242);
  EXPECT_EQ(system.kind, wavecord::SourceKind::SystemLoopback);
  EXPECT_TRUE(system.exclude_own_process);
  EXPECT_EQ(system.target_pid, std::nullopt);
  EXPECT_EQ(app.kind, wavecord::SourceKind::ProcessLoopback);
  EXPECT_FALSE(app.exclude_own_process);
  EXPECT_EQ(app.target_pid, 4242u);
  for (const auto& c : {system, app}) {
    EXPECT_EQ(c.loopback_mode, 0);
    EXPECT_EQ(c.device, std::nullopt);
    EXPECT_EQ(c.mic_device, std::nullopt);
    EXPECT_EQ(c.system_device, std::nullopt);
    EXPECT_EQ(c.sample_rate, 48000u);
    EXPECT_EQ(c.channels, 2);
    EXPECT_EQ(c.chunk_ms, 20u);
    EXPECT_EQ(c.ring_capacity_chunks, 50u);
    EXPECT_EQ(c.gain, 1.0f);
    EXPECT_EQ(c.mix_mic_gain, 1.0f);
    EXPECT_EQ(c.mix_system_gain, 1.0f);
  }
}

// ---- the capture thread over a fed source ----

// What the fed sources share with the test: samples still to write, how starts answer, and what
// the engine did with its sources.
struct FeedScript {
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t pending = 0;                          // guarded by lock
  std::optional<wavecord::CaptureError> start_error;  // guarded by lock
  wavecord::AudioFormat format{48000, 2};             // guarded by lock
  std::vector<std::string> calls;                     // guarded by lock; what the platform made
  int starts = 0;                                     // guarded by lock
  int running = 0;                                    // guarded by lock

  void feed_chunks(std::uint64_t chunks) {
    {
      std::lock_guard guard(lock);
      pending += chunks * kChunkSamples;
    }
    changed.notify_all();
  }
  bool wait_written() {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 10s, [&] { return pending == 0; });
  }
  int running_now() {
    std::lock_guard guard(lock);
    return running;
  }
};

// Writes the samples the test feeds (0.5 each) as fast as the sample ring takes them.
class FedSource final : public wavecord::CaptureSource {
 public:
  explicit FedSource(std::shared_ptr<FeedScript> script) : script_(std::move(script)) {}
  ~FedSource() override { stop(); }

  wavecord::AudioFormat native_format() const override {
    std::lock_guard guard(script_->lock);
    return script_->format;
  }
  wavecord::Status start(wavecord::SampleProducer producer) override {
    if (thread_.joinable()) return {};
    {
      std::lock_guard guard(script_->lock);
      ++script_->starts;
      if (script_->start_error) return *script_->start_error;
      ++script_->running;
    }
    halt_ = false;
    thread_ = std::thread([this, producer = std::move(producer)]() mutable {
      const std::vector<float> block(9600, 0.5f);
      std::unique_lock guard(script_->lock);
      while (!halt_) {
        if (script_->pending == 0) {
          script_->changed.wait_for(guard, 1ms);
          continue;
        }
        const std::uint64_t n = std::min<std::uint64_t>(script_->pending, block.size());
        guard.unlock();
        const std::uint64_t stored = producer.push(std::span<const float>(block.data(), n));
        guard.lock();
        script_->pending -= stored;
        script_->changed.notify_all();
        if (stored < n) script_->changed.wait_for(guard, 1ms);  // the ring is full for now
      }
      --script_->running;
    });
    return {};
  }
  void stop() noexcept override {
    {
      std::lock_guard guard(script_->lock);
      halt_ = true;
    }
    script_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<FeedScript> script_;
  bool halt_ = false;  // guarded by script_->lock
  std::thread thread_;
};

class FedPlatform final : public wavecord::SourcePlatform {
 public:
  explicit FedPlatform(std::shared_ptr<FeedScript> script) : script_(std::move(script)) {}
  wavecord::SourcePtr microphone(std::optional<std::string>) const override {
    return make("microphone");
  }
  wavecord::SourcePtr system_loopback(std::optional<std::string> device,
                                      bool exclude) const override {
    return make("system " + device.value_or("-") + (exclude ? " exclude" : ""));
  }
  wavecord::SourcePtr process_loopback(std::uint32_t pid, std::uint8_t mode) const override {
    return make("process " + std::to_string(pid) + " mode " + std::to_string(mode));
  }

 private:
  wavecord::SourcePtr make(std::string call) const {
    {
      std::lock_guard guard(script_->lock);
      script_->calls.push_back(std::move(call));
    }
    return std::make_unique<FedSource>(script_);
  }
  std::shared_ptr<FeedScript> script_;
};

// The engine's threads on real threads, with the engine clock frozen (so its watchdog never sees
// a stall) and short real sleeps; counts the intake's idle polls.
class FrozenEnv final : public wavecord::StreamEnv {
 public:
  std::uint64_t now_ns() override { return 0; }
  void sleep_ns(std::uint64_t ns) override {
    if (ns == wavecord::kIntakeIdleSleepNs) ++intake_idle;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::uint64_t>(ns, 2'000'000)));
  }
  std::thread spawn(std::string role, std::function<void()> body) override {
    return wavecord::StreamEnv::system().spawn(std::move(role), std::move(body));
  }
  std::atomic<std::uint64_t> intake_idle{0};
};

struct CaptureFixture {
  CaptureFixture() {
    clock.hold_time = true;
    auto [tx, rx] = make_bounded<AudioChunk>(kAudioChannelCapacity);
    auto [ready_tx, ready_rx] = make_oneshot<Result<void>>();
    chunks = std::move(rx);
    ready = std::move(ready_rx);
    args.stop = stop;
    args.chunks = std::move(tx);
    args.ready = std::move(ready_tx);
    args.stream_deps = {&platform, &env};
    args.clock = &clock;
  }
  ~CaptureFixture() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }
  void start(std::optional<std::uint32_t> process = std::nullopt) {
    args.process = process;
    thread = std::thread([this] { audio_capture_thread(std::move(args)); });
  }
  // Feeds `n` chunks and waits until the engine and the capture thread have moved all of them:
  // written into the sample ring, then an idle intake poll and an idle capture poll that began
  // after everything was there (two of each, as one may have begun before).
  void feed_and_settle(std::uint64_t n) {
    script->feed_chunks(n);
    ASSERT_TRUE(script->wait_written());
    const auto intake = env.intake_idle.load();
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (env.intake_idle.load() < intake + 2) {
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      std::this_thread::sleep_for(200us);
    }
    ASSERT_TRUE(clock.wait_sleeps(clock.sleep_count(), 2));
  }

  LogLines log;
  std::shared_ptr<FeedScript> script = std::make_shared<FeedScript>();
  FedPlatform platform{script};
  FrozenEnv env;
  VirtualClock clock;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  AudioCaptureArgs args;
  ChunkReceiver chunks;
  ReadinessReceiver ready;
  std::thread thread;
};

TEST(AudioCaptureThread, ReportsReadinessForTheSoundAskedForAndEndsOnTheStopFlag) {
  for (auto process : std::vector<std::optional<std::uint32_t>>{std::nullopt, 4242u}) {
    CaptureFixture f;
    f.start(process);
    auto ready = f.ready.recv();
    ASSERT_TRUE(ready.has_value());
    EXPECT_TRUE(ready->ok());
    // A stop while the stream delivers nothing: only the end is logged.
    f.stop->store(true);
    f.thread.join();
    EXPECT_EQ(f.script->calls,
              std::vector<std::string>{process ? "process 4242 mode 0" : "system - exclude"});
    EXPECT_EQ(f.script->running_now(), 0) << "the stream was stopped";
    EXPECT_EQ(f.log.all(),
              std::vector<std::string>{"info [native_capture] audio capture thread ended"});
    EXPECT_EQ(f.chunks.recv(), std::nullopt) << "the thread's end closed the channel";
  }
}

TEST(AudioCaptureThread, OpenAndStartFailuresAreReadinessFailuresWithTheEnginesText) {
  struct Case {
    std::optional<wavecord::CaptureError> start_error;
    wavecord::AudioFormat format;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt,
       {0, 0},
       "invalid argument: backend native_format must have non-zero rate and "
       "channels"},
      {wavecord::CaptureError::device_not_found(), {48000, 2}, "device not found"},
      {wavecord::CaptureError::backend("IAudioClient::Initialize: 0x88890008"),
       {48000, 2},
       "backend error: IAudioClient::Initialize: 0x88890008"},
  };
  for (const auto& c : cases) {
    CaptureFixture f;
    f.script->start_error = c.start_error;
    f.script->format = c.format;
    f.start();
    auto ready = f.ready.recv();
    f.thread.join();
    ASSERT_TRUE(ready.has_value()) << c.text;
    ASSERT_FALSE(ready->ok());
    EXPECT_EQ(ready->error(), c.text);
    EXPECT_EQ(f.script->running_now(), 0);
    EXPECT_TRUE(f.log.all().empty()) << c.text;
    EXPECT_EQ(f.chunks.recv(), std::nullopt);
  }
}

TEST(AudioCaptureThread, NobodyWaitingForReadinessStopsTheStreamAndClosesTheChannel) {
  CaptureFixture f;
  { auto gone = std::move(f.ready); }
  f.start();
  f.thread.join();
  EXPECT_EQ(f.script->starts, 1);
  EXPECT_EQ(f.script->running_now(), 0);
  EXPECT_EQ(f.log.all(),
            std::vector<std::string>{"warning [native_capture] audio ready receiver dropped"});
  EXPECT_EQ(f.chunks.recv(), std::nullopt);
}

TEST(AudioCaptureThread, AFullChannelDropsTheNewChunkAndReportsTheCountAtMostOnceASecond) {
  CaptureFixture f;
  f.start();
  ASSERT_TRUE(f.ready.recv().value().ok());
  const std::string report = "warning [native_capture] audio chunks dropped (full): ";

  // 50 fit, then 10 dropped within the first second: not reported yet. Fed in two goes: the
  // engine's ring holds 50 chunks too, and 60 at once may overflow it before this thread reads.
  f.feed_and_settle(50);
  f.feed_and_settle(10);
  EXPECT_EQ(f.chunks.size(), 50u);
  EXPECT_TRUE(f.log.starting("warning").empty());

  f.clock.set_elapsed(1s);
  f.feed_and_settle(1);  // the first drop a second after the loop began reports all eleven
  EXPECT_EQ(f.log.starting("warning"), std::vector<std::string>{report + "11"});

  f.clock.set_elapsed(1500ms);
  f.feed_and_settle(3);  // counted, not reported
  f.clock.set_elapsed(2s);
  f.feed_and_settle(1);
  EXPECT_EQ(f.log.starting("warning"), (std::vector<std::string>{report + "11", report + "4"}));

  f.stop->store(true);
  f.thread.join();
  std::size_t queued = 0;
  while (auto chunk = f.chunks.recv()) {
    ++queued;
    EXPECT_EQ(chunk->frames, 960u);
    EXPECT_EQ(chunk->samples.size(), kChunkSamples);
  }
  EXPECT_EQ(queued, 50u) << "the queued chunks stayed; the new ones went";
}

TEST(AudioCaptureThread, AGoneReceiverStopsTheCaptureAtTheNextChunk) {
  CaptureFixture f;
  f.start(7);
  ASSERT_TRUE(f.ready.recv().value().ok());
  { auto gone = std::move(f.chunks); }
  f.script->feed_chunks(1);
  f.thread.join();  // ends by itself
  EXPECT_EQ(f.script->running_now(), 0);
  EXPECT_EQ(f.log.all(), (std::vector<std::string>{
                             "info [native_capture] audio receiver closed, stopping capture",
                             "info [native_capture] audio capture thread ended",
                         }));
}

// ---- the forwarding task ----

AudioChunk chunk_of(std::vector<float> samples, std::uint64_t frames) {
  AudioChunk chunk;
  chunk.samples = std::move(samples);
  chunk.frames = frames;
  chunk.sequence = 99;  // never looked at
  chunk.flags = AudioChunk::DISCONTINUITY;
  return chunk;
}

struct ForwardFixture {
  ForwardFixture() {
    clock.hold_time = true;
    auto [tx, rx] = make_bounded<AudioChunk>(kAudioChannelCapacity);
    sender = std::move(tx);
    closer = rx.closer();
    args.chunks = std::move(rx);
    args.source = client.create_audio_source({}, 48000, 2, 100);
    args.clock = &clock;
  }
  RecordingAudioSource& source() { return *client.audio_sources().front(); }
  void send(AudioChunk chunk) { ASSERT_EQ(sender.try_send(chunk), TrySend::Sent); }

  LogLines log;
  RecordingRoomClient client;
  VirtualClock clock;
  ChunkSender sender;
  BoundedCloser<AudioChunk> closer;
  AudioForwardArgs args;
};

TEST(AudioForwardTask, ConvertsEachChunkToOneSixteenBitFrameAndEndsWithTheChannel) {
  ForwardFixture f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  f.send(chunk_of({1.5f, 1.0f, 0.5f, -1.0f, -2.0f, nan}, 3));
  f.send(chunk_of(std::vector<float>(1920, 0.25f), 960));
  f.sender.release();
  audio_forward_task(std::move(f.args));  // drains the queue, then sees the channel end

  const auto frames = f.source().frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].samples, (std::vector<std::int16_t>{32767, 32767, 16383, -32767, -32767, 0}));
  EXPECT_EQ(frames[0].channels, 2u);
  EXPECT_EQ(frames[0].samples_per_channel, 3u);
  EXPECT_EQ(frames[1].sample_rate, 48000u);
  EXPECT_EQ(frames[1].channels, 2u);
  EXPECT_EQ(frames[1].samples_per_channel, 960u);
  EXPECT_EQ(frames[1].samples, std::vector<std::int16_t>(1920, 8191));
  EXPECT_EQ(f.log.all(),
            std::vector<std::string>{"info [native_capture] audio forward task ended"});
}

TEST(AudioForwardTask, FailedFramesAreCountedAndReportedAtMostOnceASecondWithTheLastText) {
  ForwardFixture f;
  // Each frame is taken at the next of these times since the task began.
  struct TimedSource final : AudioSource {
    TimedSource(std::shared_ptr<AudioSource> inner, VirtualClock& clock)
        : inner(std::move(inner)), clock(clock) {}
    Result<void> capture_frame(const AudioFrameView& frame) override {
      clock.set_elapsed(at.front());
      at.erase(at.begin());
      return inner->capture_frame(frame);
    }
    std::shared_ptr<AudioSource> inner;
    VirtualClock& clock;
    std::vector<MediaClock::Duration> at{0ms, 500ms, 1000ms, 1200ms, 1500ms};
  };
  f.args.source = std::make_shared<TimedSource>(f.args.source, f.clock);
  f.source().fail_capture("audio source is closed", 1);  // the first frame it accepts
  const AudioChunk empty = chunk_of({}, 0);              // channel count 0: the source refuses it
  const AudioChunk good = chunk_of(std::vector<float>(1920, 0.0f), 960);
  f.send(empty);  // 0 s: failure 1
  f.send(good);   // 0.5 s: failure 2, the scripted one
  f.send(empty);  // 1 s: failure 3, a second after the start: reported with this text
  f.send(good);   // 1.2 s: taken
  f.send(empty);  // 1.5 s: failure 1 of the next report, not reported
  f.sender.release();
  audio_forward_task(std::move(f.args));

  EXPECT_EQ(f.source().attempts(), 5u);
  EXPECT_EQ(f.source().frames().size(), 1u);
  EXPECT_EQ(f.log.all(), (std::vector<std::string>{
                             "warning [native_capture] audio capture_frame failed 3 time(s): "
                             "audio frame format mismatch: expected 48000 Hz 2 ch, got 48000 Hz "
                             "0 ch",
                             "info [native_capture] audio forward task ended",
                         }));
}

TEST(AudioForwardTask, AnAbortEndsTheTaskSilentlyWithoutForwardingWhatIsQueued) {
  ForwardFixture f;
  f.source().gate().close();
  std::thread task([&] { audio_forward_task(std::move(f.args)); });
  f.send(chunk_of(std::vector<float>(1920, 0.0f), 960));
  ASSERT_TRUE(f.source().gate().wait_entered(1));  // the first chunk is being taken
  f.send(chunk_of(std::vector<float>(1920, 0.0f), 960));
  f.closer.close();
  f.source().gate().open();
  task.join();
  EXPECT_EQ(f.source().frames().size(), 1u);
  EXPECT_TRUE(f.log.all().empty());
}

}  // namespace
}  // namespace kavro::native_capture
