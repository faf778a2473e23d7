// The desktop over Win32: monitors in EnumDisplayMonitors order, capturable top-level windows in
// EnumWindows (Z) order, their names from the display configuration and the owning processes.

// windows.h first: the others build on its types.
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <vector>

#include "windows/win_layers.hpp"

namespace kavro::native_capture::windows {

std::string error_text(std::uint32_t hresult) {
  // Ten characters and the NUL fit, as in 0x80070005.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hresult));
  wchar_t* message = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its address into `message`,
  // hence the cast; LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1
  // alone, since no arguments are passed for them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, hresult, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::optional<std::string> text;
  if (n > 0 && message) text = utf8_from_wide(std::wstring_view(message, n));
  if (message) LocalFree(message);
  if (text) {
    // System messages usually end in a line break, which would otherwise split the text from the
    // code appended below.
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' '))
      text->pop_back();
  }
  if (!text || text->empty()) return std::string("(") + code + ")";
  return *text + " (" + code + ")";
}

// Call this straight after the failing call, because any other Win32 call may overwrite the
// thread's last error. Error 5, for instance, becomes 0x80070005.
std::string last_error_text() {
  return error_text(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError())));
}

std::optional<std::string> utf8_from_wide(std::wstring_view text) {
  std::string out;
  // Only a starting size: a UTF-16 unit can need up to three bytes, and the string grows as
  // required.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = static_cast<std::uint16_t>(text[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= text.size()) return std::nullopt;
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half of a pair carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600, which the four-byte branch below writes as F0 9F 98 80.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      // The low half is already used; without this step the next round would see it as a lone
      // surrogate and reject the text.
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Surrogates never reach this branch, so what is written is valid UTF-8: 0x20AC becomes E2
      // 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace {

constexpr const char* kUnknown = "<unknown>";

// The text of a fixed-size UTF-16 field up to its first NUL.
std::wstring_view up_to_nul(const wchar_t* text, std::size_t capacity) {
  // The capacity is tested before the character, so a field filled to the end without a NUL is not
  // read past. The view borrows the field and must not outlive it.
  std::size_t n = 0;
  while (n < capacity && text[n] != L'\0') ++n;
  return std::wstring_view(text, n);
}

// `list` carries the address of the vector in enumerate_monitors(), which stays alive because the
// enumeration is synchronous. Returning TRUE keeps it going.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<std::uintptr_t>*>(list)->push_back(
      reinterpret_cast<std::uintptr_t>(monitor));
  return TRUE;
}

// Visible, with a client area, not a child and not a tool window; nothing else is filtered
// (untitled, minimised and cloaked windows are all offered).
bool capturable(HWND window) {
  if (!IsWindowVisible(window)) return false;
  RECT client;
  // Only the call's success counts; an empty client rectangle passes too.
  if (!GetClientRect(window, &client)) return false;
  if (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) return false;
  if (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) return false;
  return true;
}

BOOL CALLBACK add_window(HWND window, LPARAM list) {
  if (capturable(window)) {
    reinterpret_cast<std::vector<std::uintptr_t>*>(list)->push_back(
        reinterpret_cast<std::uintptr_t>(window));
  }
  // Also TRUE for a window that was skipped: FALSE would end the enumeration and make EnumWindows
  // report failure.
  return TRUE;
}

bool monitor_device(std::uintptr_t monitor, MONITORINFOEXW& info) {
  info = {};
  // The size tells GetMonitorInfoW that this is the extended structure; szDevice, which the
  // callers need, is filled only then.
  info.cbSize = sizeof info;
  return GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &info) != 0;
}

