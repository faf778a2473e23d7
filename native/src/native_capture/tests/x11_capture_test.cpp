// The X11 desktop sources and capture layer against a real X server: a private Xvfb when the
// machine has one (so a developer's desktop is never drawn on), else the DISPLAY given. Windows
// drawn here with known colours must be listed with their names and captured with those colours
// at the right places.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kavro/native_capture/platform_layers.hpp"
#include "kavro/native_capture/sources.hpp"

// Xlib's macros (None, Bool, Status, ...) come last so that they meet no other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "x11/x11_layers.hpp"
#include "x11/x11_support.hpp"

// Each test draws windows over its own X connection and lets the desktop sources or the capture
// look at the same server through theirs, so the two sides meet only in the server. The fixture
// settles DISPLAY once for the suite, before any of its tests connects. Captured pictures travel
// through a CopyingHandler into a Frames object that the test shares, and the test polls it under
// its mutex until a wanted picture or the end of the capture shows up. Two plain tests at the end
// need no server: one points DISPLAY at nothing, the other checks text helpers on fixed bytes.
extern char** environ;

namespace kavro::native_capture {
namespace {

using Bgra = std::array<std::uint8_t, 4>;
// Bytes in memory order: blue, green, red, alpha, so kRed has its 255 at index 2. The alpha of 255
// matches what Frames::Copy::at puts there, which lets whole pixels be compared.
constexpr Bgra kRed = {0, 0, 255, 255};
constexpr Bgra kBlue = {255, 0, 0, 255};
constexpr Bgra kGreen = {0, 255, 0, 255};
constexpr int kScreenW = 640;
constexpr int kScreenH = 480;

// A private Xvfb for this test binary's run, on a display number it picks itself.
class PrivateXvfb {
 public:
  // Spawns the server with the write end of a pipe and learns the display number from what it
  // writes there. False means no usable server. After a failure past the spawn, pid_ stays set so
  // that the destructor still ends the child.
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    // pipe() sets no close-on-exec flag, so the child inherits the write end under this same
    // number and can be told it as text.
    const std::string fd = std::to_string(fds[1]);
    const std::string geometry = std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24";
    // The array holds pointers into fd and geometry, so both strings must live until the spawn has
    // returned.
    const char* argv[] = {"Xvfb",           "-displayfd", fd.c_str(), "-screen", "0",
                          geometry.c_str(), "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc =
        posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go: while it is open, a server that dies early
    // would give no end of file, and the poll below would sit out its full 10 seconds.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      // After a failed spawn the content of pid_ is unspecified; zero keeps the destructor from
      // signalling some other process.
      pid_ = 0;
      return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The number can arrive in pieces, so reading goes on until the newline. Each poll waits up to
    // 10 s, and an end of file or error stops the loop. "99\n" becomes the name ":99".
    while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    name_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  ~PrivateXvfb() {
    // The check matters: kill with pid 0 would signal the test's whole process group. The wait
    // reaps the child and returns only when the server is gone.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = 0;
  std::string name_;
};

// One server serves the whole suite, while each test opens and closes its own connection in SetUp
// and TearDown.
class X11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    if (const char* d = std::getenv("DISPLAY")) saved_display_ = d;
    xvfb_ = new PrivateXvfb;
    if (xvfb_->start()) {
      setenv("DISPLAY", xvfb_->name().c_str(), 1);
      private_ = true;
    } else {
      // Deleting also ends a server that was spawned but never reported its number. private_ stays
      // false, and the tests then use the DISPLAY that was there before.
      delete xvfb_;
      xvfb_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
    if (saved_display_) {
      setenv("DISPLAY", saved_display_->c_str(), 1);
    } else {
      // A variable that was absent is removed again, not left behind as an empty one.
      unsetenv("DISPLAY");
    }
  }

  // A missing display skips the test, but a private server that started and then refuses
  // connections for about 2 s (40 tries, 50 ms apart) fails it, so a broken setup cannot pass as a
  // skip.
  void SetUp() override {
    dpy_ = XOpenDisplay(nullptr);
    // A busy machine can refuse a connection for a moment; our own server gets a second chance.
    for (int i = 0; !dpy_ && private_ && i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      dpy_ = XOpenDisplay(nullptr);
    }
    if (!dpy_ && private_) FAIL() << "our own Xvfb " << xvfb_->name() << " refused the test";
    if (!dpy_) GTEST_SKIP() << "no X display: Xvfb is not installed and DISPLAY names no server";
  }
  void TearDown() override {
    // TearDown runs after a skipped or failed SetUp too, hence the null check. Closing the
    // connection makes the server destroy the windows made over it, so tests need not clean them
    // up.
    if (dpy_) XCloseDisplay(dpy_);
  }

  // A top-level window at (x, y), left half `left`, right half `right`, named as given.
  Window make_window(int x, int y, unsigned w, unsigned h, const char* net_wm_name,
                     const char* wm_name_latin1, bool utility = false) {
    const int screen = DefaultScreen(dpy_);
    // The border width is 0, so the window's outer size is exactly w by h and the sizes expected
    // later need no correction.
    Window win = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), x, y, w, h, 0, 0, 0);
    if (net_wm_name) {
      XChangeProperty(dpy_, win, XInternAtom(dpy_, "_NET_WM_NAME", False),
                      XInternAtom(dpy_, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(net_wm_name),
                      static_cast<int>(std::string(net_wm_name).size()));
    }
    if (wm_name_latin1) {
      XChangeProperty(dpy_, win, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(wm_name_latin1),
                      static_cast<int>(std::string(wm_name_latin1).size()));
    }
    // Xlib takes format 32 property data as an array of long, even where a long has 64 bits. A
    // 32-bit variable here would make it read past the end.
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(dpy_, win, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    if (utility) {
      const Atom type = XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE_UTILITY", False);
      XChangeProperty(dpy_, win, XInternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
    }
    // Selected before the mapping, or the MapNotify awaited below could be missed and the loop
    // would block for good.
    XSelectInput(dpy_, win, ExposureMask | StructureNotifyMask);
    XMapWindow(dpy_, win);
    XEvent ev;
    // Takes this window's structure events one by one and drops them until the window is mapped; a
    // window not yet mapped would lose what is painted into it.
    do XWindowEvent(dpy_, win, StructureNotifyMask, &ev);
    while (ev.type != MapNotify);
    return win;
  }

  // Splits at w / 2 and gives an odd column to the right half: with w = 160, columns 0 to 79 get
  // `left` and 80 to 159 get `right`.
  void paint(Window win, unsigned w, unsigned h, Bgra left, Bgra right) {
    GC gc = XCreateGC(dpy_, win, 0, nullptr);
    // Packs red, green and blue as 0xRRGGBB, so kRed gives 0xFF0000. This fits a true colour
    // visual with that layout, such as the 24-bit screen asked of Xvfb; the alpha is dropped.
    auto pixel = [](Bgra c) {
      return (static_cast<unsigned long>(c[2]) << 16) | (static_cast<unsigned long>(c[1]) << 8) |
             c[0];
    };
    XSetForeground(dpy_, gc, pixel(left));
    XFillRectangle(dpy_, win, gc, 0, 0, w / 2, h);
    XSetForeground(dpy_, gc, pixel(right));
    XFillRectangle(dpy_, win, gc, static_cast<int>(w / 2), 0, w - w / 2, h);
    XFreeGC(dpy_, gc);
    // Waits until the server has carried out the drawing, so a capture over another connection can
    // see it once paint returns.
    XSync(dpy_, False);
  }

  Display* dpy_ = nullptr;
  static inline PrivateXvfb* xvfb_ = nullptr;
  static inline bool private_ = false;
  static inline std::optional<std::string> saved_display_;
};

// Keeps copies of the frames it sees; fails or halts when told.
struct Frames {
  // Guards `seen` and `ended`, which the handler writes while the test reads. The two switches,
  // fail_with and halt_after_first, are set before the capture starts.
  std::mutex mutex;
  struct Copy {
    std::uint32_t width = 0, height = 0, pitch = 0;
    PixelFormat format = PixelFormat::Other;
    std::vector<std::uint8_t> bytes;
    // The colour only: the fourth byte of an opaque picture is whatever the server left there.
    Bgra at(std::uint32_t x, std::uint32_t y) const {
      // Rows are found by the pitch, as they may be padded beyond 4 bytes a pixel: with a pitch of
      // 640, (20, 45) lies at 45 * 640 + 80 = 28880. Nothing checks the range, so callers must
      // keep x and y inside the picture.
      const std::uint8_t* p = bytes.data() + std::size_t{y} * pitch + 4 * std::size_t{x};
      return {p[0], p[1], p[2], 255};
    }
  };
  std::vector<Copy> seen;
  std::optional<std::string> fail_with;
  bool halt_after_first = false;
  std::optional<std::string> ended;  // what on_capture_ended was told

  // Looks through all frames so far, up to 500 times with 10 ms between, so about 5 s at least
  // before it gives up. An early frame can match as well as a new one. `good` runs with the mutex
  // held and must not call count(), which locks it again. The result is a copy, so it stays valid
  // while `seen` grows.
  std::optional<Copy> wait_for(std::function<bool(const Copy&)> good,
                               std::function<void()> between = {}) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex);
        for (const auto& c : seen)
          if (good(c)) return c;
      }
      // Runs without the lock, so the handler can store frames meanwhile.
      if (between) between();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

// Shares ownership of the Frames with the test, so the pictures and the end text outlive the
// handler, and the handler never writes to a destroyed object.
class CopyingHandler final : public FrameHandler {
 public:
  explicit CopyingHandler(std::shared_ptr<Frames> frames) : frames_(std::move(frames)) {}
  Result<void> on_frame(CapturedFrame& frame, CaptureControl& control) override {
    auto mapped = frame.map();
    if (!mapped.ok()) return make_error(mapped.error());
    Frames::Copy c{frame.width(), frame.height(), mapped->row_pitch, frame.format(), {}};
    c.bytes.assign(mapped->data, mapped->data + std::size_t{mapped->row_pitch} * frame.height());
    // The large copy is made before the lock is taken. The frame is stored before the switches are
    // looked at, so a frame that fails or halts the capture still counts as seen; if both are set,
    // the error wins.
    std::lock_guard lock(frames_->mutex);
    frames_->seen.push_back(std::move(c));
    if (frames_->fail_with) return make_error(*frames_->fail_with);
    if (frames_->halt_after_first) control.stop();
    return {};
  }
  void on_capture_ended(const std::string& error) override {
    std::lock_guard lock(frames_->mutex);
    frames_->ended = error;
  }

