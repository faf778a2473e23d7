#pragma once
// A WindowsAudio that plays a script, so the loopback sources, the WASAPI microphone and the
// capture loop run on Linux exactly as they would against Windows:
//
// - answers per call: every call answers S_OK unless the script queues a failure for it
//   (fail_next / fail_always, by call name) or a success that hands back a null interface
//   (null_next);
// - endpoints per data flow with friendly names, mix formats and buffer sizes, and a default;
// - packets: frame count, flags, samples or a null data pointer, device loss (a packet call that
//   fails from then on for that capture client), stalls (no packet for a while);
// - event waits: real waits on a condition variable (signalled when a packet is queued or on
//   set()), or scripted outcomes that answer at once (a 5 s activation time-out in no time);
// - process-loopback activations: the call's answer, when the completion fires (at once, from
//   another thread after a delay, never, or when the test says), and what the operation answers;
// - a record of the calls, Initialize arguments, event waits, events made and closed, and the
//   objects still alive, for the tests to inspect.
//
// One lock guards the script; any thread may call in. Objects it hands out keep the script alive.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "wavecord/os/win/audio_api.hpp"

namespace wavecord::os::win::testing {

// Call names the script knows, as failure keys and in the call record.
namespace call {
inline constexpr const char* kCoInitialize = "CoInitializeEx";
inline constexpr const char* kCreateEnumerator = "CoCreateInstance(MMDeviceEnumerator)";
inline constexpr const char* kDefaultEndpoint = "GetDefaultAudioEndpoint";
inline constexpr const char* kEnumEndpoints = "IMMDeviceEnumerator::EnumAudioEndpoints";
inline constexpr const char* kGetCount = "IMMDeviceCollection::GetCount";
inline constexpr const char* kItem = "IMMDeviceCollection::Item";
inline constexpr const char* kActivate = "IMMDevice::Activate(IAudioClient)";
inline constexpr const char* kInitialize = "IAudioClient::Initialize";
inline constexpr const char* kGetMixFormat = "IAudioClient::GetMixFormat";
inline constexpr const char* kGetBufferSize = "IAudioClient::GetBufferSize";
inline constexpr const char* kSetEventHandle = "IAudioClient::SetEventHandle";
inline constexpr const char* kGetService = "IAudioClient::GetService(IAudioCaptureClient)";
inline constexpr const char* kStart = "IAudioClient::Start";
inline constexpr const char* kStop = "IAudioClient::Stop";
inline constexpr const char* kCreateEvent = "CreateEventW";
inline constexpr const char* kGetNextPacketSize = "IAudioCaptureClient::GetNextPacketSize";
inline constexpr const char* kGetBuffer = "IAudioCaptureClient::GetBuffer";
inline constexpr const char* kReleaseBuffer = "IAudioCaptureClient::ReleaseBuffer";
inline constexpr const char* kActivateAsync = "ActivateAudioInterfaceAsync";
inline constexpr const char* kGetActivateResult = "GetActivateResult";
inline constexpr const char* kQueryAudioClient = "QueryInterface(IAudioClient)";
}  // namespace call

// A 32-bit float mix format (WAVE_FORMAT_IEEE_FLOAT).
inline WaveFormat float_format(std::uint32_t rate, std::uint16_t channels) {
  WaveFormat f;
  f.format_tag = kWaveFormatIeeeFloat;
  f.channels = channels;
  f.samples_per_sec = rate;
  f.bits_per_sample = 32;
  f.block_align = static_cast<std::uint16_t>(channels * 4);
  f.avg_bytes_per_sec = rate * f.block_align;
  return f;
}

// The same as WAVE_FORMAT_EXTENSIBLE with the IEEE-float sub-format.
inline WaveFormat extensible_float_format(std::uint32_t rate, std::uint16_t channels) {
  WaveFormat f = float_format(rate, channels);
  f.format_tag = kWaveFormatExtensible;
  f.cb_size = 22;
  f.valid_bits_per_sample = 32;
  f.channel_mask = channels == 2 ? 0x3 : 0x4;
  f.sub_format = kIeeeFloatSubFormat;
  return f;
}

inline WaveFormat pcm16_format(std::uint32_t rate, std::uint16_t channels) {
  WaveFormat f = float_format(rate, channels);
  f.format_tag = kWaveFormatPcm;
  f.bits_per_sample = 16;
  f.block_align = static_cast<std::uint16_t>(channels * 2);
  f.avg_bytes_per_sec = rate * f.block_align;
  return f;
}

// One step of a capture client's packet stream.
struct PacketStep {
  enum class Kind { Packet, Fail, Stall };
  Kind kind = Kind::Packet;
  // Packet: GetBuffer hands out `frames`, `flags` and `samples` (a null pointer when
  // `null_data`).
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
  std::vector<float> samples;
  bool null_data = false;
  // Fail: `call` (GetNextPacketSize or GetBuffer) answers `code` now and on every later call of
  // that capture client: the device is gone.
  std::string call;
  HResult code = kOk;
  // Stall: no packet is pending until this much time has passed since the step came up.
  std::chrono::milliseconds stall{0};

