/*
 * Keeps a process-wide record of what goes wrong on each X connection and builds the property,
 * monitor and window queries on it. Xlib's callbacks write errors and connection loss into the
 * registry entry of the display concerned, and sync_error waits for the server, then reads and
 * clears the error. A query therefore sends its requests first and calls sync_error before it
 * relies on the results; an error left unread would be blamed on the next query. The string
 * helpers at the end turn EDID blocks and X text into UTF-8.
 */
#include "x11/x11_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace kavro::native_capture::x11 {
namespace {

// first_error is 0 while nothing has gone wrong and is reset by sync_error; broken stays set for
// as long as the entry lives.
struct ConnectionState {
  int first_error = 0;
  bool broken = false;
};

// The connections of ours and what happened on them. Xlib's handlers are process-wide, so the
// handler looks the display up here and hands errors of any other connection to the handler that
// was installed before.
std::mutex registry_mutex;
std::map<Display*, ConnectionState> registry;  // guarded by registry_mutex
XErrorHandler previous_error_handler = nullptr;
std::once_flag install_once;

// The inner block ends the lock before the previous handler is called, so foreign code never runs
// with registry_mutex held.
int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(registry_mutex);
    auto it = registry.find(display);
    if (it != registry.end()) {
      // Only the first error is kept until it is read, as later ones are often just its
      // consequences.
      if (it->second.first_error == 0) it->second.first_error = event->error_code;
      return 0;
    }
  }
  return previous_error_handler ? previous_error_handler(display, event) : 0;
}

void on_io_exit(Display* display, void*) {
  // Returning here instead of exiting leaves the connection dead; later requests on it fail.
  std::lock_guard lock(registry_mutex);
  auto it = registry.find(display);
  if (it != registry.end()) it->second.broken = true;
}

}  // namespace

std::unique_ptr<Connection> Connection::open(std::string* why) {
  // Installed once for the process. A second XSetErrorHandler call would return on_x_error itself
  // as the previous handler, and errors of other connections would then recurse without end.
  std::call_once(install_once, [] { previous_error_handler = XSetErrorHandler(on_x_error); });
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    if (why) {
      const char* name = std::getenv("DISPLAY");
      *why = name && *name ? std::string("cannot open the X display \"") + name + "\""
                           : std::string("no X display (DISPLAY is not set)");
    }
    return nullptr;
  }
  {
    std::lock_guard lock(registry_mutex);
    // The entry has to exist before the first request, because on_x_error passes errors of
    // unregistered displays to the previous handler.
    registry[display] = {};
  }
  XSetIOErrorExitHandler(display, on_io_exit, nullptr);
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() {
  // Read before the lock below is taken, since broken() locks the same non-recursive mutex.
  const bool dead = broken();
  // A dead connection is left as it is: closing it would only run into the lost server again.
  if (!dead) XCloseDisplay(display_);
  // The entry goes last, so an error that arrives while XCloseDisplay flushes still finds it and
  // is recorded as ours.
  std::lock_guard lock(registry_mutex);
  registry.erase(display_);
}

bool Connection::broken() const {
  std::lock_guard lock(registry_mutex);
  auto it = registry.find(display_);
  // A display without an entry counts as broken.
  return it == registry.end() || it->second.broken;
}

int Connection::sync_error() {
  // Errors arrive asynchronously; XSync waits until the server has handled all requests sent so
  // far, so their errors are recorded once it returns. False keeps queued events. Each call costs
  // a round trip.
  if (!broken()) XSync(display_, False);
  std::lock_guard lock(registry_mutex);
  auto& state = registry[display_];
  // A lost connection is reported as BadImplementation, so callers that only test for a non-zero
  // code notice it too. Unlike an error, it is not cleared.
  const int code = state.broken ? BadImplementation : state.first_error;
  state.first_error = 0;
  return code;
}

std::string Connection::error_text(int code) const {
  char text[256] = {0};
  XGetErrorText(display_, code, text, sizeof text);
  return text;
}

namespace {

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  std::unique_ptr<unsigned char, int (*)(void*)> data{nullptr, XFree};
};

