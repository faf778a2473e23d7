/*
 * Drives a HotkeyService with scripted key events in place of a real hook and compares what the
 * app is sent. The fixture's factory builds a ScriptedHook around a shared HookScript; bind()
 * registers a shortcut and waits for the listener, and press() feeds events and returns what the
 * app recorded. The service keeps bindings and held keys between calls, so the steps of a test
 * depend on their order. The last test checks released_hotkey_ids() on plain lists.
 */
#include "kavro/global_keys/global_keys.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "test_support.hpp"

namespace kavro::global_keys {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

class Hotkeys : public ::testing::Test {
 protected:
  // The factory holds its own reference to the script and counts under the mutex that hooks_made()
  // also takes.
  Hotkeys()
      : script_(std::make_shared<HookScript>()),
        service_([script = script_]() -> std::unique_ptr<InputHook> {
          std::lock_guard lock(script->mutex);
          ++script->hooks_made;
          return std::make_unique<ScriptedHook>(script);
        }) {}

  // A failed ASSERT leaves only this helper, not the test that called it.
  void bind(std::uint32_t id, const std::string& shortcut) {
    auto r = service_.register_global_key(app_, id, shortcut);
    ASSERT_TRUE(r.ok()) << shortcut << ": " << r.error();
    ASSERT_TRUE(script_->wait_runs(1));
  }
  // Feeds the events through the listener thread and answers what was emitted meanwhile.
  std::vector<Emitted> press(const std::vector<InputEvent>& events) {
    app_.clear();
    EXPECT_TRUE(script_->feed(events));
    return app_.events();
  }
  int hooks_made() {
    std::lock_guard lock(script_->mutex);
    return script_->hooks_made;
  }

  // Members are destroyed from last to first, so service_ goes while the script, the app and the
  // log still exist.
  LogCapture log_;
  RecordingApp app_;
  std::shared_ptr<HookScript> script_;
  HotkeyService service_;
};

struct Scenario {
  const char* name;
  std::vector<std::pair<std::uint32_t, const char*>> bindings;
  std::vector<InputEvent> input;
  std::vector<Emitted> expected;
};

// The mask at the press of the main key decides. In the Ctrl+Shift+K case the first K comes with
// Ctrl alone, 2 against 6; the second has 2 + 4 = 6 and fires, and its release is sent although
// both modifiers are already up. The code 77 + 256 = 333 would become M if it were cut to a byte.
TEST_F(Hotkeys, KeyEventsMatchExactModifiersAndReleaseOnTheMainKey) {
  const std::uint32_t M = 'M', K = 'K', V = 'V', ONE = '1';
  const std::vector<Scenario> scenarios = {
      {"press, auto-repeat, release",
       {{0, "CommandOrControl+M"}},
       {key_down(kLCtrl), key_down(M), key_down(M), key_down(M), key_up(M), key_up(kLCtrl)},
       {down(0), up(0)}},
      {"modifier released before the main key",
       {{0, "Ctrl+M"}},
       {key_down(kLCtrl), key_down(M), key_up(kLCtrl), key_up(M)},
       {down(0), up(0)}},
      {"an extra modifier does not match",
       {{0, "Ctrl+M"}},
       {key_down(kLCtrl), key_down(kLShift), key_down(M), key_up(M)},
       {}},
      {"a missing modifier does not match", {{0, "Ctrl+M"}}, {key_down(M), key_up(M)}, {}},
      {"a modifier pressed after the main key fires nothing",
       {{0, "Ctrl+M"}},
       {key_down(M), key_down(kLCtrl), key_up(M), key_up(kLCtrl)},
       {}},
      {"Ctrl+M and bare M are told apart",
       {{1, "M"}, {0, "Ctrl+M"}},
       {key_down(kLCtrl), key_down(M), key_up(M), key_up(kLCtrl), key_down(M), key_up(M)},
       {down(0), up(0), down(1), up(1)}},
      {"the first of two equal bindings wins",
       {{5, "Ctrl+K"}, {6, "Control+K"}},
       {key_down(kRCtrl), key_down(K), key_up(K), key_up(kRCtrl)},
       {down(5), up(5)}},
      {"Ctrl+Shift+K with Ctrl alone sends nothing, with both it fires",
       {{3, "Ctrl+Shift+K"}},
       {key_down(kLCtrl), key_down(K), key_up(K), key_down(kLShift), key_down(K), key_up(kLShift),
        key_up(kLCtrl), key_up(K)},
       {down(3), up(3)}},
      {"right Alt and right Windows set the same bits as the left ones",
       {{7, "Alt+V"}, {8, "Win+1"}},
       {key_down(kRAlt), key_down(V), key_up(V), key_up(kRAlt), key_down(kRWin), key_down(ONE),
        key_up(ONE), key_up(kRWin), key_down(kLWin), key_down(ONE), key_up(ONE), key_up(kLWin),
        key_down(kLAlt), key_down(V), key_up(V), key_up(kLAlt)},
       {down(7), up(7), down(8), up(8), down(8), up(8), down(7), up(7)}},
      {"mouse events and codes beyond a byte are ignored",
       {{0, "M"}},
       {{InputKind::Mouse, 0},
        {InputKind::KeyDown, 77 + 256},
        key_down(M),
        {InputKind::Mouse, 0},
        key_up(M)},
       {down(0), up(0)}},
  };
  for (const auto& s : scenarios) {
    // This also forgets held keys, which the table relies on: the extra-modifier case ends with
    // Shift still down, and a later Ctrl+M would otherwise have the mask 6 instead of 2.
    service_.unregister_all_global_keys();
    for (const auto& [id, shortcut] : s.bindings) bind(id, shortcut);
    EXPECT_EQ(press(s.input), s.expected) << s.name;
  }
  EXPECT_EQ(hooks_made(), 1) << "one listener for every registration";
}

TEST_F(Hotkeys, RegistrationReplacesTheIdAtTheEndAndKeepsItOnAFailedParse) {
  bind(0, "Ctrl+M");
  bind(1, "Alt+M");
  // The old entry of id 0 is removed and the new one appended, so the order becomes 1, 0. The
  // first match wins, so Alt+M now sends id 1.
  bind(0, "Alt+M");
  EXPECT_EQ(service_.bindings(),
            (std::vector<HotkeyBinding>{{'M', 1, kModAlt}, {'M', 0, kModAlt}}));
  EXPECT_EQ(press({key_down(kLAlt), key_down('M'), key_up('M'), key_up(kLAlt)}),
            (std::vector<Emitted>{down(1), up(1)}))
      << "re-registering moved id 0 behind id 1";

  auto failed = service_.register_global_key(app_, 0, "Alt+Q9");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "unknown key: Q9");
  EXPECT_EQ(service_.bindings().back(), (HotkeyBinding{'M', 0, kModAlt}));