  static PacketStep packet(std::vector<float> samples, std::uint16_t channels,
                           std::uint32_t flags = 0) {
    PacketStep s;
    s.frames = static_cast<std::uint32_t>(samples.size() / (channels ? channels : 1));
    s.flags = flags;
    s.samples = std::move(samples);
    return s;
  }
  // A packet of `frames` frames whose data pointer is null (with or without the silent flag).
  static PacketStep null_packet(std::uint32_t frames, std::uint32_t flags) {
    PacketStep s;
    s.frames = frames;
    s.flags = flags;
    s.null_data = true;
    return s;
  }
  static PacketStep device_lost(std::string call, HResult code = kDeviceInvalidated) {
    PacketStep s;
    s.kind = Kind::Fail;
    s.call = std::move(call);
    s.code = code;
    return s;
  }
  static PacketStep stall_for(std::chrono::milliseconds duration) {
    PacketStep s;
    s.kind = Kind::Stall;
    s.stall = duration;
    return s;
  }
};

struct ScriptedEndpoint {
  std::optional<std::string> friendly_name;  // nothing: the property store cannot be read
  std::optional<WaveFormat> mix_format = float_format(48000, 2);  // nothing: a null block
  std::uint32_t buffer_frames = 480;                              // GetBufferSize
  std::string id;                                                 // for the record only
};

// What one process-loopback activation does.
struct ActivationPlan {
  enum class Completion { Immediately, AfterDelay, Never, Manual };
  Completion completion = Completion::Immediately;
  std::chrono::milliseconds delay{0};  // AfterDelay: from another thread
  bool null_operation = false;         // the call succeeds without an operation object
  HResult get_result_answer = kOk;     // what GetActivateResult itself answers
  HResult activation_result = kOk;     // the activation's own result code
  bool null_interface = false;         // success without an activated interface
  HResult query_answer = kOk;          // QueryInterface(IAudioClient)
  std::uint32_t buffer_frames = 480;   // of the activated client
};

struct InitializeCall {
  std::uint32_t share_mode = 0;
  std::uint32_t stream_flags = 0;
  std::int64_t buffer_duration = 0;
  std::int64_t periodicity = 0;
  WaveFormat format;
};

struct ActivationCall {
  std::u16string device_path;
  std::vector<std::uint8_t> parameters;
};

class AudioScript : public std::enable_shared_from_this<AudioScript> {
 public:
  // --- answers -------------------------------------------------------------------------------
  void fail_next(const std::string& name, HResult code) {
    std::lock_guard guard(lock_);
    next_answers_[name].push_back(code);
  }
  void fail_always(const std::string& name, HResult code) {
    std::lock_guard guard(lock_);
    always_answers_[name] = code;
  }
  // The next call of `name` succeeds but hands back no interface (or no format).
  void null_next(const std::string& name) {
    std::lock_guard guard(lock_);
    ++null_results_[name];
  }
  void set_system_message(HResult code, std::string message) {
    std::lock_guard guard(lock_);
    messages_[code] = std::move(message);
  }
  void set_process_id(std::uint32_t pid) {
    std::lock_guard guard(lock_);
    process_id_ = pid;
  }

