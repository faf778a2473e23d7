// Every source id form and every error text, over a desktop of two monitors and three windows.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "fake_desktop.hpp"
#include "kavro/native_capture/sources.hpp"

namespace kavro::native_capture {
namespace {

using testing::FakeDesktop;
using testing::FakeMonitor;
using testing::FakeWindow;

// Two monitors and three windows whose handles don't rise with their position, so an index lookup
// that sorted them would show. Window indices 1, 2 and 3 must give 0xabc, 0x20 and 0x30, which the
// tests below read in decimal as 2748, 32 and 48; monitors 1 and 2 give 4097 and 4098.
FakeDesktop two_monitors_three_windows() {
  return FakeDesktop({FakeMonitor{0x1001}, FakeMonitor{0x1002}},
                     {FakeWindow{0xabc}, FakeWindow{0x20}, FakeWindow{0x30}});
}

// Flattens a parse result into one string, so that a single expected text can check the outcome,
// the kind of target and its handle together. Handles come out in decimal whatever the id's
// notation: "0xabc" reads back as "window 2748". Anything that isn't a window must be a monitor,
// or std::get throws.
std::string describe(const Result<CaptureTarget>& r) {
  if (!r.ok()) return "error: " + r.error();
  if (const auto* w = std::get_if<WindowTarget>(&r.value()))
    return "window " + std::to_string(w->handle);
  return "monitor " + std::to_string(std::get<MonitorTarget>(r.value()).handle);
}

// A whole expected value, with the "error: " that describe() puts in front. The three texts after
// it are only endings, joined in the table to a prefix that says which kind of id was being read.
const std::string kGeneric =
    "error: source_id must be 'window:0x<hwnd>', 'window:<index>', 'monitor:<index>', or a "
    "legacy window index";
const std::string kEmpty = "cannot parse integer from empty string";
const std::string kDigit = "invalid digit found in string";
const std::string kTooLarge = "number too large to fit in target type";

struct Case {
  const char* id;
  std::string expected;
};

// A bad number has its own error text after "0x" and after "monitor:", but a bad decimal window
// index falls through to the generic text: "monitor:-1" names the invalid digit, "window:-1"
// doesn't. The limit is 64 bits: 18446744073709551615 still parses and is merely out of range,
// while one more is no index at all.
TEST(ParseSourceId, EveryFormAndErrorText) {
  const Case cases[] = {
      // window handles, either case of digits, with or without the prefix
      {"window:0xABC", "window 2748"},
      {"window:0xabc", "window 2748"},
      {"0xabc", "window 2748"},
      {"0xAbC", "window 2748"},
      {"window:0x+1f", "window 31"},
      {"window:0x0", "window 0"},  // no check that it exists
      {"0x0", "window 0"},
      {"window:0xffffffffffffffff", "window 18446744073709551615"},
      {"window:0x0000000000000000001", "window 1"},  // leading zeros never overflow
      {"window:0x", "error: invalid window id: " + kEmpty},
      {"0x", "error: invalid window id: " + kEmpty},
      {"window:0x+", "error: invalid window id: " + kDigit},
      {"window:0x-1", "error: invalid window id: " + kDigit},
      {"window:0x++1", "error: invalid window id: " + kDigit},
      {"window:0x1g", "error: invalid window id: " + kDigit},
      {"window:0x 1", "error: invalid window id: " + kDigit},
      {"window:0x10000000000000000", "error: invalid window id: " + kTooLarge},
      {"0x1ffffffffffffffff", "error: invalid window id: " + kTooLarge},
      // the first fault from the left decides
      {"window:0x10000000000000000z", "error: invalid window id: " + kTooLarge},
      {"window:0xz0000000000000000000", "error: invalid window id: " + kDigit},
      {"window:0X1", kGeneric},  // "0x" is lower-case only
      // window indices
      {"window:1", "window 2748"},
      {"window:3", "window 48"},
      {"window:+2", "window 32"},
      {"3", "window 48"},
      {"+1", "window 2748"},
      {"window:0", "error: window index 0 is out of range"},
      {"0", "error: window index 0 is out of range"},
      {"window:4", "error: window index 4 is out of range"},
      {"18446744073709551615", "error: window index 18446744073709551615 is out of range"},
      // monitors
      {"monitor:1", "monitor 4097"},
      {"monitor:+2", "monitor 4098"},
      {"monitor:002", "monitor 4098"},
      {"monitor:0", "error: The monitor index must be greater than zero."},
      {"monitor:3", "error: Failed to find the specified monitor."},
      {"monitor:", "error: invalid monitor index: " + kEmpty},
      {"monitor:-1", "error: invalid monitor index: " + kDigit},
      {"monitor:+", "error: invalid monitor index: " + kDigit},
      {"monitor:0x1", "error: invalid monitor index: " + kDigit},
      {"monitor:18446744073709551616", "error: invalid monitor index: " + kTooLarge},
      // nothing else
      {"", kGeneric},
      {"window:", kGeneric},
      {"window:abc", kGeneric},
      {"window:-1", kGeneric},
      {"window:18446744073709551616", kGeneric},  // not a valid decimal: no index rule
      {"WINDOW:0x1", kGeneric},
      {"Monitor:1", kGeneric},
      {" 1", kGeneric},
      {"1 ", kGeneric},
      {"-1", kGeneric},
      {"screen:1", kGeneric},
  };
  for (const auto& c : cases) {
    // A new desktop for each id, so no row depends on what an earlier parse did to it.
    FakeDesktop desktop = two_monitors_three_windows();
    EXPECT_EQ(describe(parse_source_id(desktop, c.id)), c.expected) << "id \"" << c.id << "\"";
  }
}

// Both enumerations are set to fail, so an id that still gives its normal answer can't have needed
// them.
TEST(ParseSourceId, EnumeratesOnlyWhatTheFormNeeds) {
  FakeDesktop desktop = two_monitors_three_windows();
  desktop.fail_monitor_enumeration("Access is denied. (0x80070005)");
  desktop.fail_window_enumeration("Invalid window handle. (0x80070578)");

  // 0x1f is not among the desktop's windows; a handle is taken as written, without looking it up.
  EXPECT_EQ(describe(parse_source_id(desktop, "window:0x1f")), "window 31");
  // Index 0 is refused before the monitors are asked for, so its own text wins over the
  // enumeration failure.
  EXPECT_EQ(describe(parse_source_id(desktop, "monitor:0")),
            "error: The monitor index must be greater than zero.");
  // The counters also rule out an enumeration whose failure was swallowed.
  EXPECT_EQ(desktop.monitor_enumerations(), 0);
  EXPECT_EQ(desktop.window_enumerations(), 0);

  EXPECT_EQ(describe(parse_source_id(desktop, "monitor:1")),
            "error: A Windows API call failed: Access is denied. (0x80070005)");
  EXPECT_EQ(describe(parse_source_id(desktop, "window:1")),
            "error: A Windows API call failed: Invalid window handle. (0x80070578)");
  // A bare index takes the same path as "window:<index>" and passes on the same failure.
  EXPECT_EQ(describe(parse_source_id(desktop, "2")),
            "error: A Windows API call failed: Invalid window handle. (0x80070578)");
}

TEST(ParseSourceId, IndicesResolveAgainstTheDesktopOfTheMoment) {
  FakeDesktop desktop = two_monitors_three_windows();
  EXPECT_EQ(describe(parse_source_id(desktop, "window:3")), "window 48");
  // The list shrinks to one window between parses. Index 1 now means 0x77, which is 119, and index
  // 3, valid a moment ago, is out of range; a window list cached from the first parse would still
  // answer 48.
  desktop.set_windows({FakeWindow{0x77}});
  EXPECT_EQ(describe(parse_source_id(desktop, "window:1")), "window 119");
  EXPECT_EQ(describe(parse_source_id(desktop, "window:3")),
            "error: window index 3 is out of range");
}

}  // namespace
}  // namespace kavro::native_capture
