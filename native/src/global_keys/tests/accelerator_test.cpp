/*
 * Checks how shortcut text becomes a virtual-key code and a modifier mask, and how codes and masks
 * are written for the log. The first two tests walk tables through parse_accelerator(), one of
 * texts it accepts and one of texts it refuses with an exact message. The other two call the
 * naming functions and modifier_bit() directly. The tests share no state, so their order does not
 * matter.
 */
#include "kavro/global_keys/accelerator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavro::global_keys {
namespace {

// key is a Windows virtual-key code and mods a sum of Alt 1, Ctrl 2, Shift 4 and Meta 8, so
// CommandOrControl+Shift+D has the mask 2 + 4 = 6.
struct Parsed {
  const char* text;
  std::uint32_t key;
  std::uint32_t mods;
};

// CommandOrControl means Ctrl (2) while Cmd means Meta (8), so Option+Cmd+Z has the mask 1 + 8 =
// 9. Zeros right after F do not count: F01 is F1, and the long form is F12, 112 + 11 = 123.
TEST(Accelerator, ParsesEveryModifierAliasAndKeyFamily) {
  const std::vector<Parsed> cases = {
      // modifiers, alone and combined; repeats count once
      {"CommandOrControl+Shift+D", 68, 6},
      {"Alt+V", 86, 1},
      {"M", 77, 0},
      {"Option+M", 77, 1},
      {"Ctrl+M", 77, 2},
      {"Control+M", 77, 2},
      {"Shift+M", 77, 4},
      {"Meta+M", 77, 8},
      {"Win+Alt+1", 49, 9},
      {"Option+Cmd+Z", 90, 9},
      {"Ctrl+Ctrl+M", 77, 2},
      {"Alt+Ctrl+Shift+Meta+A", 65, 15},
      // letters and digits
      {"A", 65, 0},
      {"Z", 90, 0},
      {"0", 48, 0},
      {"9", 57, 0},
      // function keys: "F" alone is the letter
      {"Ctrl+F", 70, 2},
      {"Ctrl+F5", 116, 2},
      {"F1", 112, 0},
      {"F12", 123, 0},
      {"F01", 112, 0},
      {"F000000000000000000012", 123, 0},
      // named keys
      {"Up", 38, 0},
      {"Down", 40, 0},
      {"Left", 37, 0},
      {"Right", 39, 0},
      {"Tab", 9, 0},
      {"Esc", 27, 0},
      {"Escape", 27, 0},
      {"Del", 46, 0},
      {"Delete", 46, 0},
      {"Ins", 45, 0},
      {"Insert", 45, 0},
      {"Home", 36, 0},
      {"End", 35, 0},
      {"PgUp", 33, 0},
      {"PageUp", 33, 0},
      {"PgDn", 34, 0},
      {"PageDown", 34, 0},
      {"Back", 8, 0},
      {"Backspace", 8, 0},
      {"Space", 32, 0},
      {"Enter", 13, 0},
      {"Pause", 19, 0},
      {"Break", 19, 0},
      {"CapsLock", 20, 0},
      {"NumLock", 144, 0},
      {"ScrollLock", 145, 0},
      {"PrintScreen", 44, 0},
      // punctuation by name and by character; "Plus" is the = key, not the keypad +
      {"Ctrl+Plus", 187, 2},
      {"Ctrl+Equal", 187, 2},
      {"Ctrl+=", 187, 2},
      {"Minus", 189, 0},
      {"-", 189, 0},
      {"Comma", 188, 0},
      {",", 188, 0},
      {"Dot", 190, 0},
      {"Period", 190, 0},
      {".", 190, 0},
      {"Slash", 191, 0},
      {"/", 191, 0},
      {"Semicolon", 186, 0},
      {";", 186, 0},
      {"Quote", 222, 0},
      {"'", 222, 0},
      {"Grave", 192, 0},
      {"Backquote", 192, 0},
      {"`", 192, 0},
      {"Bracket", 219, 0},
      {"BracketLeft", 219, 0},
      {"[", 219, 0},
      {"BracketRight", 221, 0},
      {"]", 221, 0},
      {"Backslash", 220, 0},
      {"\\", 220, 0},
      // keypad
      {"Numpad0", 96, 0},
      {"Numpad9", 105, 0},
      {"NumpadAdd", 107, 0},
      {"NumpadSubtract", 109, 0},
      {"NumpadMultiply", 106, 0},
      {"NumpadDivide", 111, 0},
      {"NumpadDecimal", 110, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    // ASSERT ends the whole test, since a failed result has no key to compare; the EXPECTs below
    // let the rest of the table run.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->key, c.key) << c.text;
    EXPECT_EQ(parsed->mods, c.mods) << c.text;
  }
}

// The last piece between plus signs is the key and the others are modifiers. Ctrl++ gives Ctrl, an
// empty piece and an empty key, so the complaint is about the empty modifier. Ctrl+Shift fails on
// Shift as a key. Letter case and spaces count.
TEST(Accelerator, RefusesWithTheFirstBadTokenExactlyAsWritten) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "empty shortcut"},
      {"ctrl+M", "unknown modifier: ctrl"},
      {"CTRL+M", "unknown modifier: CTRL"},
      {"Ctrl+m", "unknown key: m"},
      {"m", "unknown key: m"},
      {"esc", "unknown key: esc"},
      {"Ctrl+", "unknown key: "},
      {"+M", "unknown modifier: "},
      {"Ctrl++", "unknown modifier: "},
      {"Ctrl +M", "unknown modifier: Ctrl "},
      {"Ctrl+ M", "unknown key:  M"},
      // modifiers are checked before the key, left to right
      {"Foo+Bar+m", "unknown modifier: Foo"},
      {"Ctrl+Bar+m", "unknown modifier: Bar"},
      {"F13", "unknown key: F13"},
      {"F0", "unknown key: F0"},
      {"F1a", "unknown key: F1a"},
      {"F-1", "unknown key: F-1"},
      {"F112", "unknown key: F112"},
      {"NumpadEnter", "unknown key: NumpadEnter"},
      {"Numpad10", "unknown key: Numpad10"},
      {"Numpad", "unknown key: Numpad"},
      {"Alt+Q9", "unknown key: Q9"},
      {"Ctrl+Shift", "unknown key: Shift"},
      {"Ctrl", "unknown key: Ctrl"},
      {"Ctrl+!", "unknown key: !"},
      {"Ctrl+\xd0\xaf", "unknown key: \xd0\xaf"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

// A key with several spellings has one name for the log: 187 parses from Plus, Equal and = but
// prints as Plus. A code without a name prints in hex, 226 = 14 * 16 + 2 = 0xe2.
TEST(Accelerator, NamesKeysAndMasksForLogLines) {
  EXPECT_EQ(key_name(77), "M");
  EXPECT_EQ(key_name(116), "F5");
  EXPECT_EQ(key_name(187), "Plus");
  EXPECT_EQ(key_name(97), "Numpad1");
  EXPECT_EQ(key_name(226), "0xe2");
  EXPECT_EQ(format_mods(6), "0x0006");
  EXPECT_EQ(format_mods(15), "0x000f");
}

TEST(Accelerator, ModifierKeysOfBothSidesSetOneBit) {
  EXPECT_EQ(modifier_bit(164), kModAlt);
  EXPECT_EQ(modifier_bit(165), kModAlt);
  EXPECT_EQ(modifier_bit(162), kModCtrl);
  EXPECT_EQ(modifier_bit(163), kModCtrl);
  EXPECT_EQ(modifier_bit(160), kModShift);
  EXPECT_EQ(modifier_bit(161), kModShift);
  EXPECT_EQ(modifier_bit(91), kModMeta);
  EXPECT_EQ(modifier_bit(92), kModMeta);
  EXPECT_EQ(modifier_bit(18), 0u);  // the generic VK_MENU is never reported by the hook
  // An ordinary key gives 0, so 0 means that the key is no modifier.
  EXPECT_EQ(modifier_bit(77), 0u);
}

}  // namespace
}  // namespace kavro::global_keys
