#pragma once
// The audio-input library the microphone source captures through: its default host's input
// devices, their default configurations, and typed input streams that deliver buffers on the
// library's own thread. PortAudio serves on Linux, a WASAPI capture client on Windows; tests
// script a double.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wavecord {

enum class InputSampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F64", ...
const char* input_sample_format_name(InputSampleFormat format);

struct InputConfig {
  InputSampleFormat format = InputSampleFormat::F32;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// One captured buffer of interleaved samples; exactly one of the spans is meaningful, the one of
// the stream's sample type.
struct InputBuffer {
  std::span<const std::int16_t> i16;
  std::span<const std::int32_t> i32;
  std::span<const std::uint16_t> u16;
  std::span<const float> f32;
};

// A built input stream. Destroying it stops delivery and waits for the library's stream thread:
// no callback runs after the destructor returns.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivery; an error text on failure.
  virtual std::optional<std::string> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual std::optional<std::string> name() const = 0;  // nothing when it cannot be read
  virtual std::optional<InputConfig> default_input_config() const = 0;
};

struct InputStreamRequest {
  InputSampleFormat format = InputSampleFormat::F32;  // one of I16, I32, U16, F32
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  // Both run on the library's stream thread; the library owns them until the stream is gone.
  std::function<void(const InputBuffer&)> on_data;
  std::function<void(const std::string&)> on_error;
};

struct BuiltStream {
  std::unique_ptr<InputStream> stream;  // null on failure
  std::string error;                    // the library's build error text on failure
};

class AudioInputLibrary {
 public:
  virtual ~AudioInputLibrary() = default;
  // Short name used in error texts ("portaudio", "wasapi").
  virtual std::string short_name() const = 0;
  // Name of the stream-build operation used in error texts.
  virtual std::string build_operation_name() const = 0;
  // Input devices in the library's order; nothing when the enumeration fails.
  virtual std::optional<std::vector<std::unique_ptr<InputDevice>>> input_devices() const = 0;
  virtual std::unique_ptr<InputDevice> default_input_device() const = 0;  // null when none
  virtual BuiltStream build_input_stream(const InputDevice& device,
                                         InputStreamRequest request) const = 0;
};

}  // namespace wavecord
