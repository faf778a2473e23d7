/*
 * Answers desktop queries from two vectors instead of the real system. Enumerations hand out
 * handles in vector order; the name, process and size queries then search the same vectors for a
 * handle and fall back to a placeholder, an empty value or an error when it is absent. Setters and
 * queries share one mutex, so a query sees either the old script or the new one, but a handle kept
 * across a set call may no longer be found. The enumeration counters are atomics outside that
 * mutex.
 */
#pragma once
// A scripted desktop: monitors and capturable windows in list order, with their names, owners and
// sizes, and enumeration failures on demand. Script it before use; the calls only read the script
// (under a lock, so tests may change it between calls from other threads) and count enumerations.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavro/native_capture/desktop_sources.hpp"

namespace kavro::native_capture::testing {

// Only the handle is required. A monitor left at the default 0 x 0 is still found, so its size
// queries succeed with 0 rather than fail, which is how a test scripts a source without a size.
struct FakeMonitor {
  FakeMonitor(std::uintptr_t handle, std::string friendly_name = "<unknown>",
              std::string description = "<unknown>", std::uint32_t width = 0,
              std::uint32_t height = 0)
      : handle(handle),
        friendly_name(std::move(friendly_name)),
        description(std::move(description)),
        width(width),
        height(height) {}
  std::uintptr_t handle;
  std::string friendly_name;
  std::string description;
  std::uint32_t width;
  std::uint32_t height;
};

// The default title is empty, which is also what an unknown handle answers, so a test that must
// tell the two apart has to give a title.
struct FakeWindow {
  FakeWindow(std::uintptr_t handle, std::string title = "", std::string process_name = "<unknown>",
             std::optional<std::uint32_t> pid = std::nullopt, std::uint32_t width = 0,
             std::uint32_t height = 0)
      : handle(handle),
        title(std::move(title)),
        process_name(std::move(process_name)),
        pid(pid),
        width(width),
        height(height) {}
  std::uintptr_t handle;
  std::string title;
  std::string process_name;
  // Empty and 0 are both reported as no process id by window_process_id.
  std::optional<std::uint32_t> pid;
  std::uint32_t width;
  std::uint32_t height;
};

// The start of the Windows layer's error for a Win32 call that fails.
inline constexpr const char* kFakeCallFailed = "A Windows API call failed: ";
// The texts the Windows layer gives for a target it cannot measure.
inline constexpr const char* kFakeMonitorInfoError = "Failed to get monitor information.";
// Already a whole message: size_of returns it unchanged, whereas enumeration errors get
// kFakeCallFailed put in front.
inline constexpr const char* kFakeWindowRectError =
    "A Windows API call failed: Invalid window handle. (0x80070578)";

class FakeDesktop final : public DesktopSources {
 public:
  FakeDesktop() = default;
  // Takes no lock, since no other thread can reach the object while it is being built.
  FakeDesktop(std::vector<FakeMonitor> monitors, std::vector<FakeWindow> windows)
      : monitors_(std::move(monitors)), windows_(std::move(windows)) {}

