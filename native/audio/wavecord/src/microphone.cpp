#include "wavecord/microphone.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace wavecord {

// The microphone thread's stop flag. A mutex and condition variable rather than atomic
// wait/notify: the Windows build's standard library can miss an atomic notification and leave
// the thread (and the stop that joins it) asleep for ever.
struct MicStopFlag {
  void raise() {
    {
      std::lock_guard guard(lock);
      raised = true;
    }
    changed.notify_all();
  }
  void lower() {
    std::lock_guard guard(lock);
    raised = false;
  }
  void wait_raised() {
    std::unique_lock guard(lock);
    changed.wait(guard, [this] { return raised; });
  }

  std::mutex lock;
  std::condition_variable changed;
  bool raised = false;
};

namespace {

// A wanted name matches byte for byte (no case folding, no trimming); without one, the
// library's default input device.
Result<std::unique_ptr<InputDevice>> find_device(const AudioInputLibrary& library,
                                                 const std::optional<std::string>& wanted) {
  if (!wanted) {
    std::unique_ptr<InputDevice> device = library.default_input_device();
    if (!device) return CaptureError::device_not_found();
    return device;
  }
  auto devices = library.input_devices();
  if (!devices) return CaptureError::device_not_found();
  for (auto& device : *devices) {
    if (!device) continue;
    const std::optional<std::string> name = device->name();
    if (name && *name == *wanted) return std::move(device);
  }
  return CaptureError::device_not_found();
}

// One report from the microphone thread to the waiting start. The sender's end closes when the
// thread lets go of it, so a thread that ends before reporting cannot leave start waiting.
struct Readiness {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<Status> report;  // guarded by lock
  bool sender_gone = false;      // guarded by lock
};

class ReadinessSender {
 public:
  explicit ReadinessSender(std::shared_ptr<Readiness> channel) : channel_(std::move(channel)) {}
  ReadinessSender(ReadinessSender&& other) noexcept : channel_(std::move(other.channel_)) {}
  ReadinessSender& operator=(ReadinessSender&&) = delete;
  ~ReadinessSender() { close(); }

  void send(Status status) {
    if (!channel_) return;
    {
      std::lock_guard guard(channel_->lock);
      if (!channel_->report) channel_->report = std::move(status);
    }
    channel_->changed.notify_all();
  }

  void close() {
    if (!channel_) return;
    {
      std::lock_guard guard(channel_->lock);
      channel_->sender_gone = true;
    }
    channel_->changed.notify_all();
    channel_.reset();
  }

 private:
  std::shared_ptr<Readiness> channel_;
};

// Owned by the library's stream (through its data callback) and touched only on the library's
// stream thread: no lock. Steady state allocates nothing.
struct CallbackState {
  explicit CallbackState(SampleProducer p) : producer(std::move(p)) {}

  SampleProducer producer;
  std::vector<float> converted;  // integer formats only; pre-sized to one second
  bool primed = false;

  // Until the first acceptable buffer, a buffer with a sample beyond full scale is taken for
  // the device's start-up garbage and dropped whole.
  void write(std::span<const float> samples) {
    if (!primed) {
      float peak = 0.0f;
      for (float s : samples) {
        const float magnitude = std::fabs(s);
        if (magnitude > peak) peak = magnitude;  // NaN never compares greater
      }
      if (peak > 1.001f) return;
      primed = true;
    }
    (void)producer.push(samples);  // what does not fit is dropped
  }

