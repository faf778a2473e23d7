/*
 * Tests the start-up hook and the tray and window event functions against a `FakeApp`. The fake
 * and the stub dependencies write to one journal, so a single list shows the order of steps across
 * both. `setup_app` is run whole, with failures injected at chosen steps, and the journal's last
 * entry tells how far it got. The event functions are called directly with hand-made events, and
 * the tests then look at window visibility, the journal, the prevent flag and the exit code.
 */
#include "setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_context.hpp"
#include "fake_app.hpp"
#include "kavro/log/log.hpp"
#include "kavro/native_capture/native_capture_state.hpp"

namespace kavro::shell {
namespace {

using testing::FakeApp;
using testing::NamedPlugin;

// Builds stub dependencies whose notification step answers with `notifications`, success by
// default. The journal is held by reference and must outlive the result. The plugin names are
// string literals, so keeping only their pointers in the factories is enough.
SetupDeps deps(std::vector<std::string>& journal, Result<void> notifications = {}) {
  auto plugin = [](const char* name) {
    return [name] { return std::unique_ptr<framework::Plugin>(new NamedPlugin(name)); };
  };
  return SetupDeps{plugin("process"), plugin("shell"), plugin("global-shortcut"),
                   plugin("notification"), [&journal, notifications](App&) {
                     journal.push_back("setup_notifications");
                     return notifications;
                   }};
}

struct SetupTest : ::testing::Test {
  // The tray step fails without an icon, so every test starts with one and the missing-icon test
  // takes it away again.
  void SetUp() override { app.context_.default_window_icon = default_window_icon(); }
  FakeApp app;
};

TEST_F(SetupTest, StepsRunInOrder) {
  ASSERT_TRUE(setup_app(app, deps(app.journal)).ok());
  // The browser arguments come before any plugin, and the notification plugin comes after the
  // tray, just ahead of its own setup step.
  std::vector<std::string> expected = {
      "env WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--autoplay-policy=no-user-gesture-required",
      "plugin process",
      "plugin shell",
      "plugin global-shortcut",
      "tray main-tray",
      "plugin notification",
      "setup_notifications"};
  EXPECT_EQ(app.journal, expected);
  EXPECT_NE(app.state().get<native_capture::NativeCaptureState>(), nullptr);

  ASSERT_EQ(app.tray.menu.size(), 2u);
  EXPECT_EQ(app.tray.menu[0].id, "show");
  EXPECT_EQ(app.tray.menu[0].label, "Открыть KAVRO");
  EXPECT_EQ(app.tray.menu[1].id, "quit");
  EXPECT_EQ(app.tray.menu[1].label, "Выход");
  EXPECT_EQ(app.tray.tooltip, "KAVRO");
  EXPECT_FALSE(app.tray.show_menu_on_left_click);
  // 4096 bytes at four per pixel is 1024 pixels.
  EXPECT_EQ(app.tray.icon.rgba.size(), 4096u);
}

// Each case breaks one step and expects its error unchanged. The failing step is still the last
// journal entry, because the fake notes a step before failing it, and nothing later may follow.
// The captured state and the environment variable set earlier are not rolled back.
TEST_F(SetupTest, FirstFailingStepEndsTheHookAndKeepsEarlierSteps) {
  struct Case {
    std::string fail_plugin;
    bool fail_tray;
    std::string last_step;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"shell", false, "plugin shell", "plugin shell failed"},
           {"", true, "tray main-tray", "tray failed"},
           {"notification", false, "plugin notification", "plugin notification failed"}}) {
    FakeApp a;
    a.context_.default_window_icon = default_window_icon();
    a.fail_plugin = c.fail_plugin;
    a.fail_tray = c.fail_tray;
    auto r = setup_app(a, deps(a.journal));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(a.journal.back(), c.last_step);
    EXPECT_NE(a.state().get<native_capture::NativeCaptureState>(), nullptr)
        << "state stays registered";
    EXPECT_EQ(a.env.count(kWebviewArgsVariable), 1u);
  }
}

TEST_F(SetupTest, MissingIconFailsBeforeTheTray) {
  // Without an icon the hook stops before asking for a tray, so no tray entry follows the last
  // plugin.
  app.context_.default_window_icon.reset();
  auto r = setup_app(app, deps(app.journal));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(app.journal.back(), "plugin global-shortcut");
}

TEST_F(SetupTest, NotificationSetupFailureIsOneWarnLineAndSetupSucceeds) {
  // The process ID keeps test runs going on at the same time out of each other's log directory.
  auto dir = std::filesystem::temp_directory_path() / ("kavro-setup-" + std::to_string(::getpid()));
  auto file =
      log::install({.to_stdout = false, .log_dir = dir, .file_name = "t.log", .forward = false});
  // Unlike a failing plugin, a failing notification setup does not end the hook; it is only
  // logged.
  ASSERT_TRUE(setup_app(app, deps(app.journal, make_error("RoInitialize failed"))).ok());
  // The file is read while the logger is still installed, so the warning must already have been
  // written out.
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(
      ss.str().find("[kavronet_desktop_lib][warning] [notify] setup failed: RoInitialize failed"),
      std::string::npos);
  std::filesystem::remove_all(dir);
}