  // --- endpoints -----------------------------------------------------------------------------
  // Adds an active endpoint; the first one of a flow becomes its default.
  void add_endpoint(DataFlow flow, ScriptedEndpoint endpoint) {
    std::lock_guard guard(lock_);
    auto& list = endpoints_[flow];
    list.push_back(std::move(endpoint));
    if (!default_index_.contains(flow)) default_index_[flow] = list.size() - 1;
  }
  // Which endpoint is the default one; nothing: GetDefaultAudioEndpoint answers ERROR_NOT_FOUND.
  void set_default_endpoint(DataFlow flow, std::optional<std::size_t> index) {
    std::lock_guard guard(lock_);
    if (index)
      default_index_[flow] = *index;
    else
      default_index_.erase(flow);
  }

  // --- packets -------------------------------------------------------------------------------
  // Packets go to whichever capture client reads next (clients of one script share them).
  void push(PacketStep step) {
    {
      std::lock_guard guard(lock_);
      packets_.push_back(std::move(step));
      ++pushed_;
    }
    changed_.notify_all();
  }
  void push_packet(std::vector<float> samples, std::uint16_t channels, std::uint32_t flags = 0) {
    push(PacketStep::packet(std::move(samples), channels, flags));
  }
  // Waits until every queued step has been taken and a drain has found nothing pending after
  // it (or a capture client has ended on a failure); false when that takes longer than `limit`.
  bool wait_drained(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit,
                             [&] { return packets_.empty() && drained_upto_ == pushed_; });
  }

  // --- event waits ---------------------------------------------------------------------------
  // Outcomes the next waits on manual-reset (activation) or auto-reset (capture) events answer
  // at once, whatever their time-out.
  void script_waits(bool manual_reset, std::vector<WaitOutcome> outcomes) {
    std::lock_guard guard(lock_);
    auto& queue = manual_reset ? manual_waits_ : auto_waits_;
    queue.insert(queue.end(), outcomes.begin(), outcomes.end());
  }

  // --- activations ---------------------------------------------------------------------------
  void plan_activation(ActivationPlan plan) {
    std::lock_guard guard(lock_);
    activation_plans_.push_back(plan);
  }
  // Fires the completion of the oldest activation planned as Manual (or Never) that has not
  // completed; false when there is none. A completion fired after the activating code gave up
  // is what the late-completion tests look for.
  bool complete_pending_activation() {
    std::shared_ptr<ActivationCompletion> completion;
    {
      std::lock_guard guard(lock_);
      if (pending_completions_.empty()) return false;
      completion = std::move(pending_completions_.front());
      pending_completions_.pop_front();
    }
    completion->completed();
    return true;
  }
  // Completions that Windows would still hold (planned Manual or Never, not fired yet).
  std::size_t pending_activations() {
    std::lock_guard guard(lock_);
    return pending_completions_.size();
  }

