#pragma once
// The slice of Windows audio (COM, Core Audio, WASAPI, process loopback, kernel events) that the
// loopback sources and the WASAPI microphone use, as our own small interface. Every call answers
// the Windows result code it got, so the sources' logic maps them exactly as it would on Windows.
// The real implementation wraps COM and exists only in Windows builds; tests script a double.
//
// Objects handed out by one thread's calls belong to that thread (the capture thread lives in the
// multithreaded apartment), except ActivationCompletion, which Windows may signal from any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace wavecord::os::win {

// A Windows result code as its signed 32-bit value: negative means failure.
using HResult = std::int32_t;

constexpr HResult hresult(std::uint32_t bits) { return static_cast<HResult>(bits); }
constexpr bool failed(HResult code) { return code < 0; }

inline constexpr HResult kOk = 0;
inline constexpr HResult kAccessDenied = hresult(0x80070005);       // E_ACCESSDENIED
inline constexpr HResult kNotFound = hresult(0x80070490);           // ERROR_NOT_FOUND as a code
inline constexpr HResult kNotImplemented = hresult(0x80004001);     // E_NOTIMPL
inline constexpr HResult kNoInterface = hresult(0x80004002);        // E_NOINTERFACE
inline constexpr HResult kPointer = hresult(0x80004003);            // E_POINTER
inline constexpr HResult kFail = hresult(0x80004005);               // E_FAIL
inline constexpr HResult kDeviceInvalidated = hresult(0x88890004);  // AUDCLNT_E_DEVICE_INVALIDATED
inline constexpr HResult kDeviceInUse = hresult(0x8889000A);        // AUDCLNT_E_DEVICE_IN_USE
inline constexpr HResult kExclusiveModeNotAllowed = hresult(0x8889000E);

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT {00000003-0000-0010-8000-00aa00389b71}
inline constexpr Guid kIeeeFloatSubFormat{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// WAVEFORMATEX, with the WAVEFORMATEXTENSIBLE tail (meaningful when cb_size >= 22).
struct WaveFormat {
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samples_per_sec = 0;
  std::uint32_t avg_bytes_per_sec = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t cb_size = 0;
  std::uint16_t valid_bits_per_sample = 0;
  std::uint32_t channel_mask = 0;
  Guid sub_format{};
};

// IAudioClient::Initialize arguments the engine uses.
inline constexpr std::uint32_t kShareModeShared = 0;  // AUDCLNT_SHAREMODE_SHARED
inline constexpr std::uint32_t kStreamFlagsLoopback = 0x00020000;
inline constexpr std::uint32_t kStreamFlagsEventCallback = 0x00040000;

// IAudioCaptureClient::GetBuffer flags.
inline constexpr std::uint32_t kBufferFlagsDataDiscontinuity = 0x1;
inline constexpr std::uint32_t kBufferFlagsSilent = 0x2;
inline constexpr std::uint32_t kBufferFlagsTimestampError = 0x4;

enum class WaitOutcome { Signalled, TimedOut, Failed };

// A kernel event object. Destroying it closes the handle (a failed close is ignored).
class Event {
 public:
  virtual ~Event() = default;
  virtual WaitOutcome wait(std::uint32_t timeout_ms) = 0;  // WaitForSingleObject
  virtual bool set() = 0;                                  // SetEvent
};

class AudioCaptureClient {
 public:
  virtual ~AudioCaptureClient() = default;
  virtual HResult get_next_packet_size(std::uint32_t& frames) = 0;
  // The packet's interleaved samples (null allowed), its frame count and buffer flags; the
  // device and performance-counter positions are never asked for.
  virtual HResult get_buffer(const float*& data, std::uint32_t& frames, std::uint32_t& flags) = 0;
  virtual HResult release_buffer(std::uint32_t frames) = 0;
};

class AudioClient {
 public:
  virtual ~AudioClient() = default;
  virtual HResult initialize(std::uint32_t share_mode, std::uint32_t stream_flags,
                             std::int64_t buffer_duration, std::int64_t periodicity,
                             const WaveFormat& format) = 0;
  // Success with no format (a null block) leaves `format` empty; the block is freed inside.
  virtual HResult get_mix_format(std::optional<WaveFormat>& format) = 0;
  virtual HResult get_buffer_size(std::uint32_t& frames) = 0;
  virtual HResult set_event_handle(Event& event) = 0;
  // GetService(IAudioCaptureClient); success may still hand back null.
  virtual HResult get_capture_client(std::unique_ptr<AudioCaptureClient>& client) = 0;
  virtual HResult start() = 0;
  virtual HResult stop() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // Activate(IAudioClient, CLSCTX_ALL, no parameters); success may still hand back null.
  virtual HResult activate_audio_client(std::unique_ptr<AudioClient>& client) = 0;
  // PKEY_Device_FriendlyName through the property store (STGM_READ) and PropVariantToBSTR, as
  // UTF-8. Nothing when the store or the value cannot be read; "" when the conversion fails.
  virtual std::optional<std::string> friendly_name() = 0;
};

class DeviceCollection {
 public:
  virtual ~DeviceCollection() = default;
  virtual HResult get_count(std::uint32_t& count) = 0;
  virtual HResult item(std::uint32_t index, std::unique_ptr<Device>& device) = 0;
};

enum class DataFlow { Render, Capture };  // eRender, eCapture

class DeviceEnumerator {
 public:
  virtual ~DeviceEnumerator() = default;
  // GetDefaultAudioEndpoint(flow, eConsole).
  virtual HResult default_endpoint(DataFlow flow, std::unique_ptr<Device>& device) = 0;
  // EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE).
  virtual HResult active_endpoints(DataFlow flow, std::unique_ptr<DeviceCollection>& devices) = 0;
};

// What IActivateAudioInterfaceCompletionHandler::ActivateCompleted reaches: Windows calls
// completed() from a thread of its choosing, possibly after the activating code has given up
// waiting. Shared ownership keeps it (and what it signals) alive for such a late call.
class ActivationCompletion {
 public:
  virtual ~ActivationCompletion() = default;
  virtual void completed() = 0;
};

// The interface an activation produced (an IUnknown).
class ActivatedInterface {
 public:
  virtual ~ActivatedInterface() = default;
  // QueryInterface for IAudioClient.
  virtual HResult query_audio_client(std::unique_ptr<AudioClient>& client) = 0;
};

// IActivateAudioInterfaceAsyncOperation.
class ActivationOperation {
 public:
  virtual ~ActivationOperation() = default;
  // The activation's own result code and the activated interface (null allowed); the answer is
  // the result of the call itself.
  virtual HResult get_activate_result(HResult& activation_result,
                                      std::unique_ptr<ActivatedInterface>& activated) = 0;
};

// The process-wide entry points.
class WindowsAudio {
 public:
  virtual ~WindowsAudio() = default;
  virtual HResult co_initialize_multithreaded() = 0;  // CoInitializeEx(COINIT_MULTITHREADED)
  virtual void co_uninitialize() = 0;
  // CoCreateInstance(MMDeviceEnumerator, CLSCTX_ALL); success may still hand back null.
  virtual HResult create_device_enumerator(std::unique_ptr<DeviceEnumerator>& enumerator) = 0;
  // CreateEventW(no attributes, reset mode, not signalled, no name); a failure answers the
  // thread's last error as a result code.
  virtual HResult create_event(bool manual_reset, std::unique_ptr<Event>& event) = 0;
  // ActivateAudioInterfaceAsync on `device_path` for IAudioClient with a VT_BLOB PROPVARIANT of
  // `parameters`; `completion` is reached through our completion handler object.
  virtual HResult activate_audio_interface_async(
      const std::u16string& device_path, std::span<const std::uint8_t> parameters,
      std::shared_ptr<ActivationCompletion> completion,
      std::unique_ptr<ActivationOperation>& operation) = 0;
  virtual std::uint32_t current_process_id() = 0;  // GetCurrentProcessId
  // The system's message for a code (FormatMessage, trailing blanks and line ends cut); empty
  // when the system has none.
  virtual std::string system_message(HResult code) = 0;
};

// The real implementation in Windows builds; elsewhere null.
WindowsAudio* system_windows_audio();

}  // namespace wavecord::os::win
