/*
 * Carries calls on the audio interfaces over to Windows Core Audio and turns what comes back into
 * plain values and owned wrappers. Control starts at the one ComWindowsAudio object: after the
 * calling thread has joined COM, it makes an enumerator, which yields devices or collections of
 * them; a device yields an audio client, and an initialised audio client yields the capture client
 * that hands out packets. Methods that return a result code pass on what the COM call gave, for
 * the caller to judge. Object out-parameters are set only on success with a non-null pointer,
 * while frame and item counts are written either way.
 */
#include "com/com_windows_audio.hpp"

#include <objbase.h>
#include <propidl.h>
#include <propvarutil.h>

#include <cstring>

namespace wavecord::os::win {

// The object is built on the first call, which the language makes safe across threads, and it
// lives until static objects are destroyed. The pointer is borrowed, so callers must not delete
// it.
WindowsAudio* system_windows_audio() {
  static com::ComWindowsAudio audio;
  return &audio;
}

namespace com {

namespace {

// PKEY_Device_FriendlyName {a45c254e-df1c-4efd-8020-67d146a850e0}, 14.
constexpr PROPERTYKEY kFriendlyNameKey{
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

EDataFlow to_flow(DataFlow flow) { return flow == DataFlow::Render ? eRender : eCapture; }

// The integer fields are copied as numbers and only the eight trailing bytes as raw memory, so the
// two structs need not share a layout.
GUID to_guid(const Guid& g) {
  GUID out;
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  std::memcpy(out.Data4, g.data4.data(), sizeof out.Data4);
  return out;
}

Guid from_guid(const GUID& g) {
  Guid out;
  out.data1 = g.Data1;
  out.data2 = g.Data2;
  out.data3 = g.Data3;
  std::memcpy(out.data4.data(), g.Data4, sizeof g.Data4);
  return out;
}

}  // namespace

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures: one UTF-16 unit may need several bytes, so "é" has length 1 here
  // but gives size 2. As the length is passed explicitly, no terminator is counted or written. A
  // size of 0 means the conversion failed and leads to an empty result.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring to_wide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());  // wchar_t is UTF-16 on Windows
}

// --- events -----------------------------------------------------------------------------------

ComEvent::~ComEvent() {
  if (handle_) (void)CloseHandle(handle_);
}

// A timeout of 0 polls and 0xFFFFFFFF waits without limit. For an auto-reset event, a Signalled
// result has also consumed the signal, so a second wait blocks until the next set.
WaitOutcome ComEvent::wait(std::uint32_t timeout_ms) {
  switch (WaitForSingleObject(handle_, timeout_ms)) {
    case WAIT_OBJECT_0:
      return WaitOutcome::Signalled;
    case WAIT_TIMEOUT:
      return WaitOutcome::TimedOut;
    default:
      return WaitOutcome::Failed;
  }
}

bool ComEvent::set() { return SetEvent(handle_) != 0; }

// --- capture client ---------------------------------------------------------------------------

HResult ComAudioCaptureClient::get_next_packet_size(std::uint32_t& frames) {
  // The local starts at zero, so a failed call reports no frames rather than a stale count.
  UINT32 n = 0;
  const HRESULT hr = client_->GetNextPacketSize(&n);
  frames = n;
  return hr;
}

// Lends out the next packet: the pointer refers to the audio engine's own buffer and is valid only
// until release_buffer. The count is in frames, not samples, so 480 stereo frames are 960 floats.
// An empty buffer is reported with a success code and zero frames, so callers must look at the
// count too.
HResult ComAudioCaptureClient::get_buffer(const float*& data, std::uint32_t& frames,
                                          std::uint32_t& flags) {
  BYTE* bytes = nullptr;
  UINT32 n = 0;
  DWORD f = 0;
  const HRESULT hr = client_->GetBuffer(&bytes, &n, &f, nullptr, nullptr);
  // The client was initialised with 32-bit float samples, so the bytes are floats.
  data = reinterpret_cast<const float*>(bytes);
  frames = n;
  flags = f;
  return hr;
}

// Must follow each successful get_buffer before the next one, with the frame count that call
// returned, or 0 to leave the packet unread.
HResult ComAudioCaptureClient::release_buffer(std::uint32_t frames) {
  return client_->ReleaseBuffer(frames);
}

// --- audio client -----------------------------------------------------------------------------

HResult ComAudioClient::initialize(std::uint32_t share_mode, std::uint32_t stream_flags,
                                   std::int64_t buffer_duration, std::int64_t periodicity,
                                   const WaveFormat& format) {
  // Room for the extensible tail whatever cbSize says, so Windows never reads past the block.
  WAVEFORMATEXTENSIBLE block{};
  block.Format.wFormatTag = format.format_tag;
  block.Format.nChannels = format.channels;
  block.Format.nSamplesPerSec = format.samples_per_sec;
  block.Format.nAvgBytesPerSec = format.avg_bytes_per_sec;
  block.Format.nBlockAlign = format.block_align;
  block.Format.wBitsPerSample = format.bits_per_sample;
  block.Format.cbSize = format.cb_size;
  // The extensible struct is 40 bytes and the plain one 18, so the tail takes 22. With a smaller
  // cb_size the tail fields stay zero from the initialisation above.
  if (format.cb_size >= 22) {
    block.Samples.wValidBitsPerSample = format.valid_bits_per_sample;
    block.dwChannelMask = format.channel_mask;
    block.SubFormat = to_guid(format.sub_format);
  }
  return client_->Initialize(static_cast<AUDCLNT_SHAREMODE>(share_mode), stream_flags,
                             buffer_duration, periodicity, &block.Format, nullptr);
}

// Copies the engine's format into a plain value so that the block Windows allocated need not
// outlive the call. The result is empty whenever the call fails.
HResult ComAudioClient::get_mix_format(std::optional<WaveFormat>& format) {
  WAVEFORMATEX* block = nullptr;
  const HRESULT hr = client_->GetMixFormat(&block);
  format.reset();
  if (SUCCEEDED(hr) && block) {
    WaveFormat f;
    f.format_tag = block->wFormatTag;
    f.channels = block->nChannels;
    f.samples_per_sec = block->nSamplesPerSec;
    f.avg_bytes_per_sec = block->nAvgBytesPerSec;
    f.block_align = block->nBlockAlign;
    f.bits_per_sample = block->wBitsPerSample;
    f.cb_size = block->cbSize;
    // The tail may be read only if cbSize says it is there; a plain block ends after its 18 bytes
    // and the cast would read beyond it.
    if (block->cbSize >= 22) {
      const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(block);
      f.valid_bits_per_sample = ext->Samples.wValidBitsPerSample;
      f.channel_mask = ext->dwChannelMask;
      f.sub_format = from_guid(ext->SubFormat);
    }
    format = f;
  }
  // The block is task memory that now belongs to the caller, and it has been copied by this point.
  if (block) CoTaskMemFree(block);
  return hr;
}

// The size is in frames and is known only once initialize has succeeded.
HResult ComAudioClient::get_buffer_size(std::uint32_t& frames) {
  UINT32 n = 0;
  const HRESULT hr = client_->GetBufferSize(&n);
  frames = n;
  return hr;
}

HResult ComAudioClient::set_event_handle(Event& event) {
  // Only a ComEvent carries a Windows handle, so another Event implementation is refused instead
  // of being cast blindly.
  auto* own = dynamic_cast<ComEvent*>(&event);
  if (!own) return E_INVALIDARG;
  return client_->SetEventHandle(own->handle());
}

// GetService works only after initialize has succeeded. On failure `client` keeps whatever it held
// before.
HResult ComAudioClient::get_capture_client(std::unique_ptr<AudioCaptureClient>& client) {
  ComPtr<IAudioCaptureClient> capture;
  const HRESULT hr = client_->GetService(__uuidof(IAudioCaptureClient), capture.put_void());
  if (SUCCEEDED(hr) && capture)
    client = std::make_unique<ComAudioCaptureClient>(std::move(capture));
  return hr;
}

HResult ComAudioClient::start() { return client_->Start(); }
HResult ComAudioClient::stop() { return client_->Stop(); }

// --- devices ----------------------------------------------------------------------------------

HResult ComDevice::activate_audio_client(std::unique_ptr<AudioClient>& client) {
  ComPtr<IAudioClient> audio;
  const HRESULT hr =
      device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, audio.put_void());
  if (SUCCEEDED(hr) && audio) client = std::make_unique<ComAudioClient>(std::move(audio));
  return hr;
}

// Returns nothing if the property store cannot be opened or the value cannot be read, but an empty
// text if a value was read and gave no string. Callers that need a usable name must therefore
// check for both.
std::optional<std::string> ComDevice::friendly_name() {
  ComPtr<IPropertyStore> store;
  if (FAILED(device_->OpenPropertyStore(STGM_READ, store.put())) || !store) return std::nullopt;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (FAILED(store->GetValue(kFriendlyNameKey, &value))) return std::nullopt;

  // The text PropVariantToBSTR would give: the string itself for the usual VT_LPWSTR, the
  // system's conversion for anything else. (Wine exports PropVariantToBSTR as a stub that
  // aborts the process, so it is not called.) A failed conversion gives an empty text.
  std::string name;
  if (value.vt == VT_LPWSTR) {
    if (value.pwszVal) name = to_utf8(value.pwszVal);
  } else {
    wchar_t* text = nullptr;
    if (SUCCEEDED(PropVariantToStringAlloc(value, &text)) && text) name = to_utf8(text);
    // Freeing null is allowed, so this also covers a conversion that allocated nothing.
    CoTaskMemFree(text);
  }
  // Frees the string the value points at, so `name` has to be a copy made before this.
  PropVariantClear(&value);
  return name;
}

HResult ComDeviceCollection::get_count(std::uint32_t& count) {
  UINT n = 0;
  const HRESULT hr = devices_->GetCount(&n);
  count = n;
  return hr;
}

// An index at or beyond get_count yields a failure code and leaves `device` untouched.
HResult ComDeviceCollection::item(std::uint32_t index, std::unique_ptr<Device>& device) {
  ComPtr<IMMDevice> found;
  const HRESULT hr = devices_->Item(index, found.put());
  if (SUCCEEDED(hr) && found) device = std::make_unique<ComDevice>(std::move(found));
  return hr;
}

// Asks for the endpoint in the eConsole role; a system without such an endpoint yields a failure
// code.
HResult ComDeviceEnumerator::default_endpoint(DataFlow flow, std::unique_ptr<Device>& device) {
  ComPtr<IMMDevice> found;
  const HRESULT hr = enumerator_->GetDefaultAudioEndpoint(to_flow(flow), eConsole, found.put());
  if (SUCCEEDED(hr) && found) device = std::make_unique<ComDevice>(std::move(found));
  return hr;
}

HResult ComDeviceEnumerator::active_endpoints(DataFlow flow,
                                              std::unique_ptr<DeviceCollection>& devices) {
  ComPtr<IMMDeviceCollection> found;
  // The state filter leaves out disabled and unplugged endpoints, so indexes in this collection
  // count active ones only.
  const HRESULT hr =
      enumerator_->EnumAudioEndpoints(to_flow(flow), DEVICE_STATE_ACTIVE, found.put());
  if (SUCCEEDED(hr) && found) devices = std::make_unique<ComDeviceCollection>(std::move(found));
  return hr;
}

// --- process-wide entry points ----------------------------------------------------------------

HResult ComWindowsAudio::co_initialize_multithreaded() {
  // A thread that is already in this apartment gets S_FALSE, which is still a success and needs
  // its own co_uninitialize. A thread in a single-threaded apartment gets a failure, which must
  // not be balanced.
  return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

void ComWindowsAudio::co_uninitialize() { CoUninitialize(); }

HResult ComWindowsAudio::create_device_enumerator(std::unique_ptr<DeviceEnumerator>& enumerator) {
  ComPtr<IMMDeviceEnumerator> made;
  const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator), made.put_void());
  if (SUCCEEDED(hr) && made) enumerator = std::make_unique<ComDeviceEnumerator>(std::move(made));
  return hr;
}

HResult ComWindowsAudio::create_event(bool manual_reset, std::unique_ptr<Event>& event) {
  // The event starts unsignalled and has no name, so it is private to its creator. Without manual
  // reset, each signal releases one waiter and then clears itself.
  HANDLE handle = CreateEventW(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return HRESULT_FROM_WIN32(GetLastError());
  event = std::make_unique<ComEvent>(handle);
  return S_OK;
}

std::uint32_t ComWindowsAudio::current_process_id() { return GetCurrentProcessId(); }

// Gives the system's text for a code, or an empty string when it has none.
std::string ComWindowsAudio::system_message(HResult code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER Windows writes a pointer to its own buffer into `text`, hence the cast of
  // its address. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are
  // supplied for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length && text ? to_utf8({text, length}) : std::string();
  if (text) LocalFree(text);
  // System messages end in a line break: "Access is denied.\r\n" becomes "Access is denied.",
  // which can be placed inside a longer line.
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r' ||
                              message.back() == '\n' || message.back() == '\t'))
    message.pop_back();
  return message;
}

}  // namespace com
}  // namespace wavecord::os::win