  // --- record --------------------------------------------------------------------------------
  std::vector<std::string> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  std::size_t count(const std::string& name) {
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), name));
  }
  std::vector<InitializeCall> initialize_calls() {
    std::lock_guard guard(lock_);
    return initialize_calls_;
  }
  std::vector<ActivationCall> activation_calls() {
    std::lock_guard guard(lock_);
    return activation_calls_;
  }
  // The time-out of every event wait, in order.
  std::vector<std::uint32_t> wait_timeouts() {
    std::lock_guard guard(lock_);
    return wait_timeouts_;
  }
  // ReleaseBuffer's frame counts, in order.
  std::vector<std::uint32_t> released_frames() {
    std::lock_guard guard(lock_);
    return released_frames_;
  }
  int events_made() {
    std::lock_guard guard(lock_);
    return events_made_;
  }
  int events_closed() {
    std::lock_guard guard(lock_);
    return events_closed_;
  }
  int open_events() {
    std::lock_guard guard(lock_);
    return events_made_ - events_closed_;
  }
  // Enumerators, devices, collections, clients, operations and activated interfaces alive.
  int live_objects() {
    std::lock_guard guard(lock_);
    return live_objects_;
  }
  int co_initialized() {  // CoInitializeEx calls that succeeded minus CoUninitialize calls
    std::lock_guard guard(lock_);
    return com_balance_;
  }
  // Clients started and not stopped (IAudioClient::Start without a later Stop).
  int running_clients() {
    std::lock_guard guard(lock_);
    return running_clients_;
  }
  // Capture clients that ended on a scripted device loss.
  int lost_clients() {
    std::lock_guard guard(lock_);
    return lost_clients_;
  }
  // GetBuffer calls without a ReleaseBuffer before them, or a ReleaseBuffer of another size.
  int protocol_errors() {
    std::lock_guard guard(lock_);
    return protocol_errors_;
  }

  // --- for the scripted objects --------------------------------------------------------------
  // The answer of `name` now, recorded. `null_out` tells a success without an interface.
  HResult answer(const std::string& name, bool* null_out = nullptr) {
    std::lock_guard guard(lock_);
    return answer_locked(name, null_out);
  }
  HResult answer_locked(const std::string& name, bool* null_out = nullptr) {
    calls_.push_back(name);
    if (auto it = next_answers_.find(name); it != next_answers_.end() && !it->second.empty()) {
      const HResult code = it->second.front();
      it->second.pop_front();
      return code;
    }
    if (auto it = always_answers_.find(name); it != always_answers_.end()) return it->second;
    if (null_out) {
      auto it = null_results_.find(name);
      *null_out = it != null_results_.end() && it->second > 0;
      if (*null_out) --it->second;
    }
    return kOk;
  }

  std::mutex lock_;
  std::condition_variable changed_;

  std::map<std::string, std::deque<HResult>> next_answers_;
  std::map<std::string, HResult> always_answers_;
  std::map<std::string, int> null_results_;
  std::map<HResult, std::string> messages_;
  std::uint32_t process_id_ = 4321;

  std::map<DataFlow, std::vector<ScriptedEndpoint>> endpoints_;
  std::map<DataFlow, std::size_t> default_index_;

  std::deque<PacketStep> packets_;
  std::optional<std::chrono::steady_clock::time_point> stall_until_;
  std::uint64_t pushed_ = 0;        // steps ever queued
  std::uint64_t drained_upto_ = 0;  // pushed_ when a drain last found the queue empty
  int lost_clients_ = 0;

  std::deque<WaitOutcome> manual_waits_;
  std::deque<WaitOutcome> auto_waits_;

  std::deque<ActivationPlan> activation_plans_;
  std::deque<std::shared_ptr<ActivationCompletion>> pending_completions_;
  std::vector<std::thread> completion_threads_;  // joined by ~ScriptedWindowsAudio

  std::vector<std::string> calls_;
  std::vector<InitializeCall> initialize_calls_;
  std::vector<ActivationCall> activation_calls_;
  std::vector<std::uint32_t> wait_timeouts_;
  std::vector<std::uint32_t> released_frames_;
  int events_made_ = 0;
  int events_closed_ = 0;
  int live_objects_ = 0;
  int com_balance_ = 0;
  int running_clients_ = 0;
  int protocol_errors_ = 0;

  // Whether a packet (or a failure) is pending now; a stall at the front holds it back until
  // its time is up. Called under the lock.
  bool packet_pending_locked() {
    while (!packets_.empty() && packets_.front().kind == PacketStep::Kind::Stall) {
      const auto now = std::chrono::steady_clock::now();
      if (!stall_until_) stall_until_ = now + packets_.front().stall;
      if (now < *stall_until_) return false;
      stall_until_.reset();
      packets_.pop_front();
    }
    return !packets_.empty();
  }
};

namespace detail {

// Counts itself among the script's live objects.
class Tracked {
 public:
  explicit Tracked(std::shared_ptr<AudioScript> script) : script_(std::move(script)) {
    std::lock_guard guard(script_->lock_);
    ++script_->live_objects_;
  }
  ~Tracked() {
    std::lock_guard guard(script_->lock_);
    --script_->live_objects_;
  }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