  // --- script ---
  void set_monitors(std::vector<FakeMonitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
  }
  void set_windows(std::vector<FakeWindow> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  // The system error's text an enumeration fails with (nothing: it succeeds); the fake answers it
  // in the Windows layer's words.
  void fail_monitor_enumeration(std::optional<std::string> error) {
    // Passing std::nullopt clears an earlier failure; the scripted monitors are kept meanwhile and
    // are listed again afterwards.
    std::lock_guard lock(mutex_);
    monitors_error_ = std::move(error);
  }
  void fail_window_enumeration(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    windows_error_ = std::move(error);
  }
  // Every size query fails with this text (nothing: sizes come from the script).
  void fail_sizes(std::optional<std::string> error) {
    // The text is returned as given, without the kFakeCallFailed prefix, so pass the complete
    // message.
    std::lock_guard lock(mutex_);
    size_error_ = std::move(error);
  }

  // --- observations ---
  int monitor_enumerations() const { return monitor_enumerations_.load(); }
  int window_enumerations() const { return window_enumerations_.load(); }

  // --- DesktopSources ---
  Result<std::vector<std::uintptr_t>> enumerate_monitors() override {
    // Counted before the lock and the failure check, so an enumeration that fails is counted too.
    ++monitor_enumerations_;
    std::lock_guard lock(mutex_);
    // With the scripted error "lost" the caller gets "A Windows API call failed: lost".
    if (monitors_error_) return make_error(kFakeCallFailed + *monitors_error_);
    std::vector<std::uintptr_t> out;
    for (const auto& m : monitors_) out.push_back(m.handle);
    return out;
  }
  Result<std::vector<std::uintptr_t>> enumerate_capturable_windows() override {
    ++window_enumerations_;
    std::lock_guard lock(mutex_);
    if (windows_error_) return make_error(kFakeCallFailed + *windows_error_);
    std::vector<std::uintptr_t> out;
    for (const auto& w : windows_) out.push_back(w.handle);
    return out;
  }
  std::string monitor_friendly_name(std::uintptr_t monitor) override {
    std::lock_guard lock(mutex_);
    const FakeMonitor* m = find_monitor(monitor);
    // The string is copied out while the lock is held, so a later set_monitors cannot change what
    // the caller received.
    return m ? m->friendly_name : "<unknown>";
  }
  std::string monitor_description(std::uintptr_t monitor) override {
    std::lock_guard lock(mutex_);
    const FakeMonitor* m = find_monitor(monitor);
    return m ? m->description : "<unknown>";
  }
  std::string window_title(std::uintptr_t window) override {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find_window(window);
    return w ? w->title : "";
  }
  std::string window_process_name(std::uintptr_t window) override {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find_window(window);
    return w ? w->process_name : "<unknown>";
  }
  std::optional<std::uint32_t> window_process_id(std::uintptr_t window) override {
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find_window(window);
    // The three cases that give no id are an unknown window, a window scripted without one, and a
    // scripted id of 0.
    if (!w || !w->pid || *w->pid == 0) return std::nullopt;
    return w->pid;
  }
  Result<std::uint32_t> source_width(const CaptureTarget& target) override {
    return size_of(target, true);
  }
  Result<std::uint32_t> source_height(const CaptureTarget& target) override {
    return size_of(target, false);
  }

 private:
  // Call with mutex_ held: it does not lock, and locking here would deadlock because the callers
  // already hold the non-recursive mutex. The pointer is into the vector, so it is valid only
  // until the lock is released. With duplicate handles the first entry wins.
  const FakeMonitor* find_monitor(std::uintptr_t handle) const {
    for (const auto& m : monitors_)
      if (m.handle == handle) return &m;
    return nullptr;
  }
  const FakeWindow* find_window(std::uintptr_t handle) const {
    for (const auto& w : windows_)
      if (w.handle == handle) return &w;
    return nullptr;
  }
  Result<std::uint32_t> size_of(const CaptureTarget& target, bool width) {
    std::lock_guard lock(mutex_);
    // Checked before the target is looked up, so a scripted size failure also replaces the error
    // for an unknown handle.
    if (size_error_) return make_error(*size_error_);
    if (const auto* m = std::get_if<MonitorTarget>(&target)) {
      const FakeMonitor* found = find_monitor(m->handle);
      if (!found) return make_error(kFakeMonitorInfoError);
      return width ? found->width : found->height;
    }
    // std::get throws if the target holds another alternative, so a new kind of CaptureTarget
    // needs its own branch before this line.
    const FakeWindow* found = find_window(std::get<WindowTarget>(target).handle);
    if (!found) return make_error(kFakeWindowRectError);
    return width ? found->width : found->height;
  }

  mutable std::mutex mutex_;
  std::vector<FakeMonitor> monitors_;  // guarded by mutex_
  std::vector<FakeWindow> windows_;    // guarded by mutex_
  std::optional<std::string> monitors_error_;
  std::optional<std::string> windows_error_;
  std::optional<std::string> size_error_;
  std::atomic<int> monitor_enumerations_{0};
  std::atomic<int> window_enumerations_{0};
};

}  // namespace kavro::native_capture::testing
