#pragma once
// A capture source that plays a script: what each start answers, what its thread writes and
// when it falls silent. The test keeps the script to steer and inspect the source.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "wavecord/source.hpp"

namespace wavecord::testing {

struct StartPlan {
  enum class Outcome { Ok, Fail, Throw };
  Outcome outcome = Outcome::Ok;
  CaptureError error = CaptureError::device_not_found();
  float value = 0.25f;  // every sample written
  // Frames written before the run falls silent (the thread stays until stop).
  std::uint64_t frames_before_silence = std::numeric_limits<std::uint64_t>::max();
};

struct SourceScript {
  std::mutex lock;
  std::deque<StartPlan> plans;  // one per start; when empty, default_plan
  StartPlan default_plan;
  AudioFormat format{48000, 2};

  std::atomic<int> starts{0};   // every start that ran its plan
  std::atomic<int> stops{0};    // every stop() call
  std::atomic<int> running{0};  // capture threads alive

  StartPlan next_plan() {
    std::lock_guard guard(lock);
    if (plans.empty()) return default_plan;
    StartPlan plan = plans.front();
    plans.pop_front();
    return plan;
  }
  void set_format(AudioFormat f) {
    std::lock_guard guard(lock);
    format = f;
  }
  AudioFormat current_format() {
    std::lock_guard guard(lock);
    return format;
  }
};

class ScriptedSource final : public CaptureSource {
 public:
  explicit ScriptedSource(std::shared_ptr<SourceScript> script) : script_(std::move(script)) {}
  ~ScriptedSource() override { stop(); }

  AudioFormat native_format() const override { return script_->current_format(); }

  Status start(SampleProducer producer) override {
    if (thread_.joinable()) return {};
    StartPlan plan = script_->next_plan();
    ++script_->starts;
    if (plan.outcome == StartPlan::Outcome::Fail) return plan.error;
    if (plan.outcome == StartPlan::Outcome::Throw) throw std::runtime_error("scripted failure");
    stop_flag_.store(false);
    const AudioFormat format = script_->current_format();
    ++script_->running;
    thread_ = std::thread([this, plan, format, producer = std::move(producer)]() mutable {
      // 10 ms blocks at twice real time keep tests short without depending on speed.
      const std::size_t block_frames = format.rate / 100;
      std::vector<float> block(block_frames * format.channels, plan.value);
      std::uint64_t left = plan.frames_before_silence;
      while (!stop_flag_.load()) {
        if (left > 0) {
          const std::uint64_t frames = std::min<std::uint64_t>(left, block_frames);
          (void)producer.push(std::span<const float>(block.data(), frames * format.channels));
          left -= frames;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      --script_->running;
    });
    return {};
  }

  void stop() noexcept override {
    ++script_->stops;
    stop_flag_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<SourceScript> script_;
  std::atomic<bool> stop_flag_{false};
  std::thread thread_;
};

// Builds scripted sources for every kind and notes what it was asked for. Streams may be opened on
// several threads at once (as the program's platform allows), so the notes are kept under a lock;
// tests read them once those threads are done.
class ScriptedPlatform final : public SourcePlatform {
 public:
  explicit ScriptedPlatform(std::shared_ptr<SourceScript> script) : script_(std::move(script)) {}

  SourcePtr microphone(std::optional<std::string> device) const override {
    note("microphone " + device.value_or("-"));
    return std::make_unique<ScriptedSource>(script_);
  }
  SourcePtr system_loopback(std::optional<std::string> device, bool exclude) const override {
    note("system " + device.value_or("-") + (exclude ? " exclude" : ""));
    return std::make_unique<ScriptedSource>(script_);
  }
  SourcePtr process_loopback(std::uint32_t pid, std::uint8_t mode) const override {
    note("process " + std::to_string(pid) + " mode " + std::to_string(mode));
    return std::make_unique<ScriptedSource>(script_);
  }

  mutable std::vector<std::string> calls;

 private:
  void note(std::string call) const {
    std::lock_guard guard(calls_lock_);
    calls.push_back(std::move(call));
  }

  mutable std::mutex calls_lock_;
  std::shared_ptr<SourceScript> script_;
};

}  // namespace wavecord::testing
