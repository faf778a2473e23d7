#pragma once
// Small pieces shared by the X11 desktop sources and the X11 capture layer: a Display connection
// whose protocol errors are recorded instead of ending the process, property reads, the monitor
// rectangles and the capturable client windows.

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::native_capture::x11 {

// One connection of ours. Xlib's default handlers end the process on a protocol error (a window
// that went away between two requests is routine here) and on a lost connection; ours record the
// error for the caller and mark the connection broken instead. Other connections of the process
// keep the handler they had. One thread at a time per connection.
class Connection {
 public:
  // Nothing when the display cannot be opened; `why` then says so.
  static std::unique_ptr<Connection> open(std::string* why = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  bool broken() const;

  // Flushes the requests made so far and answers the first X error code they raised (0: none),
  // clearing it.
  int sync_error();
  // The text of an X error code, e.g. "BadWindow (invalid Window parameter)".
  std::string error_text(int code) const;

  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

 private:
  explicit Connection(Display* display) : display_(display) {}
  Display* display_;
};

// A 32-bit-format property as its items, or nothing when it is absent or of another type.
std::optional<std::vector<unsigned long>> long_property(Connection& c, Window w, const char* name,
                                                        Atom type);
// An 8-bit-format property of any type: its type and bytes, or nothing.
struct TextProperty {
  Atom type = None;
  std::string bytes;
};
std::optional<TextProperty> text_property(Connection& c, Window w, const char* name);

struct MonitorRect {
  int x = 0;
  int y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string name;                    // the monitor's name (usually its output's), "" if none
  std::vector<unsigned long> outputs;  // RandR outputs
};

// The active monitors in RandR order; the whole screen as one monitor when RandR cannot list
// them.
std::vector<MonitorRect> monitors(Connection& c);

// The client windows the source list offers: the window manager's client list, or without one the
// root's top-level children (topmost first); only viewable ones, neither override-redirect nor
// toolbar, utility or dock windows.
std::vector<Window> capturable_windows(Connection& c);

// The display name of an EDID base block (descriptor 0xFC), "" when it has none.
std::string edid_monitor_name(const unsigned char* edid, std::size_t size);

// Valid UTF-8 as it is; anything else as "".
std::string valid_utf8_or_empty(std::string_view bytes);
// ISO 8859-1 (the STRING encoding of X) to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace kavro::native_capture::x11