 private:
  std::shared_ptr<Frames> frames_;
};

HandlerFactory copying(std::shared_ptr<Frames> frames) {
  // Each call makes a fresh handler, all of them writing into the same Frames.
  return [frames] { return std::make_unique<CopyingHandler>(frames); };
}

std::string hex_id(Window w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "window:0x%lx", static_cast<unsigned long>(w));
  return buf;
}

std::string own_exe_name() {
  char path[4096];
  // readlink writes no terminating null, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string s(path, static_cast<std::size_t>(n));
  return s.substr(s.rfind('/') + 1);
}

TEST_F(X11Test, ListsDrawnWindowsWithTitlesOwnersAndSizes) {
  // Has both names, with different texts, to show that the UTF-8 one wins over WM_NAME.
  const Window named = make_window(10, 10, 200, 100, "Окно — тест", "fallback title");
  // Only a Latin-1 name: the byte E9 must come out as the UTF-8 pair C3 A9.
  const Window latin = make_window(300, 10, 80, 60, nullptr, "Caf\xe9");
  const Window utility = make_window(300, 200, 50, 50, "palette", nullptr, /*utility=*/true);
  // Never mapped, so it must not be listed.
  const Window hidden = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 30, 30, 0, 0, 0);
  XSync(dpy_, False);

