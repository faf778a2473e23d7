#include "wavecord/input/portaudio.hpp"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <memory>
#include <mutex>

namespace wavecord {

namespace {

// PortAudio's API is not thread-safe; the stream callback never takes this lock.
std::mutex& pa_lock() {
  static std::mutex lock;
  return lock;
}

std::string pa_error_text(PaError error) {
  std::string text = Pa_GetErrorText(error);
  if (error == paUnanticipatedHostError) {
    if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo(); host && host->errorText) {
      text += ": ";
      text += host->errorText;
    }
  }
  return text;
}

// ALSA prints every device it probes and cannot open to stderr; the engine writes no log lines.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// One reference on PortAudio's initialisation (which PortAudio counts itself). Devices and
// streams hold the session of the enumeration they came from: their indices mean something
// only while it lasts.
class Session {
 public:
  // Null when PortAudio cannot be initialised. Called with pa_lock held.
  static std::shared_ptr<Session> open_locked() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(quiet_alsa); });
    if (Pa_Initialize() != paNoError) return nullptr;
    return std::shared_ptr<Session>(new Session);
  }
  ~Session() {
    std::lock_guard guard(pa_lock());
    Pa_Terminate();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  Session() = default;
};

class PortAudioDevice final : public InputDevice {
 public:
  PortAudioDevice(std::shared_ptr<Session> session, PaDeviceIndex index)
      : session_(std::move(session)), index_(index) {}

  std::optional<std::string> name() const override {
    std::lock_guard guard(pa_lock());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info || !info->name) return std::nullopt;
    return std::string(info->name);
  }

  // PortAudio converts to any sample type itself, so float is what we ask for. It names no
  // default channel count, only a maximum (32 for ALSA's plugin devices): two channels cover
  // what the engine keeps of any input.
  std::optional<InputConfig> default_input_config() const override {
    std::lock_guard guard(pa_lock());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info || info->maxInputChannels <= 0 || !(info->defaultSampleRate >= 1.0)) {
      return std::nullopt;
    }
    InputConfig config;
    config.format = InputSampleFormat::F32;
    config.sample_rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
    config.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
    return config;
  }

  const std::shared_ptr<Session>& session() const { return session_; }
  PaDeviceIndex index() const { return index_; }

 private:
  std::shared_ptr<Session> session_;
  PaDeviceIndex index_;
};

// What the stream callback needs; lives at a fixed address for the stream's whole life.
struct CallbackContext {
  InputSampleFormat format;
  unsigned channels;
  std::function<void(const InputBuffer&)> on_data;
  std::function<void(const std::string&)> on_error;
};

// On PortAudio's stream thread: no lock, no allocation.
int stream_callback(const void* input, void* /*output*/, unsigned long frames,
                    const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags flags,
                    void* user) {
  auto* context = static_cast<CallbackContext*>(user);
  if (flags & paInputOverflow) {
    static const std::string overflow = "input overflow";
    context->on_error(overflow);
  }
  if (!input) return paContinue;
  const std::size_t count = static_cast<std::size_t>(frames) * context->channels;
  InputBuffer buffer;
  switch (context->format) {
    case InputSampleFormat::I16:
      buffer.i16 = {static_cast<const std::int16_t*>(input), count};
      break;
    case InputSampleFormat::I32:
      buffer.i32 = {static_cast<const std::int32_t*>(input), count};
      break;
    default:
      buffer.f32 = {static_cast<const float*>(input), count};
      break;
  }
  context->on_data(buffer);
  return paContinue;
}

class PortAudioStream final : public InputStream {
 public:
  PortAudioStream(std::shared_ptr<Session> session, std::unique_ptr<CallbackContext> context)
      : session_(std::move(session)), context_(std::move(context)) {}

  // Closing waits for PortAudio's stream thread, so no callback runs once this returns. The
  // session goes last (its release takes the lock again).
  ~PortAudioStream() override {
    {
      std::lock_guard guard(pa_lock());
      if (stream_) {
        if (Pa_IsStreamActive(stream_) == 1) Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
      }
    }
    context_.reset();
    session_.reset();
  }

