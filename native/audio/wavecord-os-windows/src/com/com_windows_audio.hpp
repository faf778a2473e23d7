/*
 * Declares the wrappers that put the program's audio interfaces on top of Core Audio, with the
 * small owning pointer they are built on. ComPtr is move-only and does no AddRef, so a reference
 * travels from the COM call that filled it into exactly one wrapper. Each wrapper is handed out as
 * a unique_ptr to its abstract interface, which keeps COM types out of the calling code.
 * ComWindowsAudio is the root from which the others are obtained.
 */
#pragma once
// WindowsAudio over the real COM interfaces (Windows builds only). Each wrapper owns one interface
// reference and releases it when destroyed; they are used on the thread that made them, inside
// its multithreaded apartment. The process-loopback activation (its completion handler object and
// the ActivateAudioInterfaceAsync call) lives in com_process_activation.cpp.

#ifndef _WIN32
#error "com_windows_audio.hpp is for Windows builds only"
#endif

#include <windows.h>
// windows.h first
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <string>
#include <string_view>
#include <utility>

#include "wavecord/os/win/audio_api.hpp"

namespace wavecord::os::win::com {

// One owned reference to a COM interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* adopted) : p_(adopted) {}  // takes over a reference the caller holds
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    // Without this test, a self-move would release the reference and leave the pointer null.
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  void reset() {
    // The member is cleared before Release runs, so code reached from the release cannot see or
    // release the old pointer again.
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // Borrowed: no reference is added, so the result must not be released or kept beyond this
  // object.
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and hands out the slot.
  T** put() {
    // COM calls overwrite the slot without releasing it, so a reference still held would be lost.
    reset();
    return &p_;
  }
  // For calls such as QueryInterface that take the interface type as an id; the id passed must
  // match T, as the cast removes the compiler's check.
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  T* p_ = nullptr;
};

std::string to_utf8(std::wstring_view text);
std::wstring to_wide(std::u16string_view text);

// Takes over the handle it is given and closes it on destruction. Copying is disabled because two
// owners would close the same handle twice.
class ComEvent final : public Event {
 public:
  explicit ComEvent(HANDLE handle) : handle_(handle) {}
  ~ComEvent() override;
  ComEvent(const ComEvent&) = delete;
  ComEvent& operator=(const ComEvent&) = delete;

  WaitOutcome wait(std::uint32_t timeout_ms) override;
  bool set() override;
  // Lends the handle to ComAudioClient::set_event_handle; the event remains its owner.
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// Reads packets in the order get_next_packet_size, get_buffer, release_buffer. Pointers from
// get_buffer are not owned by the caller.
class ComAudioCaptureClient final : public AudioCaptureClient {
 public:
  explicit ComAudioCaptureClient(ComPtr<IAudioCaptureClient> client) : client_(std::move(client)) {}
  HResult get_next_packet_size(std::uint32_t& frames) override;
  HResult get_buffer(const float*& data, std::uint32_t& frames, std::uint32_t& flags) override;
  HResult release_buffer(std::uint32_t frames) override;

 private:
  ComPtr<IAudioCaptureClient> client_;
};

// Calls have an order: initialize first, then set_event_handle and get_capture_client, then start.
// An event-driven stream cannot start until its event handle is set. get_mix_format may be called
// before initialize, and usually supplies its format.
class ComAudioClient final : public AudioClient {
 public:
  explicit ComAudioClient(ComPtr<IAudioClient> client) : client_(std::move(client)) {}
  HResult initialize(std::uint32_t share_mode, std::uint32_t stream_flags,
                     std::int64_t buffer_duration, std::int64_t periodicity,
                     const WaveFormat& format) override;
  HResult get_mix_format(std::optional<WaveFormat>& format) override;
  HResult get_buffer_size(std::uint32_t& frames) override;
  HResult set_event_handle(Event& event) override;
  HResult get_capture_client(std::unique_ptr<AudioCaptureClient>& client) override;
  HResult start() override;
  HResult stop() override;

 private:
  ComPtr<IAudioClient> client_;
};

class ComDevice final : public Device {
 public:
  explicit ComDevice(ComPtr<IMMDevice> device) : device_(std::move(device)) {}
  HResult activate_audio_client(std::unique_ptr<AudioClient>& client) override;
  std::optional<std::string> friendly_name() override;

 private:
  ComPtr<IMMDevice> device_;
};

// A snapshot of the endpoints found when it was made; later device changes do not alter it, so an
// index stays meaningful only within this collection.
class ComDeviceCollection final : public DeviceCollection {
 public:
  explicit ComDeviceCollection(ComPtr<IMMDeviceCollection> devices)
      : devices_(std::move(devices)) {}
  HResult get_count(std::uint32_t& count) override;
  HResult item(std::uint32_t index, std::unique_ptr<Device>& device) override;

 private:
  ComPtr<IMMDeviceCollection> devices_;
};

class ComDeviceEnumerator final : public DeviceEnumerator {
 public:
  explicit ComDeviceEnumerator(ComPtr<IMMDeviceEnumerator> enumerator)
      : enumerator_(std::move(enumerator)) {}
  HResult default_endpoint(DataFlow flow, std::unique_ptr<Device>& device) override;
  HResult active_endpoints(DataFlow flow, std::unique_ptr<DeviceCollection>& devices) override;

 private:
  ComPtr<IMMDeviceEnumerator> enumerator_;
};

// Holds no state of its own, so the shared instance can serve several threads, each entering and
// leaving COM for itself.
class ComWindowsAudio final : public WindowsAudio {
 public:
  HResult co_initialize_multithreaded() override;
  void co_uninitialize() override;
  HResult create_device_enumerator(std::unique_ptr<DeviceEnumerator>& enumerator) override;
  HResult create_event(bool manual_reset, std::unique_ptr<Event>& event) override;
  // Defined with the completion handler object in com_process_activation.cpp.
  HResult activate_audio_interface_async(const std::u16string& device_path,
                                         std::span<const std::uint8_t> parameters,
                                         std::shared_ptr<ActivationCompletion> completion,
                                         std::unique_ptr<ActivationOperation>& operation) override;
  std::uint32_t current_process_id() override;
  std::string system_message(HResult code) override;
};

}  // namespace wavecord::os::win::com
