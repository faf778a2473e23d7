#pragma once
// Windows hook: WH_KEYBOARD_LL and WH_MOUSE_LL installed on the listener thread, which then
// waits in GetMessage; the system calls the hook procedures on that thread. Every message is
// passed on with CallNextHookEx: input is observed, never swallowed.

#include <atomic>

#include "kavro/global_keys/input_hook.hpp"

namespace kavro::global_keys::detail {

class Win32InputHook final : public InputHook {
 public:
  std::string_view short_name() const override { return "win32-ll"; }
  Result<void> run(const InputReceiver& receiver) override;
  void request_stop() override;

 private:
  std::atomic<unsigned long> thread_id_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace kavro::global_keys::detail