  auto desktop = make_desktop_sources();
  auto list = list_capturable_windows(*desktop);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_FALSE(list->empty());
  EXPECT_EQ((*list)[0].source_type, "monitor");
  EXPECT_EQ((*list)[0].id, "monitor:1");
  EXPECT_NE((*list)[0].title, "");

  auto find = [&](Window w) -> const CapturableSource* {
    for (const auto& s : *list)
      if (s.id == hex_id(w)) return &s;
    return nullptr;
  };
  const CapturableSource* a = find(named);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->title, "Окно — тест");
  EXPECT_EQ(a->process_name, own_exe_name());
  const CapturableSource* b = find(latin);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->title, "Caf\xc3\xa9");
  EXPECT_EQ(find(utility), nullptr);
  EXPECT_EQ(find(hidden), nullptr);

  // The listed id parses back to the window, which has its size and owner.
  auto target = parse_source_id(*desktop, a->id);
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(*target, CaptureTarget{WindowTarget{named}});
  EXPECT_EQ(desktop->source_width(*target).value(), 200u);
  EXPECT_EQ(desktop->source_height(*target).value(), 100u);
  EXPECT_EQ(window_process_id(*desktop, *target), static_cast<std::uint32_t>(getpid()));

  auto monitor = parse_source_id(*desktop, "monitor:1");
  ASSERT_TRUE(monitor.ok());
  // The screen size is known only for the private server.
  if (private_) {
    EXPECT_EQ(desktop->source_width(*monitor).value(), std::uint32_t{kScreenW});
    EXPECT_EQ(desktop->source_height(*monitor).value(), std::uint32_t{kScreenH});
  }
  EXPECT_EQ(desktop->source_width(WindowTarget{0x7fffffff}).ok(), false);
  XDestroyWindow(dpy_, hidden);
}

