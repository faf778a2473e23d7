#pragma once
// Where key presses come from: a desktop-wide, observe-only hook. Windows installs low-level
// keyboard and mouse hooks; X11 listens to XInput2 raw key events; tests script their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "kavro/framework/result.hpp"

namespace kavro::global_keys {

enum class InputKind : std::uint8_t { KeyDown, KeyUp, Mouse };

struct InputEvent {
  InputKind kind = InputKind::KeyDown;
  std::uint32_t vk = 0;  // Windows virtual-key code (key events only)
};

// Called for every input event, one at a time, on the thread inside InputHook::run. It must
// return quickly: on Windows the user's typing waits for it.
using InputReceiver = std::function<void(const InputEvent&)>;

class InputHook {
 public:
  virtual ~InputHook() = default;
  InputHook() = default;
  InputHook(const InputHook&) = delete;
  InputHook& operator=(const InputHook&) = delete;

  // Short name for log lines ("win32-ll", "x11-xi2").
  virtual std::string_view short_name() const = 0;

  // Installs the hooks and delivers events to `receiver` on the calling thread until the event
  // loop ends (success) or fails. An error means the hooks could not be installed (or the loop
  // broke); its text names what failed and the system's code.
  virtual Result<void> run(const InputReceiver& receiver) = 0;

  // Ends a running (or a future) run() soon. Any thread. The program never calls it: its
  // listener lives until exit; tests and benchmarks do.
  virtual void request_stop() = 0;
};

// The platform's hook: Windows low-level hooks, X11 XInput2, or one whose run() fails at once
// where neither exists.
std::unique_ptr<InputHook> make_default_input_hook();

}  // namespace kavro::global_keys