 protected:
  std::shared_ptr<AudioScript> script_;
};

class ScriptedEvent final : public Event {
 public:
  ScriptedEvent(std::shared_ptr<AudioScript> script, bool manual_reset)
      : script_(std::move(script)), manual_reset_(manual_reset) {}
  ~ScriptedEvent() override {
    std::lock_guard guard(script_->lock_);
    ++script_->events_closed_;
    script_->calls_.push_back("CloseHandle");
  }

  WaitOutcome wait(std::uint32_t timeout_ms) override {
    std::unique_lock guard(script_->lock_);
    script_->wait_timeouts_.push_back(timeout_ms);
    auto& scripted = manual_reset_ ? script_->manual_waits_ : script_->auto_waits_;
    if (!scripted.empty()) {
      const WaitOutcome outcome = scripted.front();
      scripted.pop_front();
      return outcome;
    }
    // A capture event is signalled while a packet is pending (the audio engine sets it per
    // packet); a stall keeps it quiet until the stall is over or the time-out passes.
    const auto ready = [&] {
      return signalled_ || (registered_ && script_->packet_pending_locked());
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!ready()) {
      auto next = until;
      if (script_->stall_until_) next = std::min(next, *script_->stall_until_);
      if (script_->changed_.wait_until(guard, next) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= until)
        break;
    }
    if (!ready()) return WaitOutcome::TimedOut;
    if (!manual_reset_) signalled_ = false;
    return WaitOutcome::Signalled;
  }

  bool set() override {
    {
      std::lock_guard guard(script_->lock_);
      script_->calls_.push_back("SetEvent");
      signalled_ = true;
    }
    script_->changed_.notify_all();
    return true;
  }

  // Registered with an audio client through SetEventHandle. Under the script's lock.
  void mark_registered() { registered_ = true; }

 private:
  std::shared_ptr<AudioScript> script_;
  bool manual_reset_;
  bool signalled_ = false;   // guarded by the script's lock
  bool registered_ = false;  // guarded by the script's lock
};

class ScriptedCaptureClient final : public AudioCaptureClient, Tracked {
 public:
  using Tracked::Tracked;

  HResult get_next_packet_size(std::uint32_t& frames) override {
    std::unique_lock guard(script_->lock_);
    frames = 0;
    if (lost_) return lost_code_locked(call::kGetNextPacketSize);
    const HResult code = script_->answer_locked(call::kGetNextPacketSize);
    if (failed(code)) return code;
    if (!script_->packet_pending_locked()) {
      if (script_->packets_.empty()) script_->drained_upto_ = script_->pushed_;
      guard.unlock();
      script_->changed_.notify_all();
      return kOk;
    }
    PacketStep& front = script_->packets_.front();
    if (front.kind == PacketStep::Kind::Fail && front.call == call::kGetNextPacketSize)
      return lose_locked(std::move(front));
    frames = front.kind == PacketStep::Kind::Packet ? std::max<std::uint32_t>(front.frames, 1) : 1;
    return kOk;
  }

  HResult get_buffer(const float*& data, std::uint32_t& frames, std::uint32_t& flags) override {
    std::lock_guard guard(script_->lock_);
    data = nullptr;
    frames = 0;
    flags = 0;
    if (lost_) return lost_code_locked(call::kGetBuffer);
    const HResult code = script_->answer_locked(call::kGetBuffer);
    if (failed(code)) return code;
    if (held_) ++script_->protocol_errors_;
    if (script_->packets_.empty() || script_->packets_.front().kind == PacketStep::Kind::Stall) {
      current_ = PacketStep{};  // nothing pending: an empty buffer, still to be released
      held_ = true;
      return kOk;
    }
    PacketStep& front = script_->packets_.front();
    if (front.kind == PacketStep::Kind::Fail) return lose_locked(std::move(front));
    current_ = std::move(front);
    script_->packets_.pop_front();
    held_ = true;
    data = current_.null_data ? nullptr : current_.samples.data();
    frames = current_.frames;
    flags = current_.flags;
    return kOk;
  }