TEST_F(X11Test, FollowsTheWindowManagersClientListAndFrames) {
  const Window a = make_window(0, 0, 40, 40, "first", nullptr);
  const Window b = make_window(50, 0, 40, 40, "second", nullptr);
  const Window tool = make_window(100, 0, 40, 40, "tool", nullptr, /*utility=*/true);
  const Window root = DefaultRootWindow(dpy_);
  const Atom client_list = XInternAtom(dpy_, "_NET_CLIENT_LIST", False);
  // The test plays the window manager here. The order differs from that of creation, so a listing
  // that ignored the property would show.
  const unsigned long clients[] = {b, tool, a};
  XChangeProperty(dpy_, root, client_list, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(clients), 3);
  const unsigned long extents[] = {2, 3, 20, 5};  // left, right, top, bottom
  XChangeProperty(dpy_, a, XInternAtom(dpy_, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(extents), 4);
  XSync(dpy_, False);

  auto desktop = make_desktop_sources();
  auto windows = desktop->enumerate_capturable_windows();
  // The root window outlives this connection, so the list would stay and name dead windows to
  // later tests. It is removed before the first ASSERT, which could leave the function early.
  XDeleteProperty(dpy_, root, client_list);
  XSync(dpy_, False);
  ASSERT_TRUE(windows.ok()) << windows.error();
  // Exactly the managed clients, in the manager's order, the utility window left out.
  EXPECT_EQ(*windows, (std::vector<std::uintptr_t>{b, a}));
  // The frame is added to the window's 40 by 40: 40 + 2 + 3 = 45 wide and 40 + 20 + 5 = 65 high.
  EXPECT_EQ(desktop->source_width(WindowTarget{a}).value(), 45u);
  EXPECT_EQ(desktop->source_height(WindowTarget{a}).value(), 65u);
}

TEST_F(X11Test, WindowFramesHaveTheDrawnColoursWhereTheyWereDrawn) {
  const Window win = make_window(40, 30, 160, 90, "colours", nullptr);
  paint(win, 160, 90, kRed, kBlue);
  // Another window over half of it: the window's own picture must still come through.
  const Window cover = make_window(120, 30, 100, 90, "cover", nullptr);
  paint(cover, 100, 90, kGreen, kGreen);

  auto capture = make_screen_capture();
  auto frames = std::make_shared<Frames>();
  auto session =
      capture->start(WindowTarget{win}, {20000, false, PixelFormat::Bgra8}, copying(frames));
  ASSERT_TRUE(session.ok()) << session.error();
  // The pattern is painted again between looks, so the wait does not depend on the first paint
  // having survived until the capture began.
  auto frame = frames->wait_for(
      [](const Frames::Copy& c) { return c.at(20, 45) == kRed && c.at(140, 45) == kBlue; },
      [&] { paint(win, 160, 90, kRed, kBlue); });
  ASSERT_TRUE(frame.has_value()) << "no frame with the drawn colours";
  EXPECT_EQ(frame->width, 160u);
  EXPECT_EQ(frame->height, 90u);
  EXPECT_EQ(frame->format, PixelFormat::Bgra8);
  EXPECT_GE(frame->pitch, 4u * 160u);
  // Columns 79 and 80 are the two sides of the colour edge, read in the first and last rows, so a
  // shift by one pixel or a wrong pitch shows.
  EXPECT_EQ(frame->at(79, 0), kRed);
  EXPECT_EQ(frame->at(80, 89), kBlue);
  EXPECT_TRUE((*session)->stop().ok());
  // A second stop must be harmless.
  EXPECT_TRUE((*session)->stop().ok());
}

TEST_F(X11Test, MonitorFramesHaveTheScreenSizeAndShowTheWindow) {
  const Window win = make_window(100, 50, 64, 32, "on screen", nullptr);
  paint(win, 64, 32, kBlue, kRed);

  auto desktop = make_desktop_sources();
  auto target = parse_source_id(*desktop, "monitor:1");
  ASSERT_TRUE(target.ok()) << target.error();
  const std::uint32_t w = desktop->source_width(*target).value();
  const std::uint32_t h = desktop->source_height(*target).value();

  auto capture = make_screen_capture();
  auto frames = std::make_shared<Frames>();
  auto session = capture->start(*target, {20000, false, PixelFormat::Bgra8}, copying(frames));
  ASSERT_TRUE(session.ok()) << session.error();
  // The window covers columns 100 to 163 and rows 50 to 81, so x = 110 lies in its blue half and
  // 154 in its red one. The size is checked first because at() does not check its range.
  auto frame = frames->wait_for([](const Frames::Copy& c) {
    return c.width > 164 && c.height > 82 && c.at(110, 60) == kBlue && c.at(154, 60) == kRed;
  });
  if (private_) {
    // Only on our own server is nothing else in front of the window.
    ASSERT_TRUE(frame.has_value()) << "the window does not show in the monitor's frames";
  } else {
    frame = frames->wait_for([](const Frames::Copy&) { return true; });
    ASSERT_TRUE(frame.has_value());
  }
  EXPECT_EQ(frame->width, w);
  EXPECT_EQ(frame->height, h);
  EXPECT_TRUE((*session)->stop().ok());
}

// A closed window delivers nothing any more: the capture ends by itself and says why, so the share
// can end instead of freezing on its last picture.
TEST_F(X11Test, AClosedWindowEndsTheCaptureAndTellsTheHandler) {
  const Window win = make_window(0, 0, 40, 30, "soon gone", nullptr);
  auto capture = make_screen_capture();
  auto frames = std::make_shared<Frames>();
  auto session =
      capture->start(WindowTarget{win}, {5000, false, PixelFormat::Bgra8}, copying(frames));
  ASSERT_TRUE(session.ok()) << session.error();
  // Makes sure that the capture is delivering before the window goes.
  ASSERT_TRUE(frames->wait_for([](const Frames::Copy&) { return true; }).has_value());
  XDestroyWindow(dpy_, win);
  XSync(dpy_, False);
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(frames->mutex);
      if (frames->ended) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(frames->mutex);
    EXPECT_EQ(frames->ended, std::optional<std::string>(kSourceClosedText));
  }
  // The reason reaches both sides: the handler was told it, and stop() returns it as its error.
  auto stopped = (*session)->stop();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), kSourceClosedText);
}

