#pragma once
// Accelerator texts ("CommandOrControl+Shift+D") and the key codes they name. Keys are Windows
// virtual-key codes on every platform: the Linux input hook translates X11 keys into them.

#include <cstdint>
#include <string>
#include <string_view>

#include "kavro/framework/result.hpp"

namespace kavro::global_keys {

// Bits of a modifier mask.
inline constexpr std::uint32_t kModAlt = 1;
inline constexpr std::uint32_t kModCtrl = 2;
inline constexpr std::uint32_t kModShift = 4;
inline constexpr std::uint32_t kModMeta = 8;

struct Accelerator {
  std::uint32_t key = 0;   // virtual-key code of the main key
  std::uint32_t mods = 0;  // modifier mask that must be held exactly
  bool operator==(const Accelerator&) const = default;
};

// Splits at every "+" (nothing trimmed, empty tokens kept); the last token is the key. Names are
// case-sensitive. Errors: "empty shortcut", "unknown modifier: <token>", "unknown key: <token>".
Result<Accelerator> parse_accelerator(std::string_view text);

// The modifier bit of a modifier key's code (left/right Alt, Ctrl, Shift, Windows), else 0.
std::uint32_t modifier_bit(std::uint32_t vk);

// A readable name of a key code for log lines ("M", "F5", "Space", "0xe2" for unnamed codes).
std::string key_name(std::uint32_t vk);

// "0x0006": a mask as log lines show it.
std::string format_mods(std::uint32_t mods);

}  // namespace kavro::global_keys