  HResult release_buffer(std::uint32_t frames) override {
    std::lock_guard guard(script_->lock_);
    script_->released_frames_.push_back(frames);
    const HResult code = script_->answer_locked(call::kReleaseBuffer);
    if (!held_ || frames != current_.frames) ++script_->protocol_errors_;
    held_ = false;
    return code;
  }

 private:
  // Device loss: this call fails now, and every packet call later fails the same way.
  HResult lose_locked(PacketStep step) {
    script_->packets_.pop_front();
    lost_ = true;
    lost_step_ = std::move(step);
    ++script_->lost_clients_;
    if (script_->packets_.empty()) script_->drained_upto_ = script_->pushed_;
    script_->changed_.notify_all();
    return lost_step_.code;
  }
  HResult lost_code_locked(const char* name) {
    script_->calls_.push_back(name);
    return lost_step_.code;
  }

  bool lost_ = false;
  PacketStep lost_step_;
  PacketStep current_;  // the packet GetBuffer handed out
  bool held_ = false;
};

class ScriptedAudioClient final : public AudioClient, Tracked {
 public:
  ScriptedAudioClient(std::shared_ptr<AudioScript> script, std::optional<WaveFormat> mix_format,
                      std::uint32_t buffer_frames)
      : Tracked(std::move(script)), mix_format_(mix_format), buffer_frames_(buffer_frames) {}
  ~ScriptedAudioClient() override {
    std::lock_guard guard(script_->lock_);
    if (started_) --script_->running_clients_;
  }

  HResult initialize(std::uint32_t share_mode, std::uint32_t stream_flags,
                     std::int64_t buffer_duration, std::int64_t periodicity,
                     const WaveFormat& format) override {
    std::lock_guard guard(script_->lock_);
    script_->initialize_calls_.push_back(
        {share_mode, stream_flags, buffer_duration, periodicity, format});
    return script_->answer_locked(call::kInitialize);
  }
  HResult get_mix_format(std::optional<WaveFormat>& format) override {
    std::lock_guard guard(script_->lock_);
    bool null = false;
    const HResult code = script_->answer_locked(call::kGetMixFormat, &null);
    format = failed(code) || null ? std::nullopt : mix_format_;
    return code;
  }
  HResult get_buffer_size(std::uint32_t& frames) override {
    std::lock_guard guard(script_->lock_);
    const HResult code = script_->answer_locked(call::kGetBufferSize);
    frames = failed(code) ? 0 : buffer_frames_;
    return code;
  }
  HResult set_event_handle(Event& event) override {
    std::lock_guard guard(script_->lock_);
    const HResult code = script_->answer_locked(call::kSetEventHandle);
    if (!failed(code)) {
      if (auto* scripted = dynamic_cast<ScriptedEvent*>(&event)) scripted->mark_registered();
    }
    return code;
  }
  HResult get_capture_client(std::unique_ptr<AudioCaptureClient>& client) override {
    bool null = false;
    const HResult code = script_->answer(call::kGetService, &null);
    if (!failed(code) && !null) client = std::make_unique<ScriptedCaptureClient>(script_);
    return code;
  }
  HResult start() override {
    std::lock_guard guard(script_->lock_);
    const HResult code = script_->answer_locked(call::kStart);
    if (!failed(code) && !started_) {
      started_ = true;
      ++script_->running_clients_;
    }
    return code;
  }
  HResult stop() override {
    std::lock_guard guard(script_->lock_);
    const HResult code = script_->answer_locked(call::kStop);
    if (!failed(code) && started_) {
      started_ = false;
      --script_->running_clients_;
    }
    return code;
  }

 private:
  std::optional<WaveFormat> mix_format_;
  std::uint32_t buffer_frames_;
  bool started_ = false;  // guarded by the script's lock
};

class ScriptedDevice final : public Device, Tracked {
 public:
  ScriptedDevice(std::shared_ptr<AudioScript> script, ScriptedEndpoint endpoint)
      : Tracked(std::move(script)), endpoint_(std::move(endpoint)) {}