  std::optional<std::string> play() override {
    std::lock_guard guard(pa_lock());
    if (PaError error = Pa_StartStream(stream_); error != paNoError) return pa_error_text(error);
    return std::nullopt;
  }

  CallbackContext* context() { return context_.get(); }
  void adopt(PaStream* stream) { stream_ = stream; }

 private:
  std::shared_ptr<Session> session_;
  std::unique_ptr<CallbackContext> context_;
  PaStream* stream_ = nullptr;
};

class PortAudioInput final : public AudioInputLibrary {
 public:
  std::string short_name() const override { return "portaudio"; }
  std::string build_operation_name() const override { return "Pa_OpenStream"; }

  // Sessions and devices are declared before the lock is taken: releasing the last of them
  // takes the lock itself.
  std::optional<std::vector<std::unique_ptr<InputDevice>>> input_devices() const override {
    std::shared_ptr<Session> session;
    std::vector<std::unique_ptr<InputDevice>> devices;
    {
      std::lock_guard guard(pa_lock());
      session = Session::open_locked();
      if (!session) return std::nullopt;
      const PaHostApiIndex api = Pa_GetDefaultHostApi();
      const PaHostApiInfo* host = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
      if (!host) return std::nullopt;
      for (int i = 0; i < host->deviceCount; ++i) {
        const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
        const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
        if (info && info->maxInputChannels > 0) {
          devices.push_back(std::make_unique<PortAudioDevice>(session, index));
        }
      }
    }
    return devices;
  }

  std::unique_ptr<InputDevice> default_input_device() const override {
    std::shared_ptr<Session> session;
    std::unique_ptr<InputDevice> device;
    {
      std::lock_guard guard(pa_lock());
      session = Session::open_locked();
      if (!session) return nullptr;
      const PaHostApiIndex api = Pa_GetDefaultHostApi();
      const PaHostApiInfo* host = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
      if (host && host->defaultInputDevice != paNoDevice) {
        device = std::make_unique<PortAudioDevice>(session, host->defaultInputDevice);
      }
    }
    return device;
  }

  BuiltStream build_input_stream(const InputDevice& device,
                                 InputStreamRequest request) const override {
    const auto* ours = dynamic_cast<const PortAudioDevice*>(&device);
    if (!ours) return {nullptr, "not a PortAudio device"};
    PaSampleFormat sample_format = paFloat32;
    switch (request.format) {
      case InputSampleFormat::I16:
        sample_format = paInt16;
        break;
      case InputSampleFormat::I32:
        sample_format = paInt32;
        break;
      case InputSampleFormat::F32:
        break;
      default:
        return {nullptr, std::string("sample format ") + input_sample_format_name(request.format) +
                             " not offered"};
    }

    auto context = std::make_unique<CallbackContext>(CallbackContext{
        request.format, request.channels, std::move(request.on_data), std::move(request.on_error)});
    auto stream = std::make_unique<PortAudioStream>(ours->session(), std::move(context));

    bool opened_ok = false;
    std::string error_text;
    {
      std::lock_guard guard(pa_lock());
      const PaDeviceInfo* info = Pa_GetDeviceInfo(ours->index());
      PaError error = paInvalidDevice;
      PaStream* opened = nullptr;
      if (info) {
        PaStreamParameters input{};
        input.device = ours->index();
        input.channelCount = request.channels;
        input.sampleFormat = sample_format;
        // The high latency gives a larger host buffer: the engine's capture needs no low
        // latency, and on a busy machine it then loses no input.
        input.suggestedLatency = info->defaultHighInputLatency;
        input.hostApiSpecificStreamInfo = nullptr;
        error = Pa_OpenStream(&opened, &input, nullptr, request.sample_rate,
                              paFramesPerBufferUnspecified, paNoFlag, stream_callback,
                              stream->context());
      }
      opened_ok = error == paNoError;
      if (opened_ok) {
        stream->adopt(opened);
      } else {
        error_text = pa_error_text(error);
      }
    }
    // A stream that did not open is released outside the lock, which its release takes.
    if (!opened_ok) return {nullptr, error_text};
    return {std::move(stream), {}};
  }
};

}  // namespace

const AudioInputLibrary& portaudio_input() {
  static const PortAudioInput library;
  return library;
}

}  // namespace wavecord
