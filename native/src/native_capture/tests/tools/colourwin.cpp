// A top-level X window painted in two known colours (top half, bottom half) under a given title,
// for the desktop end-to-end tests: they list it, preview it and share it, then check the colours.
//
//   colourwin <title> <width> <height> <top rrggbb> <bottom rrggbb>
//
// Prints "READY 0x<window id>" once the window is mapped and painted; runs until killed or until
// its standard input closes.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

unsigned long pixel_of(Display* d, const char* hex) {
  const unsigned long rgb = std::strtoul(hex, nullptr, 16);
  XColor colour{};
  colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &colour);
  return colour.pixel;
}

void paint(Display* d, Window w, GC gc, unsigned long top, unsigned long bottom, int width,
           int height) {
  XSetForeground(d, gc, top);
  XFillRectangle(d, w, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height / 2));
  XSetForeground(d, gc, bottom);
  XFillRectangle(d, w, gc, 0, height / 2, static_cast<unsigned>(width),
                 static_cast<unsigned>(height - height / 2));
  XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: colourwin <title> <width> <height> <top rrggbb> <bottom rrggbb>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "colourwin: cannot open the display\n");
    return 1;
  }
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  const unsigned long top = pixel_of(d, argv[4]);
  const unsigned long bottom = pixel_of(d, argv[5]);
  const int screen = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, top);
  XStoreName(d, w, argv[1]);
  const std::string title = argv[1];
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  const long pid = static_cast<long>(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(d, w, ExposureMask);
  XMapRaised(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);

  bool announced = false;
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == Expose && event.xexpose.count == 0) {
        paint(d, w, gc, top, bottom, width, height);
        XSync(d, False);
        if (!announced) {
          std::printf("READY 0x%lx\n", static_cast<unsigned long>(w));
          std::fflush(stdout);
          announced = true;
        }
      }
    }
    if (poll(fds, 2, 1000) < 0) break;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
    // Keep the picture fresh even when nothing asked for it.
    paint(d, w, gc, top, bottom, width, height);
  }
  XCloseDisplay(d);
  return 0;
}