  HResult activate_audio_client(std::unique_ptr<AudioClient>& client) override {
    bool null = false;
    const HResult code = script_->answer(call::kActivate, &null);
    if (!failed(code) && !null)
      client = std::make_unique<ScriptedAudioClient>(script_, endpoint_.mix_format,
                                                     endpoint_.buffer_frames);
    return code;
  }
  std::optional<std::string> friendly_name() override { return endpoint_.friendly_name; }
  const ScriptedEndpoint& endpoint() const { return endpoint_; }

 private:
  ScriptedEndpoint endpoint_;
};

class ScriptedCollection final : public DeviceCollection, Tracked {
 public:
  ScriptedCollection(std::shared_ptr<AudioScript> script, std::vector<ScriptedEndpoint> endpoints)
      : Tracked(std::move(script)), endpoints_(std::move(endpoints)) {}

  HResult get_count(std::uint32_t& count) override {
    const HResult code = script_->answer(call::kGetCount);
    count = failed(code) ? 0 : static_cast<std::uint32_t>(endpoints_.size());
    return code;
  }
  HResult item(std::uint32_t index, std::unique_ptr<Device>& device) override {
    const HResult code = script_->answer(call::kItem);
    if (failed(code)) return code;
    if (index >= endpoints_.size()) return hresult(0x80070057);  // E_INVALIDARG
    device = std::make_unique<ScriptedDevice>(script_, endpoints_[index]);
    return kOk;
  }

 private:
  std::vector<ScriptedEndpoint> endpoints_;
};

class ScriptedEnumerator final : public DeviceEnumerator, Tracked {
 public:
  using Tracked::Tracked;

  HResult default_endpoint(DataFlow flow, std::unique_ptr<Device>& device) override {
    std::optional<ScriptedEndpoint> chosen;
    HResult code;
    {
      std::lock_guard guard(script_->lock_);
      code = script_->answer_locked(call::kDefaultEndpoint);
      if (failed(code)) return code;
      auto index = script_->default_index_.find(flow);
      auto list = script_->endpoints_.find(flow);
      if (index == script_->default_index_.end() || list == script_->endpoints_.end() ||
          index->second >= list->second.size())
        return kNotFound;
      chosen = list->second[index->second];
    }
    device = std::make_unique<ScriptedDevice>(script_, std::move(*chosen));
    return code;
  }
  HResult active_endpoints(DataFlow flow, std::unique_ptr<DeviceCollection>& devices) override {
    std::vector<ScriptedEndpoint> list;
    {
      std::lock_guard guard(script_->lock_);
      const HResult code = script_->answer_locked(call::kEnumEndpoints);
      if (failed(code)) return code;
      if (auto it = script_->endpoints_.find(flow); it != script_->endpoints_.end())
        list = it->second;
    }
    devices = std::make_unique<ScriptedCollection>(script_, std::move(list));
    return kOk;
  }
};

class ScriptedActivated final : public ActivatedInterface, Tracked {
 public:
  ScriptedActivated(std::shared_ptr<AudioScript> script, ActivationPlan plan)
      : Tracked(std::move(script)), plan_(plan) {}
  HResult query_audio_client(std::unique_ptr<AudioClient>& client) override {
    const HResult code = script_->answer(call::kQueryAudioClient);
    if (failed(code)) return code;
    if (failed(plan_.query_answer)) return plan_.query_answer;
    client = std::make_unique<ScriptedAudioClient>(script_, std::nullopt, plan_.buffer_frames);
    return kOk;
  }

 private:
  ActivationPlan plan_;
};

class ScriptedOperation final : public ActivationOperation, Tracked {
 public:
  ScriptedOperation(std::shared_ptr<AudioScript> script, ActivationPlan plan)
      : Tracked(std::move(script)), plan_(plan) {}
  HResult get_activate_result(HResult& activation_result,
                              std::unique_ptr<ActivatedInterface>& activated) override {
    const HResult code = script_->answer(call::kGetActivateResult);
    activation_result = kOk;
    if (failed(code)) return code;
    if (failed(plan_.get_result_answer)) return plan_.get_result_answer;
    activation_result = plan_.activation_result;
    if (!failed(plan_.activation_result) && !plan_.null_interface)
      activated = std::make_unique<ScriptedActivated>(script_, plan_);
    return kOk;
  }