  EXPECT_TRUE(
      log_.contains("info [hotkeys] register id=0 shortcut=\"Alt+M\" => key=M mods=0x0001"));
  EXPECT_TRUE(log_.contains("info [hotkeys] scripted listener thread spawned"));
}

TEST_F(Hotkeys, KeepsTheFirstHandleAndOneNamedListener) {
  RecordingApp other;
  bind(0, "M");
  ASSERT_TRUE(service_.register_global_key(other, 1, "N").ok());
  service_.unregister_all_global_keys();
  ASSERT_TRUE(service_.register_global_key(other, 2, "K").ok());
  // Events go to app_, the app of the first registration, although K was registered with other and
  // all earlier bindings are gone.
  EXPECT_EQ(press({key_down('K'), key_up('K')}), (std::vector<Emitted>{down(2), up(2)}));
  EXPECT_TRUE(other.events().empty());
  EXPECT_EQ(hooks_made(), 1) << "unregister_all keeps the listener";
  EXPECT_TRUE(service_.listener_started());
#ifdef __linux__
  // Linux keeps 15 characters of a thread's name.
  EXPECT_EQ(script_->thread_name, std::string(kListenerThreadName).substr(0, 15));
#endif
}

TEST_F(Hotkeys, UnregisterAllForgetsHeldKeysButStillReleasesAnnouncedHotkeys) {
  bind(0, "Ctrl+M");
  EXPECT_EQ(press({key_down(kLCtrl), key_down('M')}), std::vector<Emitted>{down(0)});
  // The binding of id 0 goes, but the service still remembers that id 0 was announced as down with
  // M, which lets its release be sent below.
  service_.unregister_all_global_keys();
  EXPECT_TRUE(log_.contains("info [hotkeys] unregister_all (1 hotkeys)"));

  // Ctrl and M are still held. M's next report counts as a fresh press without modifiers; Ctrl
  // counts again from its next report.
  bind(1, "M");
  bind(2, "Ctrl+K");
  EXPECT_EQ(press({key_down('M')}), std::vector<Emitted>{down(1)});
  // One release of M ends two hotkeys: first id 1, which is registered, then id 0, which is only
  // remembered as pressed.
  EXPECT_EQ(press({key_up('M')}), (std::vector<Emitted>{up(1), up(0)}))
      << "the cleared push-to-talk id 0 must not stick";
  // The first K matches nothing because the held Ctrl was forgotten; after the new Ctrl report the
  // second K has the mask 2 and fires id 2.
  EXPECT_EQ(press({key_down('K'), key_up('K'), key_down(kLCtrl), key_down('K'), key_up('K')}),
            (std::vector<Emitted>{down(2), up(2)}));
  EXPECT_TRUE(service_.active_hotkeys().empty());

  service_.unregister_all_global_keys();
  service_.unregister_all_global_keys();
  EXPECT_TRUE(log_.contains("info [hotkeys] unregister_all (0 hotkeys)"));
}