  template <class T, class Convert>
  void convert_and_write(std::span<const T> samples, Convert convert) {
    converted.clear();
    converted.reserve(samples.size());
    for (T x : samples) converted.push_back(convert(x));
    write(converted);
  }
};

// The conversions to float, each in single precision in this order.
float from_i16(std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
float from_i32(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
float from_u16(std::uint16_t x) { return (static_cast<float>(x) + -32768.0f) * 0x1p-15f; }

std::function<void(const InputBuffer&)> data_callback(InputSampleFormat format,
                                                      std::shared_ptr<CallbackState> state) {
  switch (format) {
    case InputSampleFormat::I16:
      return [state](const InputBuffer& b) { state->convert_and_write(b.i16, from_i16); };
    case InputSampleFormat::I32:
      return [state](const InputBuffer& b) { state->convert_and_write(b.i32, from_i32); };
    case InputSampleFormat::U16:
      return [state](const InputBuffer& b) { state->convert_and_write(b.u16, from_u16); };
    default:
      return [state](const InputBuffer& b) { state->write(b.f32); };
  }
}

bool is_supported(InputSampleFormat format) {
  return format == InputSampleFormat::I16 || format == InputSampleFormat::I32 ||
         format == InputSampleFormat::U16 || format == InputSampleFormat::F32;
}

// Everything the microphone thread owns for one run.
struct MicRun {
  ReadinessSender readiness;
  std::optional<std::string> device;
  std::shared_ptr<MicStopFlag> stop_flag;
  std::optional<SampleProducer> producer;
  const AudioInputLibrary* library;
};

void run_microphone_thread(MicRun run) {
  const AudioInputLibrary& library = *run.library;
  auto found = find_device(library, run.device);
  if (!found) {
    run.producer.reset();
    run.readiness.send(found.error());
    return;
  }
  std::unique_ptr<InputDevice> device = std::move(found).value();
  const std::optional<InputConfig> config = device->default_input_config();
  if (!config) {
    run.producer.reset();
    run.readiness.send(CaptureError::device_not_found());
    return;
  }
  if (!is_supported(config->format)) {
    run.producer.reset();
    run.readiness.send(
        CaptureError::backend("unsupported " + library.short_name() +
                              " sample format: " + input_sample_format_name(config->format)));
    return;
  }

  auto state = std::make_shared<CallbackState>(std::move(*run.producer));
  run.producer.reset();
  if (config->format != InputSampleFormat::F32) {
    state->converted.reserve(
        std::max<std::size_t>(std::size_t{config->sample_rate} * config->channels, 1));
  }
  InputStreamRequest request;
  request.format = config->format;
  request.sample_rate = config->sample_rate;
  request.channels = config->channels;
  request.on_data = data_callback(config->format, std::move(state));
  request.on_error = [](const std::string&) {
    // Run-time stream errors are dropped: a device that stops delivering leaves the ring
    // without input, which the stream's watchdog answers with a restart.
  };
  BuiltStream built = library.build_input_stream(*device, std::move(request));
  device.reset();
  if (!built.stream) {
    run.readiness.send(CaptureError::backend(library.build_operation_name() + ": " + built.error));
    return;
  }
  if (std::optional<std::string> error = built.stream->play()) {
    run.readiness.send(CaptureError::backend(library.short_name() + " play: " + *error));
    built.stream.reset();
    return;
  }
  run.readiness.send({});

  run.stop_flag->wait_raised();  // sleeps holding the stream
  built.stream.reset();          // waits for the library's stream thread
}

std::string error_text(const std::exception& e) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
    return system->code().message();
  }
  return e.what();
}

}  // namespace

MicrophoneSource::MicrophoneSource(std::optional<std::string> device,
                                   const AudioInputLibrary& library, StreamEnv& env)
    : device_(std::move(device)),
      library_(library),
      env_(env),
      stop_flag_(std::make_shared<MicStopFlag>()) {
  auto found = find_device(library_, device_);
  if (!found) return;
  if (std::optional<InputConfig> config = (*found)->default_input_config()) {
    native_format_ = {config->sample_rate, config->channels};
  }
}

MicrophoneSource::~MicrophoneSource() { stop(); }

Status MicrophoneSource::start(SampleProducer producer) {
  if (thread_.joinable()) return {};  // the running thread keeps its own producer

  stop_flag_->lower();
  auto channel = std::make_shared<Readiness>();
  // std::function needs a copyable body; the run is moved out of this holder on the thread.
  auto run = std::make_shared<MicRun>(
      MicRun{ReadinessSender(channel), device_, stop_flag_, std::move(producer), &library_});
  try {
    thread_ = env_.spawn(kMicThreadRole, [run] {
      MicRun mine = std::move(*run);
      run_microphone_thread(std::move(mine));
    });
  } catch (const std::exception& e) {
    return CaptureError::backend("spawn " + library_.short_name() +
                                 " mic thread: " + error_text(e));
  }
  run.reset();

  std::optional<Status> report;
  {
    std::unique_lock guard(channel->lock);
    channel->changed.wait(guard, [&] { return channel->report || channel->sender_gone; });
    report = std::move(channel->report);
  }
  if (report && report->ok()) return {};
  thread_.join();
  if (report) return *report;
  return CaptureError::backend(library_.short_name() +
                               " mic thread exited before reporting readiness");
}

void MicrophoneSource::stop() noexcept {
  stop_flag_->raise();
  if (thread_.joinable()) thread_.join();
}

}  // namespace wavecord