// A click arrives as a press and a release. Acting on the release alone shows the window once per
// click, and a double click adds nothing of its own.
TEST(TrayAndWindows, IconEventsOnlyLeftReleaseShows) {
  using framework::ButtonState;
  using framework::MouseButton;
  using framework::TrayIconEventKind;
  struct Case {
    framework::TrayIconEvent event;
    bool shows;
  };
  const std::vector<Case> cases = {
      {{TrayIconEventKind::Click, MouseButton::Left, ButtonState::Up}, true},
      {{TrayIconEventKind::Click, MouseButton::Left, ButtonState::Down}, false},
      {{TrayIconEventKind::Click, MouseButton::Right, ButtonState::Up}, false},
      {{TrayIconEventKind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{TrayIconEventKind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{TrayIconEventKind::Enter}, false},
      {{TrayIconEventKind::Move}, false},
      {{TrayIconEventKind::Leave}, false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    app.add_window("main").visible = false;
    on_tray_icon_event(app, c.event);
    EXPECT_EQ(app.get_window("main")->is_visible(), c.shows);
    EXPECT_EQ(app.get_window("main")->is_focused(), c.shows);
  }
}

TEST(TrayAndWindows, MenuShowQuitAndUnknown) {
  FakeApp app;
  auto& main = app.add_window("main");
  main.visible = false;
  // An unknown menu ID does nothing at all.
  on_tray_menu_event(app, {"nothing"});
  EXPECT_TRUE(app.journal.empty());
  on_tray_menu_event(app, {"show"});
  EXPECT_EQ(app.journal, (std::vector<std::string>{"main.show", "main.focus"}));
  on_tray_menu_event(app, {"quit"});
  EXPECT_EQ(app.exit_code, 0);
}

TEST(TrayAndWindows, FocusIsAskedEvenWhenShowFailsAndMissingMainIsQuiet) {
  FakeApp app;
  on_tray_menu_event(app, {"show"});
  on_tray_icon_event(app, {framework::TrayIconEventKind::Click});
  EXPECT_TRUE(app.journal.empty());

  // The journal holds both requests although showing failed, so focus does not depend on the
  // result of show.
  app.add_window("main").fail_show = true;
  show_main_window(app);
  EXPECT_EQ(app.journal, (std::vector<std::string>{"main.show", "main.focus"}));
}

TEST(TrayAndWindows, CloseRequestHidesOtherWindowsAndPreventsClose) {
  FakeApp app;
  // The bare label "incoming-call" is hidden like any other; only labels that go on after it, as
  // in the last test, are let go.
  for (const char* label : {"main", "settings", "incoming-call"}) {
    auto& w = app.add_window(label);
    bool prevent = false;
    on_window_event(app, w, {framework::WindowEventKind::CloseRequested, &prevent});
    EXPECT_TRUE(prevent);
    EXPECT_FALSE(w.is_visible());
    bool untouched = false;
    // The close request has just hidden the window, so it is made visible again to prove that a
    // focus event leaves both it and the flag alone.
    w.visible = true;
    on_window_event(app, w, {framework::WindowEventKind::Focused, &untouched});
    EXPECT_FALSE(untouched);
    EXPECT_TRUE(w.is_visible());
  }
}

// With no tray there is no icon to bring a hidden main window back, so closing it asks for exit
// with code 0 instead of hiding it. Other windows are hidden as usual, and the exit code keeps its
// initial -1.
TEST(TrayAndWindows, WithoutATrayHostClosingTheMainWindowEndsTheProgram) {
  FakeApp app;
  app.tray_host = false;
  auto& settings = app.add_window("settings");
  bool prevent = false;
  on_window_event(app, settings, {framework::WindowEventKind::CloseRequested, &prevent});
  EXPECT_TRUE(prevent);
  EXPECT_EQ(app.exit_code, -1) << "another window only hides";

  auto& main = app.add_window("main");
  prevent = false;
  on_window_event(app, main, {framework::WindowEventKind::CloseRequested, &prevent});
  EXPECT_TRUE(prevent) << "the program's exit takes the window down";
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_TRUE(main.is_visible());
}

// The flag stays false and the journal empty, so closing goes ahead without a hide first.
TEST(TrayAndWindows, CloseRequestOfAnIncomingCallWindowLetsItClose) {
  FakeApp app;
  auto& w = app.add_window("incoming-call-1734000000000");
  bool prevent = false;
  on_window_event(app, w, {framework::WindowEventKind::CloseRequested, &prevent});
  EXPECT_FALSE(prevent) << "the framework destroys it";
  EXPECT_TRUE(app.journal.empty()) << "not hidden first";
}

}  // namespace
}  // namespace kavro::shell
