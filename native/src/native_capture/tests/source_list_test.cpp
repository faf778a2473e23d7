// The source picker's list over a scripted desktop: order, ids, names, the JSON's key order, and
// which failures fail the list.

#include <gtest/gtest.h>

#include "fake_desktop.hpp"
#include "kavro/native_capture/sources.hpp"

namespace kavro::native_capture {
namespace {

using testing::FakeDesktop;
using testing::FakeMonitor;
using testing::FakeWindow;

// Each entry brings a case of its own: a monitor with unknown names, a non-ASCII title, a handle
// written with leading zeros, an empty title, and a window with neither a process name nor a
// process id.
FakeDesktop sample_desktop() {
  return FakeDesktop({FakeMonitor{0x10001, "DELL U2720Q", "Generic PnP Monitor", 3840, 2160},
                      FakeMonitor{0x10002, "<unknown>", "<unknown>", 1920, 1080}},
                     {FakeWindow{0x1A2B3C, "Блокнот — заметки", "notepad.exe", 4242, 800, 600},
                      FakeWindow{0x0000F00D, "", "explorer.exe", 10, 1, 1},
                      FakeWindow{0x7, "Administrator: cmd", "<unknown>", std::nullopt, 100, 100}});
}

TEST(SourceList, MonitorsFirstThenWindowsWithTheirNames) {
  FakeDesktop desktop = sample_desktop();
  auto list = list_capturable_windows(desktop);
  ASSERT_TRUE(list.ok()) << list.error();
  // Monitor ids carry the position counted from 1, window ids the handle in lower-case hex without
  // padding, so 0x0000F00D becomes "window:0xf00d".
  const std::vector<CapturableSource> expected = {
      {"monitor", "monitor:1", "DELL U2720Q", "Generic PnP Monitor"},
      {"monitor", "monitor:2", "<unknown>", "<unknown>"},
      {"window", "window:0x1a2b3c", "Блокнот — заметки", "notepad.exe"},
      {"window", "window:0xf00d", "", "explorer.exe"},  // no title: still listed
      {"window", "window:0x7", "Administrator: cmd", "<unknown>"},
  };
  EXPECT_EQ(*list, expected);

  // Every listed id parses back to the same target.
  const std::vector<CaptureTarget> targets = {MonitorTarget{0x10001}, MonitorTarget{0x10002},
                                              WindowTarget{0x1A2B3C}, WindowTarget{0xF00D},
                                              WindowTarget{0x7}};
  // Monitor ids are positions, so they must be parsed against the same desktop that was listed:
  // "monitor:1" leads back to 0x10001 only while that monitor comes first.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto parsed = parse_source_id(desktop, (*list)[i].id);
    ASSERT_TRUE(parsed.ok()) << (*list)[i].id;
    EXPECT_EQ(*parsed, targets[i]) << (*list)[i].id;
  }
}

// Compares the dumped text, because comparing parsed objects could miss a change in key order.
TEST(SourceList, JsonKeepsTheKeyOrder) {
  FakeDesktop desktop = sample_desktop();
  auto list = list_capturable_windows(desktop);
  ASSERT_TRUE(list.ok());
  list->resize(2);
  list->push_back({"window", "window:0x1a2b3c", "Блокнот", "notepad.exe"});
  EXPECT_EQ(capturable_sources_json(*list).dump(),
            R"([{"sourceType":"monitor","id":"monitor:1","title":"DELL U2720Q",)"
            R"("processName":"Generic PnP Monitor"},)"
            R"({"sourceType":"monitor","id":"monitor:2","title":"<unknown>",)"
            R"("processName":"<unknown>"},)"
            R"({"sourceType":"window","id":"window:0x1a2b3c","title":"Блокнот",)"
            R"("processName":"notepad.exe"}])");
  EXPECT_EQ(capturable_sources_json({}).dump(), "[]");
}

TEST(SourceList, OnlyTheEnumerationsFailTheList) {
  {
    // A desktop with nothing on it is a success with an empty list, not an error.
    FakeDesktop desktop;
    auto list = list_capturable_windows(desktop);
    ASSERT_TRUE(list.ok());
    EXPECT_TRUE(list->empty());
  }
  {
    FakeDesktop desktop = sample_desktop();
    desktop.fail_monitor_enumeration("Access is denied. (0x80070005)");
    auto list = list_capturable_windows(desktop);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error(), "A Windows API call failed: Access is denied. (0x80070005)");
    // Monitors are enumerated first, and their failure ends the listing before the windows are
    // asked for.
    EXPECT_EQ(desktop.window_enumerations(), 0);
  }
  {
    FakeDesktop desktop = sample_desktop();
    desktop.fail_window_enumeration("(0x80004005)");
    auto list = list_capturable_windows(desktop);
    ASSERT_FALSE(list.ok());  // the monitors gathered are dropped
    EXPECT_EQ(list.error(), "A Windows API call failed: (0x80004005)");
  }
}

// No process id comes back in two different cases: window 0x7 exists but its process id is
// unknown, and a monitor target has no process to name.
TEST(SourceList, WindowProcessIdOfTargets) {
  FakeDesktop desktop = sample_desktop();
  EXPECT_EQ(window_process_id(desktop, WindowTarget{0x1A2B3C}), 4242u);
  EXPECT_EQ(window_process_id(desktop, WindowTarget{0x7}), std::nullopt);
  EXPECT_EQ(window_process_id(desktop, MonitorTarget{0x10001}), std::nullopt);
}

}  // namespace
}  // namespace kavro::native_capture