std::optional<Property> get_property(Connection& c, Window w, Atom name, Atom type) {
  Property p;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length is in 32-bit units, so 1 << 20 reads at most 4 MiB.
  const int status = XGetWindowProperty(c.display(), w, name, 0, 1 << 20, False, type, &p.type,
                                        &p.format, &p.count, &after, &data);
  // Ownership is taken before the checks, so the early returns below free the data as well.
  p.data.reset(data);
  // A missing property is no X error: the call succeeds with type None. sync_error comes first so
  // that it runs whatever the other tests say.
  if (c.sync_error() != 0 || status != Success || p.type == None || !data) return std::nullopt;
  if (type != AnyPropertyType && p.type != type) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::vector<unsigned long>> long_property(Connection& c, Window w, const char* name,
                                                        Atom type) {
  auto p = get_property(c, w, c.atom(name), type);
  if (!p || p->format != 32) return std::nullopt;
  // Xlib hands 32-bit items as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(p->data.get());
  return std::vector<unsigned long>(items, items + p->count);
}

std::optional<TextProperty> text_property(Connection& c, Window w, const char* name) {
  auto p = get_property(c, w, c.atom(name), AnyPropertyType);
  if (!p || p->format != 8) return std::nullopt;
  // The explicit length keeps NUL bytes inside the value.
  return TextProperty{p->type, std::string(reinterpret_cast<const char*>(p->data.get()), p->count)};
}

namespace {

bool excluded_type(Connection& c, Window w) {
  static const char* const kExcluded[] = {
      "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_DOCK"};
  const auto types = long_property(c, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  // A window that states no type is not excluded. One that lists several types is excluded as soon
  // as one of them is in kExcluded.
  if (!types) return false;
  for (const char* name : kExcluded) {
    if (std::find(types->begin(), types->end(), c.atom(name)) != types->end()) return true;
  }
  return false;
}

bool capturable(Connection& c, Window w) {
  XWindowAttributes attrs;
  const Status ok = XGetWindowAttributes(c.display(), w, &attrs);
  if (c.sync_error() != 0 || !ok) return false;
  // IsViewable also requires all ancestors to be mapped, and an InputOnly window has no pixels to
  // capture.
  if (attrs.map_state != IsViewable || attrs.override_redirect || attrs.c_class == InputOnly)
    return false;
  return !excluded_type(c, w);
}

}  // namespace

std::vector<MonitorRect> monitors(Connection& c) {
  Display* d = c.display();
  std::vector<MonitorRect> out;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors came with RandR 1.5, so a server at 1.4 takes the whole-screen path below while
  // 1.5 or 2.0 passes.
  if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(d, c.root(), True, &count);
    if (c.sync_error() == 0 && infos) {
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = infos[i];
        MonitorRect r;
        r.x = m.x;
        r.y = m.y;
        r.width = static_cast<std::uint32_t>(std::max(m.width, 0));
        r.height = static_cast<std::uint32_t>(std::max(m.height, 0));
        if (m.name != None) {
          if (char* name = XGetAtomName(d, m.name)) {
            r.name = valid_utf8_or_empty(name);
            XFree(name);
          }
        }
        // The ids are copied because XRRFreeMonitors releases the array they come from.
        r.outputs.assign(m.outputs, m.outputs + std::max(m.noutput, 0));
        out.push_back(std::move(r));
      }
    }
    if (infos) XRRFreeMonitors(infos);
    // Drops an error left by the name lookups so that the next query does not take it for its own.
    c.sync_error();
  }
  // The result is never empty. This stand-alone entry sits at 0,0 and has neither a name nor
  // outputs.
  if (out.empty()) {
    const int screen = DefaultScreen(d);
    MonitorRect whole;
    whole.width = static_cast<std::uint32_t>(DisplayWidth(d, screen));
    whole.height = static_cast<std::uint32_t>(DisplayHeight(d, screen));
    out.push_back(std::move(whole));
  }
  return out;
}

std::vector<Window> capturable_windows(Connection& c) {
  std::vector<Window> candidates;
  if (auto list = long_property(c, c.root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
    candidates.assign(list->begin(), list->end());
  } else {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(c.display(), c.root(), &root_return, &parent, &children, &count) && children) {
      // Bottom to top as the server stacks them: topmost first, as the list shows windows.
      candidates.assign(children, children + count);
      std::reverse(candidates.begin(), candidates.end());
    }
    if (children) XFree(children);
    // A failed XQueryTree leaves no candidates; its error is cleared here, before the first window
    // is checked.
    c.sync_error();
  }
  std::vector<Window> out;
  for (Window w : candidates)
    if (capturable(c, w)) out.push_back(w);
  return out;
}

std::string edid_monitor_name(const unsigned char* edid, std::size_t size) {
  if (size < 128) return "";
  // The base block holds four 18-byte descriptors, at 54, 72, 90 and 108; the last ends at 126,
  // which is why the bound is inclusive.
  for (std::size_t at = 54; at + 18 <= 126; at += 18) {
    const unsigned char* d = edid + at;
    // Two leading zero bytes set a display descriptor apart from a detailed timing, whose pixel
    // clock stands there. Byte 3 tells the kind.
    if (d[0] != 0 || d[1] != 0 || d[3] != 0xFC) continue;
    std::string name;
    // The text fills bytes 5 to 17, at most 13 characters, and ends early at a line feed; padding
    // spaces are cut afterwards.
    for (std::size_t i = 5; i < 18 && d[i] != 0x0A && d[i] != 0; ++i)
      name.push_back(static_cast<char>(d[i]));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return valid_utf8_or_empty(name);
  }
  return "";
}

std::string valid_utf8_or_empty(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      return "";
    }
    if (i + len > s.size()) return "";
    for (std::size_t k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return "";
      // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends as
      // 0x20AC, the euro sign.
      cp = (cp << 6) | (cb & 0x3F);
    }
    // Rejects characters written with more bytes than they need, such as C0 80 for 0, as well as
    // surrogates and values beyond Unicode's last code point.
    const bool overlong =
        (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return "";
    i += len;
  }
  return std::string(s);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      // Latin-1 bytes equal their code points, so two bytes always suffice: 0xE9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace kavro::native_capture::x11
