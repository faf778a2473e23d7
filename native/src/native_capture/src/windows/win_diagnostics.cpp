// The registry values and the remote-session metric of the diagnostics, through Win32.
#include <windows.h>

#include "kavro/native_capture/diagnostics.hpp"

namespace kavro::native_capture {
namespace {

// Converts in two calls, one to measure and one to fill. The explicit length keeps a NUL out of
// the count, and empty text returns early because the API rejects a length of zero. A failed
// measurement gives an empty string.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

class WinRegistryKey final : public RegistryKey {
 public:
  explicit WinRegistryKey(HKEY key) : key_(key) {}
  // A copy would close the same key twice; the object owns the handle from construction on.
  WinRegistryKey(const WinRegistryKey&) = delete;
  WinRegistryKey& operator=(const WinRegistryKey&) = delete;
  ~WinRegistryKey() override { RegCloseKey(key_); }

  std::optional<RegistryValue> query(const std::string& name) override {
    const std::wstring wide = widen(name);
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer the call only reports the size in bytes. An absent value ends here.
    if (RegQueryValueExW(key_, wide.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    RegistryValue value;
    value.data.resize(size);
    // The value may grow between the two calls; the second answers ERROR_MORE_DATA then.
    if (RegQueryValueExW(key_, wide.c_str(), nullptr, &type, value.data.data(), &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    // The value may also have shrunk, so the data is cut to the bytes really read.
    value.data.resize(size);
    value.type = type;
    return value;
  }

 private:
  HKEY key_;
};

class WinRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open_local_machine(const std::string& path) override {
    HKEY key = nullptr;
    // A missing key and a denied one both give null; the handle gets an owner only on success.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(path).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      return nullptr;
    }
    return std::make_unique<WinRegistryKey>(key);
  }
};

}  // namespace

std::unique_ptr<Registry> make_system_registry() { return std::make_unique<WinRegistry>(); }

bool system_remote_session() { return GetSystemMetrics(SM_REMOTESESSION) != 0; }

}  // namespace kavro::native_capture