// A picture that does not change is not read again every interval: with the Damage extension it
// is handed over about once a second, and a change is handed over when it comes.
TEST_F(X11Test, AStillWindowIsHandedOverAboutOnceASecondAndAChangeAtOnce) {
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(dpy_, &event_base, &error_base)) {
    GTEST_SKIP() << "the X server has no Damage extension";
  }
  const Window win = make_window(0, 0, 64, 48, "still", nullptr);
  paint(win, 64, 48, kRed, kRed);
  auto capture = make_screen_capture();
  auto frames = std::make_shared<Frames>();
  // 50 passes a second.
  auto session =
      capture->start(WindowTarget{win}, {20000, false, PixelFormat::Bgra8}, copying(frames));
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(frames->wait_for([](const Frames::Copy& c) { return c.at(10, 10) == kRed; }));
  const std::size_t first = frames->count();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::size_t still = frames->count() - first;
  // Two or three forced reads in 2.5 s (one more for a late damage report of the first paint);
  // every pass would be about 125. A busy machine makes fewer, never more.
  EXPECT_LE(still, 5u) << "a still window is read again every interval";
  // It is still handed over now and then: waited for, as a busy machine may delay the next one.
  for (int i = 0; i < 1000 && frames->count() == first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(frames->count(), first) << "a still window is still handed over now and then";

  // No earlier frame can be blue, as the window has only been painted red, so a match proves that
  // the change arrived.
  paint(win, 64, 48, kBlue, kBlue);
  EXPECT_TRUE(frames->wait_for([](const Frames::Copy& c) { return c.at(10, 10) == kBlue; }))
      << "a change is handed over";
  EXPECT_TRUE((*session)->stop().ok());
}