 private:
  ActivationPlan plan_;
};

}  // namespace detail

class ScriptedWindowsAudio final : public WindowsAudio {
 public:
  ScriptedWindowsAudio() = default;
  ~ScriptedWindowsAudio() override {
    std::vector<std::thread> threads;
    std::deque<std::shared_ptr<ActivationCompletion>> never_fired;
    {
      std::lock_guard guard(script->lock_);
      threads.swap(script->completion_threads_);
      // Windows lets go of handlers it never completed; what they hold may refer to the script.
      never_fired.swap(script->pending_completions_);
    }
    for (auto& t : threads) t.join();
  }
  ScriptedWindowsAudio(const ScriptedWindowsAudio&) = delete;
  ScriptedWindowsAudio& operator=(const ScriptedWindowsAudio&) = delete;

  HResult co_initialize_multithreaded() override {
    std::lock_guard guard(script->lock_);
    const HResult code = script->answer_locked(call::kCoInitialize);
    if (!failed(code)) ++script->com_balance_;
    return code;
  }
  void co_uninitialize() override {
    std::lock_guard guard(script->lock_);
    script->calls_.push_back("CoUninitialize");
    --script->com_balance_;
  }
  HResult create_device_enumerator(std::unique_ptr<DeviceEnumerator>& enumerator) override {
    bool null = false;
    const HResult code = script->answer(call::kCreateEnumerator, &null);
    if (!failed(code) && !null) enumerator = std::make_unique<detail::ScriptedEnumerator>(script);
    return code;
  }
  HResult create_event(bool manual_reset, std::unique_ptr<Event>& event) override {
    std::lock_guard guard(script->lock_);
    const HResult code = script->answer_locked(call::kCreateEvent);
    if (failed(code)) return code;
    ++script->events_made_;
    event = std::make_unique<detail::ScriptedEvent>(script, manual_reset);
    return kOk;
  }
  HResult activate_audio_interface_async(const std::u16string& device_path,
                                         std::span<const std::uint8_t> parameters,
                                         std::shared_ptr<ActivationCompletion> completion,
                                         std::unique_ptr<ActivationOperation>& operation) override {
    ActivationPlan plan;
    {
      std::lock_guard guard(script->lock_);
      script->activation_calls_.push_back(
          {device_path, std::vector<std::uint8_t>(parameters.begin(), parameters.end())});
      const HResult code = script->answer_locked(call::kActivateAsync);
      if (failed(code)) return code;
      if (!script->activation_plans_.empty()) {
        plan = script->activation_plans_.front();
        script->activation_plans_.pop_front();
      }
      if (plan.null_operation) return kOk;
    }
    // Made outside the lock: a tracked object takes it to count itself.
    operation = std::make_unique<detail::ScriptedOperation>(script, plan);
    {
      std::lock_guard guard(script->lock_);
      switch (plan.completion) {
        case ActivationPlan::Completion::Immediately:
          break;
        case ActivationPlan::Completion::AfterDelay:
          script->completion_threads_.emplace_back([completion, delay = plan.delay] {
            std::this_thread::sleep_for(delay);
            completion->completed();
          });
          return kOk;
        case ActivationPlan::Completion::Never:
        case ActivationPlan::Completion::Manual:
          script->pending_completions_.push_back(std::move(completion));
          return kOk;
      }
    }
    completion->completed();  // Windows may complete before the call returns
    return kOk;
  }
  std::uint32_t current_process_id() override {
    std::lock_guard guard(script->lock_);
    return script->process_id_;
  }
  std::string system_message(HResult code) override {
    std::lock_guard guard(script->lock_);
    auto it = script->messages_.find(code);
    return it == script->messages_.end() ? std::string() : it->second;
  }

  std::shared_ptr<AudioScript> script = std::make_shared<AudioScript>();
};

}  // namespace wavecord::os::win::testing
