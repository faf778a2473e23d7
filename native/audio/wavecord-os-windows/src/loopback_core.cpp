#include "wavecord/os/win/loopback_core.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "wavecord/thread_name.hpp"

namespace wavecord::os::win {

namespace {

constexpr std::uint32_t kWakeIntervalMs = 100;

std::string code_text(HResult code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X",
                static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  return text;
}

// The one report from the capture thread to the starting thread. The sending side closes the
// channel when it is dropped, so a thread that ends without reporting wakes the starter too.
struct Readiness {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<Status> report;  // guarded by lock
  bool closed = false;           // guarded by lock
};

class ReadinessSender {
 public:
  explicit ReadinessSender(std::shared_ptr<Readiness> channel) : channel_(std::move(channel)) {}
  ReadinessSender(ReadinessSender&&) noexcept = default;
  ReadinessSender& operator=(ReadinessSender&&) = delete;
  ReadinessSender(const ReadinessSender&) = delete;
  ReadinessSender& operator=(const ReadinessSender&) = delete;
  ~ReadinessSender() { close(); }

  void send(Status status) {
    if (!channel_) return;
    {
      std::lock_guard guard(channel_->lock);
      if (!channel_->report && !channel_->closed) channel_->report = std::move(status);
      channel_->closed = true;
    }
    channel_->changed.notify_all();
    channel_.reset();
  }

  void close() {
    if (!channel_) return;
    {
      std::lock_guard guard(channel_->lock);
      channel_->closed = true;
    }
    channel_->changed.notify_all();
    channel_.reset();
  }