TEST_F(X11Test, HaltAndHandlerErrorsEndTheCaptureAsTheContractSays) {
  const Window win = make_window(0, 0, 32, 32, "stopper", nullptr);
  auto capture = make_screen_capture();

  auto halting = std::make_shared<Frames>();
  halting->halt_after_first = true;
  auto first =
      capture->start(WindowTarget{win}, {1000, false, PixelFormat::Bgra8}, copying(halting));
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(halting->wait_for([](const Frames::Copy&) { return true; }).has_value());
  // At an interval of 1 ms, 50 ms leave room for dozens of frames, so a count of 1 shows that the
  // halt took hold. A halt is no error, and stop() succeeds.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(halting->count(), 1u);  // nothing after the halt
  EXPECT_TRUE((*first)->stop().ok());

  auto failing = std::make_shared<Frames>();
  failing->fail_with = "unsupported color format: test";
  auto second =
      capture->start(WindowTarget{win}, {1000, false, PixelFormat::Bgra8}, copying(failing));
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(failing->wait_for([](const Frames::Copy&) { return true; }).has_value());
  // The first stop hands out the handler's error; the second succeeds, so the error is reported
  // once.
  auto stopped = (*second)->stop();
  EXPECT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "unsupported color format: test");
  EXPECT_EQ(failing->count(), 1u);
  EXPECT_TRUE((*second)->stop().ok());

  // A window that does not exist and a monitor past the last fail the start itself.
  auto gone =
      capture->start(WindowTarget{0x7fffffff}, {1000, false, PixelFormat::Bgra8}, copying(failing));
  ASSERT_FALSE(gone.ok());
  // rfind with position 0 tests for a prefix and leaves the rest of the message open.
  EXPECT_EQ(gone.error().rfind("cannot capture the window: BadWindow", 0), 0u) << gone.error();
  auto past =
      capture->start(MonitorTarget{99}, {1000, false, PixelFormat::Bgra8}, copying(failing));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), "Failed to find the specified monitor.");

  // Destroying a running capture stops it.
  auto idle = std::make_shared<Frames>();
  auto third = capture->start(WindowTarget{win}, {1000, false, PixelFormat::Bgra8}, copying(idle));
  ASSERT_TRUE(third.ok());
  // Dropped without a stop(), so the session's destructor has to end the capture by itself.
  third->reset();
}

