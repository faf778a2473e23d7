// The real process-loopback activation: ActivateAudioInterfaceAsync on the virtual device with a
// VT_BLOB PROPVARIANT of the activation parameters and our completion handler, and the
// operation and activated interface it yields.

#include "com/com_windows_audio.hpp"
// after windows.h
#include <propidl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com/completion_handler.hpp"

namespace wavecord::os::win::com {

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
  explicit ComActivatedInterface(ComPtr<IUnknown> unknown) : unknown_(std::move(unknown)) {}

  HResult query_audio_client(std::unique_ptr<AudioClient>& client) override {
    client.reset();
    ComPtr<IAudioClient> audio_client;
    const HRESULT code = unknown_->QueryInterface(__uuidof(IAudioClient), audio_client.put_void());
    if (SUCCEEDED(code) && audio_client)
      client = std::make_unique<ComAudioClient>(std::move(audio_client));
    return code;
  }

 private:
  ComPtr<IUnknown> unknown_;
};

class ComActivationOperation final : public ActivationOperation {
 public:
  explicit ComActivationOperation(ComPtr<IActivateAudioInterfaceAsyncOperation> operation)
      : operation_(std::move(operation)) {}

  HResult get_activate_result(HResult& activation_result,
                              std::unique_ptr<ActivatedInterface>& activated) override {
    activated.reset();
    HRESULT result = S_OK;
    ComPtr<IUnknown> unknown;
    const HRESULT code = operation_->GetActivateResult(&result, unknown.put());
    activation_result = result;
    if (unknown) activated = std::make_unique<ComActivatedInterface>(std::move(unknown));
    return code;
  }

 private:
  ComPtr<IActivateAudioInterfaceAsyncOperation> operation_;
};

}  // namespace

HResult ComWindowsAudio::activate_audio_interface_async(
    const std::u16string& device_path, std::span<const std::uint8_t> parameters,
    std::shared_ptr<ActivationCompletion> completion,
    std::unique_ptr<ActivationOperation>& operation) {
  operation.reset();
  auto held = std::make_shared<ActivationParameters>(parameters);
  PROPVARIANT* variant = &held->variant;
  ActivationCompletionHandler* handler =
      ActivationCompletionHandler::create(std::move(completion), std::move(held));
  const std::wstring path = to_wide(device_path);

  ComPtr<IActivateAudioInterfaceAsyncOperation> async_operation;
  const HRESULT code = ActivateAudioInterfaceAsync(
      path.c_str(), __uuidof(IAudioClient), variant,
      static_cast<IActivateAudioInterfaceCompletionHandler*>(handler->completion_handler()),
      async_operation.put());
  // Windows holds its own references for as long as it needs the handler.
  handler->release();

  if (FAILED(code)) return code;  // an operation handed out anyway is released here
  if (async_operation)
    operation = std::make_unique<ComActivationOperation>(std::move(async_operation));
  return code;
}

}  // namespace wavecord::os::win::com
