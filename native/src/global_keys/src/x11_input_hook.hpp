#pragma once
// X11 hook: XInput2 raw key events from the root window, which arrive whatever window has the
// focus and are never consumed. X keys are translated into Windows virtual-key codes.

#include <atomic>
#include <cstdint>

#include "kavro/global_keys/input_hook.hpp"

namespace kavro::global_keys::detail {

class X11InputHook final : public InputHook {
 public:
  X11InputHook();
  ~X11InputHook() override;
  std::string_view short_name() const override { return "x11-xi2"; }
  Result<void> run(const InputReceiver& receiver) override;
  void request_stop() override;

 private:
  int wake_[2] = {-1, -1};  // self-pipe that ends the wait of run()
  std::atomic<bool> stop_{false};
};

// Keysym (as X11 reports it, level 0 of the key) to a Windows virtual-key code; 0: no such key.
std::uint32_t keysym_to_vk(unsigned long keysym);

}  // namespace kavro::global_keys::detail