// Without a server the listing fails in this layer's own words, not in those of the Windows one.
TEST(X11DesktopSources, WithoutAServerTheListAndTheIdsSaySoInTheirOwnWords) {
  std::optional<std::string> saved;
  if (const char* d = std::getenv("DISPLAY")) saved = d;
  setenv("DISPLAY", ":64999", 1);  // no server there
  auto desktop = x11::make_desktop_sources(nullptr);
  auto list = list_capturable_windows(*desktop);
  auto monitor = parse_source_id(*desktop, "monitor:1");
  auto window = parse_source_id(*desktop, "window:1");
  // Restored before the assertions, since a failing ASSERT returns at once and would leave the
  // false display to later tests.
  if (saved) {
    setenv("DISPLAY", saved->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  const std::string expected = "An X11 call failed: cannot open the X display \":64999\"";
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), expected);
  ASSERT_FALSE(monitor.ok());
  EXPECT_EQ(monitor.error(), expected);
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error(), expected);
}

TEST(X11Support, EdidNameAndTextChecks) {
  std::array<unsigned char, 128> edid{};
  // An EDID display descriptor: the tag FC at index 3 marks the monitor's name, and the text
  // starts at index 5, ends at the 0A and is padded with spaces. Offset 72 is the second of the
  // block's four descriptor slots.
  const unsigned char descriptor[18] = {0,   0,   0,   0xFC, 0,    'K', 'V', ' ', 'P',
                                        'a', 'n', 'e', 'l',  0x0A, ' ', ' ', ' ', ' '};
  std::copy(std::begin(descriptor), std::end(descriptor), edid.begin() + 72);
  EXPECT_EQ(x11::edid_monitor_name(edid.data(), edid.size()), "KV Panel");
  // The descriptor ends at byte 89, inside these 100 bytes, yet anything shorter than the 128-byte
  // block must give no name.
  EXPECT_EQ(x11::edid_monitor_name(edid.data(), 100), "");
  edid[72 + 3] = 0xFE;  // an unrelated text descriptor
  EXPECT_EQ(x11::edid_monitor_name(edid.data(), edid.size()), "");

  EXPECT_EQ(x11::valid_utf8_or_empty("Окно"), "Окно");
  // E9 opens a three-byte sequence in UTF-8, and here the text ends after it, so the whole string
  // is refused.
  EXPECT_EQ(x11::valid_utf8_or_empty("Caf\xe9"), "");
  EXPECT_EQ(x11::valid_utf8_or_empty("\xc0\xaf"), "");      // overlong
  EXPECT_EQ(x11::valid_utf8_or_empty("\xed\xa0\x80"), "");  // surrogate
  EXPECT_EQ(x11::valid_utf8_or_empty("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(x11::latin1_to_utf8("Caf\xe9"), "Caf\xc3\xa9");
}

}  // namespace
}  // namespace kavro::native_capture
