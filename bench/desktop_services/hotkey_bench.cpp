// Time spent inside the hotkey callback per key report (what the user's typing waits for on
// Windows), and on X11 the time from an injected key to the emitted event.
#include <benchmark/benchmark.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "kavro/global_keys/global_keys.hpp"

#ifdef KAVRO_BENCH_X11
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

namespace {

using namespace kavro::global_keys;  // NOLINT(google-build-using-namespace)

// Counts key-up events only, but wakes waiters on every emit; the condition in wait_ups() sorts
// out wake-ups that do not matter.
class CountingApp : public kavro::framework::AppHandle {
 public:
  kavro::Result<void> emit(std::string_view event, const kavro::Json&) override {
    std::lock_guard lock(mutex_);
    if (event == kKeyUpEvent) ++ups_;
    cv_.notify_all();
    return {};
  }
  kavro::Result<void> emit_raw(std::string_view, std::string) override { return {}; }
  kavro::Result<void> notify(std::string_view, std::string_view) override { return {}; }
  const kavro::framework::AppIdentity& identity() const override { return id_; }
  const kavro::framework::AppPaths& paths() const override { return paths_; }
  void exit(int) override {}

  long ups() {
    std::lock_guard lock(mutex_);
    return ups_;
  }
  // n is a total since the object was made, not a number of further events. Returns at once if it
  // is already reached, and false if five seconds pass first.
  bool wait_ups(long n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return ups_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long ups_ = 0;
  kavro::framework::AppIdentity id_{"net.kavro.bench", "KAVRO", "0"};
  kavro::framework::AppPaths paths_;
};

// A hook that only waits: the benchmark calls the callback itself.
class IdleHook final : public InputHook {
 public:
  std::string_view short_name() const override { return "idle"; }
  kavro::Result<void> run(const InputReceiver&) override {
    std::unique_lock lock(mutex_);
    // The flag is tested before sleeping, so a stop requested before run() gets here is not lost.
    cv_.wait(lock, [&] { return stop_; });
    return {};
  }
  void request_stop() override {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
};

// The log lines of a match go to a sink that drops them (the program's sinks are the facade's).
void quiet_logger() {
  // Registering a name twice throws in spdlog, and this runs again for each benchmark and each of
  // its trial runs, so the old logger is dropped first.
  spdlog::drop(kLogTarget);
  spdlog::register_logger(std::make_shared<spdlog::logger>(
      kLogTarget, std::make_shared<spdlog::sinks::null_sink_mt>()));
}

void register_bindings(HotkeyService& service, CountingApp& app) {
  (void)service.register_global_key(app, 0, "CommandOrControl+Shift+M");
  (void)service.register_global_key(app, 1, "CommandOrControl+Shift+D");
  (void)service.register_global_key(app, 2, "F9");
}

void BM_CallbackKeyNotBound(benchmark::State& state) {
  quiet_logger();
  // Declared before the service and so destroyed after it: the callback takes no app, so the
  // service must still reach the one given at registration.
  CountingApp app;
  HotkeyService service([] { return std::make_unique<IdleHook>(); });
  register_bindings(service, app);
  for (auto _ : state) {
    // 'A' belongs to none of the three bindings, so this is the cost of a key that matches
    // nothing. Press and release count as two items.
    service.global_key_callback({InputKind::KeyDown, 'A'});
    service.global_key_callback({InputKind::KeyUp, 'A'});
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_CallbackKeyNotBound);

void BM_CallbackHotkeyPressAndRelease(benchmark::State& state) {
  quiet_logger();
  CountingApp app;
  HotkeyService service([] { return std::make_unique<IdleHook>(); });
  register_bindings(service, app);
  // These two keys get no KeyUp, so they stay held through the loop and each 'M' completes the
  // first binding.
  service.global_key_callback({InputKind::KeyDown, 162});
  service.global_key_callback({InputKind::KeyDown, 160});
  for (auto _ : state) {
    service.global_key_callback({InputKind::KeyDown, 'M'});  // emits "kavr-global-key"
    service.global_key_callback({InputKind::KeyUp, 'M'});    // emits "kavr-global-key-up"
  }
  state.SetItemsProcessed(state.iterations() * 2);
  // Demands exactly one release event per iteration, so a duplicate fails as well as a loss. There
  // is no wait before it: the event has to be emitted by the time the callback returns.
  if (app.ups() != static_cast<long>(state.iterations())) state.SkipWithError("missed events");
}
BENCHMARK(BM_CallbackHotkeyPressAndRelease);

void BM_CallbackMouseMove(benchmark::State& state) {
  CountingApp app;
  HotkeyService service([] { return std::make_unique<IdleHook>(); });
  register_bindings(service, app);
  for (auto _ : state) service.global_key_callback({InputKind::Mouse, 0});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallbackMouseMove);

#ifdef KAVRO_BENCH_X11
// From XTest's fake key press to the "kavr-global-key-up" of its release, through the X server
// and the real X11 hook.
void BM_X11KeyToEvent(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  Display* dpy = XOpenDisplay(nullptr);
  int ev = 0, err = 0, major = 0, minor = 0;
  // The null test comes first because the extension query needs an open display; the failure path
  // closes it only if it was opened.
  if (!dpy || !XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    state.SkipWithError("no XTest");
    if (dpy) XCloseDisplay(dpy);
    return;
  }
  quiet_logger();
  CountingApp app;
  long expected = 0;
  {
    // Uses the service's default hook instead of IdleHook. The inner block destroys the service
    // before the display is closed and before app goes away.
    HotkeyService service;
    (void)service.register_global_key(app, 2, "F9");
    // XTest takes keycodes, which depend on the server's keyboard mapping, so F9 is looked up
    // instead of hard-coded.
    const KeyCode f9 = XKeysymToKeycode(dpy, XK_F9);
    auto tap = [&] {
      XTestFakeKeyEvent(dpy, f9, True, CurrentTime);
      XTestFakeKeyEvent(dpy, f9, False, CurrentTime);
      // Xlib buffers requests; without the flush the key events could stay in this process while
      // wait_ups() runs into its timeout.
      XFlush(dpy);
      // Waits for the next total: with 3 releases counted so far, expected becomes 4.
      return app.wait_ups(++expected);
    };
    // Until the hook listens, taps are lost.
    bool ready = false;
    // Each try can wait five seconds, so a hook that never answers holds this up for about 250
    // seconds before the benchmark gives up.
    for (int i = 0; i < 50 && !ready; ++i) {
      XTestFakeKeyEvent(dpy, f9, True, CurrentTime);
      XTestFakeKeyEvent(dpy, f9, False, CurrentTime);
      XFlush(dpy);
      std::unique_lock<std::mutex> never;
      ready = app.wait_ups(1);
    }
    // More than one warm-up tap may have been counted, so the total is read back. With 2 counted,
    // the first timed tap waits for 3; starting from 0 it would return without waiting for its own
    // event.
    expected = app.ups();
    if (!ready) {
      state.SkipWithError("the X11 hook saw no key");
    } else {
      for (auto _ : state) {
        if (!tap()) {
          state.SkipWithError("a key was lost");
          break;
        }
      }
    }
  }
  XCloseDisplay(dpy);
}
// With a fixed count the library makes no trial runs, each of which would repeat the service setup
// and the warm-up taps.
BENCHMARK(BM_X11KeyToEvent)->Unit(benchmark::kMicrosecond)->Iterations(500);
#endif

}  // namespace