// Holds no state: handles travel as plain integers and every query asks Windows afresh, so a
// monitor or window that has gone since the enumeration shows up as a fallback text, an empty
// value or an error.
class WinDesktopSources final : public DesktopSources {
 public:
  Result<std::vector<std::uintptr_t>> enumerate_monitors() override {
    std::vector<std::uintptr_t> list;
    if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list)))
      return make_error(kWindowsCallFailed + last_error_text());
    return list;
  }

  Result<std::vector<std::uintptr_t>> enumerate_capturable_windows() override {
    std::vector<std::uintptr_t> list;
    if (!EnumWindows(add_window, reinterpret_cast<LPARAM>(&list)))
      return make_error(kWindowsCallFailed + last_error_text());
    return list;
  }

  // The panel's friendly name from the active display path whose source is this monitor's GDI
  // device.
  std::string monitor_friendly_name(std::uintptr_t monitor) override {
    MONITORINFOEXW info;
    if (!monitor_device(monitor, info)) return kUnknown;
    const std::wstring_view device = up_to_nul(info.szDevice, CCHDEVICENAME);
    UINT32 path_count = 0, mode_count = 0;
    if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) !=
        ERROR_SUCCESS)
      return kUnknown;
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
    // The display setup can change after the sizes were read; if the buffers no longer suffice,
    // the call fails and the name is unknown.
    if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count,
                           modes.data(), nullptr) != ERROR_SUCCESS)
      return kUnknown;
    // The call lowers path_count to the entries it really filled, so the unused tail is dropped
    // before the loop.
    paths.resize(path_count);
    for (const auto& path : paths) {
      DISPLAYCONFIG_SOURCE_DEVICE_NAME source = {};
      source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
      source.header.size = sizeof source;
      source.header.adapterId = path.sourceInfo.adapterId;
      source.header.id = path.sourceInfo.id;
      if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) continue;
      // The GDI device name, such as \\.\DISPLAY1, is the link between an HMONITOR and a display
      // path. When monitors mirror each other, several paths share one source, and the first whose
      // target answers supplies the name.
      if (up_to_nul(source.viewGdiDeviceName, CCHDEVICENAME) != device) continue;
      DISPLAYCONFIG_TARGET_DEVICE_NAME target = {};
      target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
      target.header.size = sizeof target;
      target.header.adapterId = path.sourceInfo.adapterId;
      target.header.id = path.targetInfo.id;
      if (DisplayConfigGetDeviceInfo(&target.header) != ERROR_SUCCESS) continue;
      // Only malformed UTF-16 turns into the unknown text here; an empty name is returned as it
      // is.
      auto name = utf8_from_wide(up_to_nul(target.monitorFriendlyDeviceName, 64));
      return name ? *name : kUnknown;
    }
    return kUnknown;
  }

  std::string monitor_description(std::uintptr_t monitor) override {
    MONITORINFOEXW info;
    if (!monitor_device(monitor, info)) return kUnknown;
    DISPLAY_DEVICEW device = {};
    device.cb = sizeof device;
    // Given a display device's name, index 0 asks for the first monitor attached to it, so
    // DeviceString describes the monitor rather than the graphics adapter.
    if (!EnumDisplayDevicesW(info.szDevice, 0, &device, 0)) return kUnknown;
    auto text = utf8_from_wide(up_to_nul(device.DeviceString, 128));
    return text ? *text : kUnknown;
  }

  std::string window_title(std::uintptr_t window) override {
    const HWND hwnd = reinterpret_cast<HWND>(window);
    const int length = GetWindowTextLengthW(hwnd);
    if (length <= 0) return "";
    // The reported length leaves out the NUL, which GetWindowTextW needs room for.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    const int copied = GetWindowTextW(hwnd, buffer.data(), length + 1);
    if (copied <= 0) return "";
    // Uses the count actually copied, since the title may have become shorter after its length was
    // read.
    auto text = utf8_from_wide(std::wstring_view(buffer.data(), static_cast<std::size_t>(copied)));
    return text ? *text : "";
  }

  std::string window_process_name(std::uintptr_t window) override {
    auto pid = window_process_id(window);
    if (!pid) return kUnknown;
    // GetModuleBaseNameW needs both rights. Processes that refuse them to this user are listed
    // with the unknown name.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, *pid);
    if (!process) return kUnknown;
    wchar_t name[MAX_PATH] = {0};
    // A null module stands for the process's own executable, so this yields a file name without
    // its path.
    const DWORD n = GetModuleBaseNameW(process, nullptr, name, MAX_PATH);
    CloseHandle(process);
    if (n == 0) return kUnknown;
    auto text = utf8_from_wide(up_to_nul(name, MAX_PATH));
    return text && !text->empty() ? *text : kUnknown;
  }

  std::optional<std::uint32_t> window_process_id(std::uintptr_t window) override {
    // Zero marks failure: the call leaves it untouched for a window that no longer exists.
    DWORD pid = 0;
    GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &pid);
    if (pid == 0) return std::nullopt;
    return static_cast<std::uint32_t>(pid);
  }

  Result<std::uint32_t> source_width(const CaptureTarget& target) override {
    return size_of(target, true);
  }
  Result<std::uint32_t> source_height(const CaptureTarget& target) override {
    return size_of(target, false);
  }

 private:
  // A monitor's current display mode; a window's outer rectangle, frame included.
  static Result<std::uint32_t> size_of(const CaptureTarget& target, bool width) {
    if (const auto* m = std::get_if<MonitorTarget>(&target)) {
      MONITORINFOEXW info;
      if (!monitor_device(m->handle, info)) return make_error("Failed to get monitor information.");
      const std::wstring_view device = up_to_nul(info.szDevice, CCHDEVICENAME);
      // The converted text is thrown away; the device name only has to be valid UTF-16 for the
      // query to go on.
      if (!utf8_from_wide(device)) {
        return make_error(
            "Failed to convert a Windows string: invalid utf-16: lone surrogate found");
      }
      DEVMODEW mode = {};
      mode.dmSize = sizeof mode;
      if (!EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode))
        return make_error("Failed to get the monitor's display settings.");
      return static_cast<std::uint32_t>(width ? mode.dmPelsWidth : mode.dmPelsHeight);
    }
    RECT rect;
    if (!GetWindowRect(reinterpret_cast<HWND>(std::get<WindowTarget>(target).handle), &rect))
      return make_error(kWindowsCallFailed + last_error_text());
    // Coordinates may be negative on a multi-monitor desktop, but the difference still holds: left
    // -8 and right 1928 give 1936.
    const LONG size = width ? rect.right - rect.left : rect.bottom - rect.top;
    return static_cast<std::uint32_t>(size > 0 ? size : 0);
  }
};

}  // namespace

std::unique_ptr<DesktopSources> make_desktop_sources() {
  return std::make_unique<WinDesktopSources>();
}

}  // namespace kavro::native_capture::windows