TEST_F(Hotkeys, ARefusedEventIsLoggedAndTheReleaseStillFollows) {
  bind(4, "Ctrl+Shift+K");
  app_.refuse_with("window gone");
  // A refused down still counts as announced, so its up is tried too, and the app records both.
  EXPECT_EQ(press({key_down(kLCtrl), key_down(kLShift), key_down('K'), key_up('K')}),
            (std::vector<Emitted>{down(4), up(4)}));
  EXPECT_TRUE(log_.contains("info [hotkeys] keypress K mods=0x0006 => emit id=4"));
  EXPECT_TRUE(log_.contains("error [hotkeys] emit failed: window gone"));
  EXPECT_TRUE(log_.contains("info [hotkeys] keyrelease K => emit up id=4"));
  EXPECT_TRUE(log_.contains("error [hotkeys] emit up failed: window gone"));
}

TEST_F(Hotkeys, AnEndedListenerIsStartedAgainByTheNextRegistration) {
  {
    std::lock_guard lock(script_->mutex);
    script_->fail_with = "keyboard hook failed (GetLastError 5)";
  }
  ASSERT_TRUE(service_.register_global_key(app_, 0, "M").ok());
  ASSERT_TRUE(script_->wait_runs(1));
  // The flag drops on the listener's side at a time the test cannot know, so it is polled for
  // about 1000 * 10 ms = 10 seconds at most.
  auto wait_stopped = [&] {
    for (int i = 0; i < 1000 && service_.listener_started(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !service_.listener_started();
  };
  ASSERT_TRUE(wait_stopped());
  EXPECT_TRUE(log_.contains(
      "error [hotkeys] scripted listen failed: keyboard hook failed (GetLastError 5)"));

  ASSERT_TRUE(service_.register_global_key(app_, 0, "M").ok());
  ASSERT_TRUE(script_->wait_runs(2));
  EXPECT_EQ(hooks_made(), 2);
  EXPECT_EQ(press({key_down('M'), key_up('M')}), (std::vector<Emitted>{down(0), up(0)}));

  // A message loop that ends (rather than failing) also frees the flag.
  script_->end_run();
  ASSERT_TRUE(wait_stopped());
  ASSERT_TRUE(service_.register_global_key(app_, 0, "M").ok());
  ASSERT_TRUE(script_->wait_runs(3));
  EXPECT_EQ(hooks_made(), 3);
}

TEST(ReleasedHotkeyIds, FollowRegistryOrderThenPressOrderIgnoringModifiers) {
  // A binding is written as key, id, mods but an active hotkey as id, key. For M the registry
  // gives 3 and 2, whatever their masks; the active list then adds 9 and 8, the ids not yet named.
  const std::vector<HotkeyBinding> registry = {{'M', 3, 0}, {'K', 1, 2}, {'M', 2, 6}};
  const std::vector<ActiveHotkey> active = {{2, 'M'}, {9, 'M'}, {1, 'K'}, {3, 'M'}, {8, 'M'}};
  EXPECT_EQ(released_hotkey_ids(registry, 'M', active), (std::vector<std::uint32_t>{3, 2, 9, 8}));
  EXPECT_EQ(released_hotkey_ids(registry, 'K', active), (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(released_hotkey_ids(registry, 'Q', active).empty());
  // An id re-registered on another key while held is released by the key it was pressed with.
  EXPECT_EQ(released_hotkey_ids({{'Q', 2, 0}}, 'M', {{2, 'M'}}), (std::vector<std::uint32_t>{2}));
  // Being registered is not enough: id 2 is bound to Q but was pressed with M, so Q coming up does
  // not release it.
  EXPECT_TRUE(released_hotkey_ids({{'Q', 2, 0}}, 'Q', {{2, 'M'}}).empty());
}

}  // namespace
}  // namespace kavro::global_keys