 private:
  std::shared_ptr<Readiness> channel_;
};

// CoInitializeEx for the thread's life; CoUninitialize only when it succeeded (S_FALSE too).
class ComApartment {
 public:
  explicit ComApartment(WindowsAudio& audio)
      : audio_(audio), entered_(!failed(audio.co_initialize_multithreaded())) {}
  ~ComApartment() {
    if (entered_) audio_.co_uninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  WindowsAudio& audio_;
  bool entered_;
};

// The capture thread's body: COM, the obtain step, the report, the loop, the releases. The
// thread goes on without COM when its initialisation fails; the obtain step then fails itself.
void run_capture_thread(WindowsAudio& audio, const ObtainClient& obtain, SampleProducer producer,
                        std::atomic<bool>& stop, ReadinessSender ready) {
  ComApartment com(audio);
  Result<LoopbackClient> client = obtain(audio);
  if (!client) {
    ready.send(std::move(client).take_error());
    return;
  }
  ready.send({});
  wasapi_capture_loop(std::move(client).value(), std::move(producer), stop);
  // The client's interfaces are released here, before the apartment is left.
}

}  // namespace

CaptureError map_hresult(WindowsAudio& audio, const std::string& step, HResult code) {
  switch (static_cast<std::uint32_t>(code)) {
    case 0x80070005:  // E_ACCESSDENIED
    case 0x8889000A:  // AUDCLNT_E_DEVICE_IN_USE
    case 0x8889000E:  // AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED
      return CaptureError::permission_denied();
    case 0x80070490:  // ERROR_NOT_FOUND
    case 0x88890004:  // AUDCLNT_E_DEVICE_INVALIDATED
      return CaptureError::device_not_found();
    default:
      break;
  }
  const std::string message = audio.system_message(code);
  const std::string os_text =
      message.empty() ? code_text(code) : message + " (" + code_text(code) + ")";
  return CaptureError::backend(step + ": " + os_text);
}

Result<AudioFormat> check_mix_format(const std::optional<WaveFormat>& format) {
  if (!format) return CaptureError::backend("GetMixFormat returned null format");
  const bool ieee_float = format->format_tag == kWaveFormatIeeeFloat ||
                          (format->format_tag == kWaveFormatExtensible && format->cb_size >= 22 &&
                           format->sub_format == kIeeeFloatSubFormat);
  if (!ieee_float)
    return CaptureError::backend(
        "unsupported mix format (not IEEE float): tag=" + std::to_string(format->format_tag) +
        " bits=" + std::to_string(format->bits_per_sample));
  return AudioFormat{format->samples_per_sec, format->channels};
}

Result<InitializedClient> init_event_client(WindowsAudio& audio, AudioClient& client,
                                            const WaveFormat& format, std::uint32_t stream_flags) {
  // Buffer duration and periodicity 0: the audio engine picks its default buffer.
  if (const HResult hr = client.initialize(kShareModeShared, stream_flags, 0, 0, format);
      failed(hr))
    return map_hresult(audio, "IAudioClient::Initialize", hr);

  InitializedClient out;
  if (const HResult hr = audio.create_event(false, out.event); failed(hr) || !out.event)
    return map_hresult(audio, "CreateEventW", failed(hr) ? hr : kOk);

  // On the failures below `out` goes out of scope, which closes the event before the mapping's
  // answer leaves.
  if (const HResult hr = client.set_event_handle(*out.event); failed(hr)) {
    out.event.reset();
    return map_hresult(audio, "IAudioClient::SetEventHandle", hr);
  }
  if (const HResult hr = client.get_capture_client(out.capture_client);
      failed(hr) || !out.capture_client) {
    out.event.reset();
    out.capture_client.reset();
    return map_hresult(audio, "IAudioClient::GetService(IAudioCaptureClient)",
                       failed(hr) ? hr : kOk);
  }
  return out;
}

Result<InitializedClient> init_loopback_client(WindowsAudio& audio, AudioClient& client,
                                               const WaveFormat& format) {
  return init_event_client(audio, client, format, kStreamFlagsLoopback | kStreamFlagsEventCallback);
}

void wasapi_packet_loop(LoopbackClient& client, std::atomic<bool>& stop,
                        const std::function<void(std::span<const float>)>& deliver) {
  const std::size_t k = client.channels == 0 ? 1 : client.channels;
  AudioClient& audio_client = *client.audio_client;
  AudioCaptureClient& capture = *client.capture_client;

  // Silent packets are served from here; sized for a whole buffer so it rarely grows.
  std::vector<float> silence;
  if (std::uint32_t frames = 0; !failed(audio_client.get_buffer_size(frames)) && frames > 0)
    silence.assign(k * frames, 0.0f);

  if (failed(audio_client.start())) {
    client.event.reset();
    return;
  }

  while (!stop.load()) {
    (void)client.event->wait(kWakeIntervalMs);  // signalled, timed out or failed: drain anyway
    if (stop.load()) break;
    // A stop asked for while packets keep coming ends the drain too, so stop never waits on a
    // device that floods (or one that answers a packet size but never hands out frames).
    while (!stop.load()) {
      std::uint32_t pending = 0;
      if (failed(capture.get_next_packet_size(pending))) {
        stop.store(true);  // the device is gone: the data stops and the watchdog notices
        break;
      }
      if (pending == 0) break;

      const float* data = nullptr;
      std::uint32_t frames = 0;
      std::uint32_t flags = 0;
      if (failed(capture.get_buffer(data, frames, flags))) {
        stop.store(true);
        break;
      }
      const std::size_t n = static_cast<std::size_t>(frames) * k;
      // Discontinuity and timestamp-error marks are not carried: the samples go in as they are.
      if (flags & kBufferFlagsSilent) {
        if (silence.size() < n) silence.resize(n, 0.0f);
        if (n > 0) deliver(std::span<const float>(silence.data(), n));
      } else if (data != nullptr && n > 0) {
        deliver(std::span<const float>(data, n));
      }
      (void)capture.release_buffer(frames);
    }
  }

  (void)audio_client.stop();
  client.event.reset();
}

void wasapi_capture_loop(LoopbackClient client, SampleProducer producer, std::atomic<bool>& stop) {
  // What does not fit in the ring is dropped by push; the loop neither waits nor retries.
  wasapi_packet_loop(client, stop,
                     [&producer](std::span<const float> samples) { (void)producer.push(samples); });
}

LoopbackSource::LoopbackSource(WindowsAudio& audio, LoopbackSourceTraits traits,
                               AudioFormat native_format, SpawnThread spawn)
    : audio_(audio),
      traits_(std::move(traits)),
      native_format_(native_format),
      spawn_(spawn ? std::move(spawn) : SpawnThread(spawn_named)),
      stop_flag_(std::make_shared<std::atomic<bool>>(false)) {}

LoopbackSource::~LoopbackSource() { stop(); }

Status LoopbackSource::start(SampleProducer producer) {
  // A held handle means running, or ended on its own after a device failure: only stop clears
  // it. The producer given here is released unused.
  if (thread_.joinable()) return {};

  stop_flag_->store(false);
  auto channel = std::make_shared<Readiness>();
  ObtainClient obtain = obtain_step();

  // The body owns everything it needs; the shared_ptr lets a std::function carry the move-only
  // producer and sender.
  struct Run {
    WindowsAudio* audio;
    ObtainClient obtain;
    SampleProducer producer;
    std::shared_ptr<std::atomic<bool>> stop;
    ReadinessSender ready;
  };
  auto run = std::make_shared<Run>(
      Run{&audio_, std::move(obtain), std::move(producer), stop_flag_, ReadinessSender(channel)});
  auto body = [run]() mutable {
    // Exceptions end the thread here, with the channel closed and nothing reported.
    try {
      run_capture_thread(*run->audio, run->obtain, std::move(run->producer), *run->stop,
                         std::move(run->ready));
    } catch (...) {
    }
    run.reset();
  };

  try {
    thread_ = spawn_(traits_.thread_name, std::move(body));
  } catch (const std::system_error& e) {
    return CaptureError::backend(traits_.spawn_prefix + e.what());
  } catch (const std::exception& e) {
    return CaptureError::backend(traits_.spawn_prefix + e.what());
  }

  std::unique_lock guard(channel->lock);
  channel->changed.wait(guard, [&] { return channel->closed; });
  std::optional<Status> report = std::move(channel->report);
  guard.unlock();

  if (report && report->ok()) return {};
  if (thread_.joinable()) thread_.join();
  if (report) return *std::move(report);
  return CaptureError::backend(traits_.early_exit_text);
}

void LoopbackSource::stop() noexcept {
  stop_flag_->store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace wavecord::os::win
