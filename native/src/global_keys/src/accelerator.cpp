/*
 * Turns shortcut text into a key code with a modifier mask, and turns codes and masks back into
 * text for log lines. Parsing goes from plus sign to plus sign, looks up each leading token in the
 * modifier table and hands the last one to the key rules. The key table serves both directions, by
 * token when parsing and by code when naming, so the order of its rows decides which name is
 * printed. No state is kept between calls.
 */
#include "kavro/global_keys/accelerator.hpp"

#include <cstdio>
#include <optional>
#include <utility>

namespace kavro::global_keys {

namespace {

// One table row; the code is a modifier bit in the first table and a virtual-key code in the
// second.
struct Named {
  std::string_view token;
  std::uint32_t code;
};

constexpr Named kModifiers[] = {
    {"Alt", kModAlt},
    {"Option", kModAlt},
    {"Ctrl", kModCtrl},
    {"Control", kModCtrl},
    {"CommandOrControl", kModCtrl},
    {"Shift", kModShift},
    {"Meta", kModMeta},
    {"Win", kModMeta},
    {"Cmd", kModMeta},
};

// Named keys; letters, digits, function keys and keypad digits follow rules below.
constexpr Named kKeys[] = {
    {"Up", 38},
    {"Down", 40},
    {"Left", 37},
    {"Right", 39},
    {"Tab", 9},
    {"Esc", 27},
    {"Escape", 27},
    {"Del", 46},
    {"Delete", 46},
    {"Ins", 45},
    {"Insert", 45},
    {"Home", 36},
    {"End", 35},
    {"PgUp", 33},
    {"PageUp", 33},
    {"PgDn", 34},
    {"PageDown", 34},
    {"Back", 8},
    {"Backspace", 8},
    {"Space", 32},
    {"Enter", 13},
    {"Pause", 19},
    {"Break", 19},
    {"CapsLock", 20},
    {"NumLock", 144},
    {"ScrollLock", 145},
    {"PrintScreen", 44},
    {"Plus", 187},
    {"Equal", 187},
    {"=", 187},
    {"Minus", 189},
    {"-", 189},
    {"Comma", 188},
    {",", 188},
    {"Dot", 190},
    {"Period", 190},
    {".", 190},
    {"Slash", 191},
    {"/", 191},
    {"Semicolon", 186},
    {";", 186},
    {"Quote", 222},
    {"'", 222},
    {"Grave", 192},
    {"Backquote", 192},
    {"`", 192},
    {"Bracket", 219},
    {"BracketLeft", 219},
    {"[", 219},
    {"BracketRight", 221},
    {"]", 221},
    {"Backslash", 220},
    {"\\", 220},
    {"NumpadAdd", 107},
    {"NumpadSubtract", 109},
    {"NumpadMultiply", 106},
    {"NumpadDivide", 111},
    {"NumpadDecimal", 110},
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_key(std::string_view token) {
  if (token.size() == 1) {
    char c = token[0];
    // Virtual-key codes of letters and digits equal their ASCII values, so "M" is 77 without a
    // table row. A lowercase "m" matches no rule and is refused.
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c);
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c);
  }
  for (const auto& k : kKeys) {
    if (k.token == token) return k.code;
  }
  if (token.size() > 1 && token[0] == 'F' && all_digits(token.substr(1))) {
    // Leading zeros go first, so "F05" is read as 5 and gives 116. The two-digit limit then keeps
    // long input from overflowing n. "F0" and "F13" are refused.
    std::string_view digits = token.substr(1);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    if (digits.size() <= 2) {
      unsigned n = 0;
      for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
      if (n >= 1 && n <= 12) return 111 + n;  // F1 is 112
    }
    return std::nullopt;
  }
  constexpr std::string_view kNumpad = "Numpad";
  // "Numpad7" gives 96 + 7 = 103. Tokens such as "NumpadAdd" were already found in the table.
  if (token.size() == kNumpad.size() + 1 && token.substr(0, kNumpad.size()) == kNumpad) {
    char d = token.back();
    if (d >= '0' && d <= '9') return 96 + static_cast<std::uint32_t>(d - '0');
  }
  return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return make_error("empty shortcut");
  Accelerator result;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) break;
    // Every plus sign ends a token, so "Ctrl++" gives "Ctrl" and then an empty modifier, which is
    // an error; that key is written "Plus" or "=".
    std::string_view token = text.substr(start, plus - start);
    std::optional<std::uint32_t> bit;
    for (const auto& m : kModifiers) {
      if (m.token == token) bit = m.code;
    }
    if (!bit) return make_error("unknown modifier: " + std::string(token));
    // "CommandOrControl+Shift+D" collects 2 | 4 = 6 before the key. Repeating a modifier changes
    // nothing.
    result.mods |= *bit;
    start = plus + 1;
  }
  // For "Ctrl+" start equals the text's length, which substr allows; the empty token then fails as
  // an unknown key.
  std::string_view key_token = text.substr(start);
  auto key = parse_key(key_token);
  if (!key) return make_error("unknown key: " + std::string(key_token));
  result.key = *key;
  return result;
}

// The key handlers rely on 0 to tell an ordinary key from a modifier.
std::uint32_t modifier_bit(std::uint32_t vk) {
  switch (vk) {
    case 164:
    case 165:
      return kModAlt;
    case 162:
    case 163:
      return kModCtrl;
    case 160:
    case 161:
      return kModShift;
    case 91:
    case 92:
      return kModMeta;
    default:
      return 0;
  }
}

std::string key_name(std::uint32_t vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, char(vk));
  // Appended rather than "F" + ...: GCC 12 warns falsely (-Wrestrict) on that form at -O2.
  if (vk >= 112 && vk <= 135) return std::string("F").append(std::to_string(vk - 111));
  if (vk >= 96 && vk <= 105) return std::string("Numpad").append(std::to_string(vk - 96));
  // The first (longest, readable) token of each code in the table.
  for (const auto& k : kKeys) {
    if (k.code == vk && k.token.size() > 1) return std::string(k.token);
  }
  // These keys are not in the key table, since a shortcut cannot have them as its main key; they
  // are named only for output.
  switch (vk) {
    case 160:
      return "LShift";
    case 161:
      return "RShift";
    case 162:
      return "LCtrl";
    case 163:
      return "RCtrl";
    case 164:
      return "LAlt";
    case 165:
      return "RAlt";
    case 91:
      return "LWin";
    case 92:
      return "RWin";
    default:
      break;
  }
  char buf[16];
  // Sixteen bytes hold any 32-bit code: "0x", eight digits and the terminator take eleven.
  std::snprintf(buf, sizeof buf, "0x%02x", vk);
  return buf;
}

std::string format_mods(std::uint32_t mods) {
  char buf[16];
  // %04x sets only a minimum width; the mask keeps the result at four digits.
  std::snprintf(buf, sizeof buf, "0x%04x", mods & 0xffffu);
  return buf;
}

}  // namespace kavro::global_keys
