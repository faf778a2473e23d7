/*
 * Gives the program its toast identity on Windows. `register_app_user_model` writes the registry
 * values first, then builds a shell link in memory, attaches the ID to it through its property
 * store and saves it as a .lnk file in the Start menu. Each step returns at its first failure with
 * a text naming the step, while small owner classes release the key, the COM references and the
 * property value on every way out. `set_process_app_user_model_id` sets the ID on the running
 * process separately, and must be given the same ID for the two to match.
 */
#include <propsys.h>
#include <shobjidl.h>

#include <spdlog/spdlog.h>

#include <system_error>
#include <vector>

#include "com_ptr.hpp"
#include "kavro/windows_toast_setup/windows_toast_setup.hpp"

namespace kavro::windows_toast_setup {

namespace {

using detail::ComPtr;

// The documented identities, written out here so the build needs no GUID library.
constexpr CLSID kClsidShellLink = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidShellLinkW = {
    0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidPropertyStore = {
    0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
constexpr IID kIidPersistFile = {
    0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr PROPERTYKEY kAppUserModelIdKey = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// Looked up at each call, so a logger registered later is picked up; until then the default one
// serves.
std::shared_ptr<spdlog::logger> log() {
  auto logger = spdlog::get(kLogTarget);
  return logger ? logger : spdlog::default_logger();
}

// For error texts only: it gives something readable even for a path that strict conversion
// refuses.
std::string lossy(const std::filesystem::path& p) {
  auto text = to_utf8(p.native());
  if (text) return *text;
  // Unpaired surrogates: show them as replacement characters.
  std::wstring cleaned = p.native();
  for (auto& c : cleaned) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  }
  return to_utf8(cleaned).value_or(std::string());
}

// Owns one registry key. `put` does not close a key already held, so use it only on an empty
// object.
class RegKey {
 public:
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  HKEY* put() { return &key_; }
  HKEY get() const { return key_; }
  void close() {
    if (key_) RegCloseKey(key_);
    // Cleared so that the destructor does not close the key a second time.
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

// The size is in bytes and counts the terminating null, as REG_SZ data needs: "KAVRO" is (5 + 1) *
// 2 = 12 bytes.
LSTATUS set_string(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::string win32_text(LSTATUS status) {
  return windows_error_text(HRESULT_FROM_WIN32(static_cast<unsigned long>(status)));
}

// Clears the value on every way out once it holds an allocation.
class PropVariantGuard {
 public:
  // Takes over the allocation inside `value`. The struct is copied with its pointer, so the caller
  // must not clear its own copy.
  explicit PropVariantGuard(PROPVARIANT value) : value_(value) {}
  ~PropVariantGuard() {
    if (armed_) PropVariantClear(&value_);
  }
  PROPVARIANT* get() { return &value_; }
  HRESULT clear() {
    // Disarmed before clearing, so that a failure is reported once and not tried again by the
    // destructor.
    armed_ = false;
    return PropVariantClear(&value_);
  }

 private:
  PROPVARIANT value_;
  bool armed_ = true;
};

}  // namespace

Result<void> register_app_user_model(const std::string& id, const std::string& display_name,
                                     const std::filesystem::path& exe_path,
                                     const std::filesystem::path& icon_path) {
  // Checked before anything is written, so a bad icon path leaves the registry untouched.
  auto icon_text = to_utf8(icon_path.native());
  if (!icon_text) return make_error("icon path is not valid UTF-8");
  const std::string icon = normalize_windows_path(*icon_text);

  {
    RegKey key;
    const std::wstring subkey = L"Software\\Classes\\AppUserModelId\\" + to_wide(id);
    LSTATUS st =
        RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    if (st != ERROR_SUCCESS) return make_error("registry create failed: " + win32_text(st));
    st = set_string(key.get(), L"DisplayName", to_wide(display_name));
    if (st != ERROR_SUCCESS) return make_error("registry DisplayName failed: " + win32_text(st));
    st = set_string(key.get(), L"IconUri", to_wide(icon));
    if (st != ERROR_SUCCESS) return make_error("registry IconUri failed: " + win32_text(st));
    key.close();
  }

  std::wstring appdata;
  {
    // The first call returns the size with the terminating null, the second the length without it:
    // for "C:\A" that is 5, then 4. The string is cut to the second number, so it holds no stray
    // null.
    DWORD n = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (n == 0) return make_error("APPDATA missing: environment variable not found");
    std::vector<wchar_t> buf(n);
    n = GetEnvironmentVariableW(L"APPDATA", buf.data(), static_cast<DWORD>(buf.size()));
    appdata.assign(buf.data(), n);
    if (!to_utf8(appdata)) {
      return make_error("APPDATA missing: environment variable was not valid unicode");
    }
  }

  // The display name is also the file name, so a changed name produces a new shortcut beside the
  // old one.
  const std::filesystem::path shortcut = std::filesystem::path(appdata) /
                                         L"Microsoft\\Windows\\Start Menu\\Programs" /
                                         (to_wide(display_name) + L".lnk");
  std::error_code ec;
  // A folder that already exists is no error, so only `ec` is looked at.
  std::filesystem::create_directories(shortcut.parent_path(), ec);
  if (ec) return make_error("create shortcut dir failed: " + ec.message());

  // A directory, a missing file and a failed lookup all end here. The registry values are already
  // written by then.
  if (!std::filesystem::is_regular_file(exe_path, ec)) {
    return make_error("exe not found: " + lossy(exe_path));
  }
  auto exe_text = to_utf8(exe_path.native());
  if (!exe_text) return make_error("exe path is not valid UTF-8: " + lossy(exe_path));
  const std::string exe = normalize_windows_path(*exe_text);
  auto shortcut_text = to_utf8(shortcut.native());
  if (!shortcut_text) {
    return make_error("shortcut path is not valid UTF-8: " + lossy(shortcut));
  }
  const std::string shortcut_norm = normalize_windows_path(*shortcut_text);

  // The setup thread's apartment; its result is not looked at and it is never uninitialised.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  ComPtr<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkW,
                                link.put_void());
  // Success with a null pointer also counts as failure and is reported as E_POINTER.
  if (FAILED(hr) || !link) {
    return make_error("CoCreateInstance ShellLink failed: " +
                      windows_error_text(FAILED(hr) ? hr : E_POINTER));
  }

  const std::filesystem::path folder = exe_path.parent_path();
  // A bare file name has no folder, and the link then gets no working directory.
  if (!folder.empty()) {
    auto folder_text = to_utf8(folder.native());
    if (!folder_text) return make_error("working dir is not valid UTF-8: " + lossy(folder));
    hr = link->SetWorkingDirectory(to_wide(normalize_windows_path(*folder_text)).c_str());
    if (FAILED(hr)) return make_error("SetWorkingDirectory failed: " + windows_error_text(hr));
  }
  hr = link->SetPath(to_wide(exe).c_str());
  if (FAILED(hr)) {
    return make_error("SetPath failed: " + windows_error_text(hr) + " (path=" + exe + ")");
  }
  hr = link->SetArguments(L"");
  if (FAILED(hr)) return make_error("SetArguments failed: " + windows_error_text(hr));

  ComPtr<IPropertyStore> store;
  // Asks the link itself for its property store, so the ID ends up in the object that is saved
  // below.
  hr = link->QueryInterface(kIidPropertyStore, store.put_void());
  if (FAILED(hr) || !store) {
    return make_error("IPropertyStore cast failed: " +
                      windows_error_text(FAILED(hr) ? hr : E_POINTER));
  }
  auto value = lpwstr_propvariant(to_wide(id));
  if (!value) return make_error("PROPVARIANT init failed: " + value.error());
  PropVariantGuard guard(*value);
  hr = store->SetValue(kAppUserModelIdKey, *guard.get());
  if (FAILED(hr)) return make_error("SetValue AppUserModelID failed: " + windows_error_text(hr));
  // Cleared by hand because the destructor could not report a failure.
  hr = guard.clear();
  if (FAILED(hr)) return make_error("PropVariantClear failed: " + windows_error_text(hr));
  // Comes before Save so that the written file includes the ID.
  hr = store->Commit();
  if (FAILED(hr)) return make_error("IPropertyStore Commit failed: " + windows_error_text(hr));

  ComPtr<IPersistFile> file;
  hr = link->QueryInterface(kIidPersistFile, file.put_void());
  if (FAILED(hr) || !file) {
    return make_error("IPersistFile cast failed: " +
                      windows_error_text(FAILED(hr) ? hr : E_POINTER));
  }
  // Until this call the link exists only in memory, so a failure above leaves an existing shortcut
  // file as it was.
  hr = file->Save(to_wide(shortcut_norm).c_str(), TRUE);
  if (FAILED(hr)) return make_error("Save shortcut failed: " + windows_error_text(hr));

  log()->info("[notify] shortcut registered: {}", *shortcut_text);
  return {};
}

Result<void> set_process_app_user_model_id(const std::string& id) {
  // Shell32 has it from Windows 7 on; looked up so that a missing export is an error, not a
  // failure to start.
  using SetId = HRESULT(WINAPI*)(PCWSTR);
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  auto fn = shell ? reinterpret_cast<SetId>(reinterpret_cast<void*>(
                        GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")))
                  : nullptr;
  // A library that did not load and an export that is missing take the same path and give the same
  // error.
  HRESULT hr = fn ? fn(to_wide(id).c_str()) : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  if (FAILED(hr)) {
    return make_error("SetCurrentProcessExplicitAppUserModelID failed: " + windows_error_text(hr));
  }
  return {};
}

// The system cuts a path that does not fit and then returns the full buffer size, so only a
// smaller count proves the path complete. The buffer doubles from 260 through 520 and so on to
// 33280, and a path that fills even that gives nullopt.
std::optional<std::filesystem::path> current_exe_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace kavro::windows_toast_setup
