#pragma once
// The program's toast identity on Windows: the application user-model ID registered for the
// current user (HKCU\Software\Classes\AppUserModelId\<id> with DisplayName and IconUri), a
// Start-menu shortcut that carries the ID, and the ID set on the process. Rewritten at every
// start. Elsewhere there is no such identity: the operations register nothing and succeed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/framework/result.hpp"

#ifdef _WIN32
#include <propidl.h>
#include <windows.h>
#endif

namespace kavro::windows_toast_setup {

inline constexpr const char* kLogTarget = "kavronet_desktop_lib::windows_toast_setup::imp";

// "\\?\UNC\server\share" -> "\\server\share"; "\\?\C:\x" -> "C:\x"; then every "/" -> "\".
std::string normalize_windows_path(std::string_view text);

// Writes the registry entry and the Start-menu shortcut (Windows), in that order; the first
// failing step ends it with its text ("registry create failed: ...", "APPDATA missing: ...",
// "exe not found: <path>", "SetPath failed: ... (path=...)", ...). Earlier effects stay.
Result<void> register_app_user_model(const std::string& id, const std::string& display_name,
                                     const std::filesystem::path& exe_path,
                                     const std::filesystem::path& icon_path);

// SetCurrentProcessExplicitAppUserModelID; error "SetCurrentProcessExplicitAppUserModelID
// failed: <Windows error>".
Result<void> set_process_app_user_model_id(const std::string& id);

// The running executable's path as the system reports it; nullopt when it cannot say.
std::optional<std::filesystem::path> current_exe_path();

#ifdef _WIN32
// A PROPVARIANT of type VT_LPWSTR owning a CoTaskMemAlloc copy of `text` (free it with
// PropVariantClear); error "CoTaskMemAlloc failed".
Result<PROPVARIANT> lpwstr_propvariant(std::wstring_view text);

// "Access is denied. (0x80070005)": the system's message for an HRESULT and its code.
std::string windows_error_text(HRESULT hr);

// UTF-8 <-> UTF-16. to_utf8 answers nullopt for text that is not valid UTF-16.
std::wstring to_wide(std::string_view utf8);
std::optional<std::string> to_utf8(std::wstring_view wide);
#endif

}  // namespace kavro::windows_toast_setup
