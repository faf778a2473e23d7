#pragma once
// An audio-input library that plays a script: its devices (names, default configurations), which
// of them is the default, and how enumeration, build and play go. The test delivers buffers
// into the live stream's data callback itself, standing in for the library's stream thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "wavecord/audio_input.hpp"
#include "wavecord/thread_name.hpp"

namespace wavecord::testing {

struct ScriptedDeviceSpec {
  std::optional<std::string> name;  // nothing: the name cannot be read
  std::optional<InputConfig> config = InputConfig{InputSampleFormat::F32, 48000, 2};
  int id = 0;  // tells devices of the same name apart
};

class ScriptedAudioInput final : public AudioInputLibrary {
 public:
  // --- the script (set before use, or under `lock` while a source runs) ---
  mutable std::mutex lock;
  std::vector<ScriptedDeviceSpec> devices;
  std::optional<std::size_t> default_index;  // index into devices
  bool enumeration_fails = false;
  bool throw_on_enumerate = false;  // an unexpected failure on the caller's thread
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;

  // --- what happened ---
  mutable int builds = 0;
  mutable int live_streams = 0;
  mutable std::optional<InputStreamRequest> last_request;  // without its callbacks
  mutable int built_device_id = -1;
  mutable std::string build_thread_role;

  std::string short_name() const override { return "scripted"; }
  std::string build_operation_name() const override { return "scripted_build"; }

  std::optional<std::vector<std::unique_ptr<InputDevice>>> input_devices() const override {
    std::lock_guard guard(lock);
    if (throw_on_enumerate) throw std::runtime_error("scripted failure");
    if (enumeration_fails) return std::nullopt;
    std::vector<std::unique_ptr<InputDevice>> out;
    for (const auto& spec : devices) out.push_back(std::make_unique<Device>(spec));
    return out;
  }

  std::unique_ptr<InputDevice> default_input_device() const override {
    std::lock_guard guard(lock);
    if (throw_on_enumerate) throw std::runtime_error("scripted failure");
    if (!default_index || *default_index >= devices.size()) return nullptr;
    return std::make_unique<Device>(devices[*default_index]);
  }

  BuiltStream build_input_stream(const InputDevice& device,
                                 InputStreamRequest request) const override {
    std::lock_guard guard(lock);
    ++builds;
    built_device_id = static_cast<const Device&>(device).spec.id;
    build_thread_role = std::string(current_thread_role());
    if (build_error) return {nullptr, *build_error};
    data = std::move(request.on_data);
    error = std::move(request.on_error);
    last_request = std::move(request);
    ++live_streams;
    return {std::make_unique<Stream>(this), {}};
  }

  // Calls the live stream's data callback; false when there is none.
  bool deliver(const InputBuffer& buffer) {
    std::lock_guard guard(lock);
    if (!data) return false;
    data(buffer);
    return true;
  }
  bool deliver_f32(const std::vector<float>& samples) {
    InputBuffer buffer;
    buffer.f32 = samples;
    return deliver(buffer);
  }
  bool report_error(const std::string& text) {
    std::lock_guard guard(lock);
    if (!error) return false;
    error(text);
    return true;
  }

  int live() const {
    std::lock_guard guard(lock);
    return live_streams;
  }
  int build_count() const {
    std::lock_guard guard(lock);
    return builds;
  }

 private:
  struct Device final : InputDevice {
    explicit Device(ScriptedDeviceSpec s) : spec(std::move(s)) {}
    std::optional<std::string> name() const override { return spec.name; }
    std::optional<InputConfig> default_input_config() const override { return spec.config; }
    ScriptedDeviceSpec spec;
  };

  struct Stream final : InputStream {
    explicit Stream(const ScriptedAudioInput* owner) : owner(owner) {}
    ~Stream() override {
      std::lock_guard guard(owner->lock);
      owner->data = nullptr;  // releases the callback state (and its producer) as a library does
      owner->error = nullptr;
      --owner->live_streams;
    }
    std::optional<std::string> play() override {
      std::lock_guard guard(owner->lock);
      return owner->play_error;
    }
    const ScriptedAudioInput* owner;
  };

  mutable std::function<void(const InputBuffer&)> data;
  mutable std::function<void(const std::string&)> error;
};

}  // namespace wavecord::testing
