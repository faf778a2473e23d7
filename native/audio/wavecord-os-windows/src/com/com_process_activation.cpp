// The real process-loopback activation: ActivateAudioInterfaceAsync on the virtual device with a
// VT_BLOB PROPVARIANT of the activation parameters and our completion handler, and the
// operation and activated interface it yields.

#include <windows.h>
// clang-format off
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <propidl.h>
// clang-format on

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com/com_windows_audio.hpp"
#include "com/completion_handler.hpp"

namespace wavecord::os::win {

namespace {

// The parameters and the PROPVARIANT that points at them. The completion handler keeps them, so
// they stay valid for as long as Windows may work on the activation, even past our time-out.
struct ActivationParameters {
  explicit ActivationParameters(std::span<const std::uint8_t> parameters)
      : bytes(parameters.begin(), parameters.end()) {
    PropVariantInit(&variant);
    variant.vt = VT_BLOB;
    variant.blob.cbSize = static_cast<ULONG>(bytes.size());
    variant.blob.pBlobData = bytes.data();
  }
  ActivationParameters(const ActivationParameters&) = delete;
  ActivationParameters& operator=(const ActivationParameters&) = delete;
  // Not PropVariantClear: the blob is ours, not task memory.

  std::vector<BYTE> bytes;
  PROPVARIANT variant;
};

class ComActivatedInterface final : public ActivatedInterface {
 public:
  explicit ComActivatedInterface(IUnknown* unknown) : unknown_(unknown) {}
  ~ComActivatedInterface() override { unknown_->Release(); }
  ComActivatedInterface(const ComActivatedInterface&) = delete;
  ComActivatedInterface& operator=(const ComActivatedInterface&) = delete;

  HResult query_audio_client(std::unique_ptr<AudioClient>& client) override {
    client.reset();
    IAudioClient* audio_client = nullptr;
    const HRESULT code =
        unknown_->QueryInterface(__uuidof(IAudioClient), reinterpret_cast<void**>(&audio_client));
    if (SUCCEEDED(code) && audio_client) client = wrap_audio_client(audio_client);
    return code;
  }

 private:
  IUnknown* unknown_;
};

class ComActivationOperation final : public ActivationOperation {
 public:
  explicit ComActivationOperation(IActivateAudioInterfaceAsyncOperation* operation)
      : operation_(operation) {}
  ~ComActivationOperation() override { operation_->Release(); }
  ComActivationOperation(const ComActivationOperation&) = delete;
  ComActivationOperation& operator=(const ComActivationOperation&) = delete;

  HResult get_activate_result(HResult& activation_result,
                              std::unique_ptr<ActivatedInterface>& activated) override {
    activated.reset();
    HRESULT result = S_OK;
    IUnknown* unknown = nullptr;
    const HRESULT code = operation_->GetActivateResult(&result, &unknown);
    activation_result = result;
    if (unknown) activated = std::make_unique<ComActivatedInterface>(unknown);
    return code;
  }

 private:
  IActivateAudioInterfaceAsyncOperation* operation_;
};

}  // namespace

HResult ComWindowsAudio::activate_audio_interface_async(
    const std::u16string& device_path, std::span<const std::uint8_t> parameters,
    std::shared_ptr<ActivationCompletion> completion,
    std::unique_ptr<ActivationOperation>& operation) {
  operation.reset();
  auto held = std::make_shared<ActivationParameters>(parameters);
  PROPVARIANT* variant = &held->variant;
  com::ActivationCompletionHandler* handler =
      com::ActivationCompletionHandler::create(std::move(completion), std::move(held));
  const std::wstring path(device_path.begin(), device_path.end());

  IActivateAudioInterfaceAsyncOperation* async_operation = nullptr;
  const HRESULT code = ActivateAudioInterfaceAsync(
      path.c_str(), __uuidof(IAudioClient), variant,
      static_cast<IActivateAudioInterfaceCompletionHandler*>(handler->completion_handler()),
      &async_operation);
  // Windows holds its own references for as long as it needs the handler.
  handler->release();

  if (FAILED(code)) {
    if (async_operation) async_operation->Release();
    return code;
  }
  if (async_operation) operation = std::make_unique<ComActivationOperation>(async_operation);
  return code;
}

}  // namespace wavecord::os::win
