// A top-level X window that paints a frame counter at a given rate, for the screen-share latency
// benchmark and the desktop tests that need a picture that keeps changing. The counter is 16 bits
// as blocks across the top of the window (the 16th part of its width each, white for 1, black for
// 0, 120/1080 of its height tall), with the same bits inverted in the row of blocks below as a
// check; the rest is grey.
//
//   counterwin <title> <width> <height> <fps>
//
// Prints "READY 0x<window id>" once the window is mapped, then "FRAME <n> <ms>" for every counter
// value n it has drawn, with the wall-clock time (ms since the epoch, CLOCK_REALTIME) at which the
// X server had it. Runs until killed or until its standard input closes.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr int kBits = 16;

double wall_ms() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

void paint(Display* d, Window w, GC gc, unsigned value, int width, int height) {
  const int row = height * 120 / 1080;
  const unsigned long white = WhitePixel(d, DefaultScreen(d));
  const unsigned long black = BlackPixel(d, DefaultScreen(d));
  for (int i = 0; i < kBits; ++i) {
    const bool one = ((value >> (kBits - 1 - i)) & 1u) != 0;
    const int x = i * width / kBits;
    const auto w_block = static_cast<unsigned>((i + 1) * width / kBits - x);
    XSetForeground(d, gc, one ? white : black);
    XFillRectangle(d, w, gc, x, 0, w_block, static_cast<unsigned>(row));
    XSetForeground(d, gc, one ? black : white);
    XFillRectangle(d, w, gc, x, row, w_block, static_cast<unsigned>(row));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: counterwin <title> <width> <height> <fps>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "counterwin: cannot open the display\n");
    return 1;
  }
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  const int fps = std::max(1, std::atoi(argv[4]));
  const int screen = DefaultScreen(d);
  XColor grey{};
  grey.red = grey.green = grey.blue = 0x8080;
  grey.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(d, DefaultColormap(d, screen), &grey);
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, grey.pixel);
  XStoreName(d, w, argv[1]);
  const std::string title = argv[1];
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  const long pid = static_cast<long>(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(d, w, StructureNotifyMask);
  XMapRaised(d, w);
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == MapNotify) break;
  }
  GC gc = XCreateGC(d, w, 0, nullptr);
  std::printf("READY 0x%lx\n", static_cast<unsigned long>(w));
  std::fflush(stdout);

  const auto interval = std::chrono::microseconds(1'000'000 / fps);
  auto next = std::chrono::steady_clock::now();
  pollfd in{STDIN_FILENO, POLLIN, 0};
  for (unsigned n = 0;; ++n) {
    const unsigned value = n & ((1u << kBits) - 1);
    paint(d, w, gc, value, width, height);
    XSync(d, False);  // the server has drawn it when this returns
    std::printf("FRAME %u %.3f\n", value, wall_ms());
    std::fflush(stdout);
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
    }
    if (poll(&in, 1, 0) > 0 && (in.revents & (POLLIN | POLLHUP))) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
    next += interval;
    if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(next);
  }
  XCloseDisplay(d);
  return 0;
}
