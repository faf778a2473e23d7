// The desktop over X11: RandR monitors numbered from 1 in the server's order, the window
// manager's client windows, their titles, owning processes and sizes.

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>

#include "x11/x11_layers.hpp"

namespace kavro::native_capture::x11 {
namespace {

constexpr const char* kUnknown = "<unknown>";

// Tries the exe link first, then comm, and answers kUnknown when neither gives a non-empty name in
// valid UTF-8. A failed step only falls through to the next, so a process that has already ended
// is no error here.
std::string process_name(std::uint32_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  // The executable's file name, as the list shows it on every system; comm (at most 15
  // characters) when the link cannot be read.
  char target[4096];
  // readlink adds no terminating NUL, so the path is built from the returned length. On failure it
  // returns -1, which leads on to comm.
  const ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux appends this mark to the link once the running executable has been removed or
    // replaced. With it cut, "/opt/app/tool (deleted)" gives "tool".
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    const auto slash = path.rfind('/');
    std::string name =
        valid_utf8_or_empty(slash == std::string::npos ? path : path.substr(slash + 1));
    if (!name.empty()) return name;
  }
  std::ifstream comm(base + "/comm");
  std::string name;
  if (std::getline(comm, name)) {
    name = valid_utf8_or_empty(name);
    if (!name.empty()) return name;
  }
  return kUnknown;
}

// Answers each query by asking the server anew; only the connection is kept between calls.
// Whatever talks to the server does so under mutex_, taken by the public method itself or by the
// one it calls, because a Connection serves one thread at a time.
class X11DesktopSources final : public DesktopSources {
 public:
  explicit X11DesktopSources(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  Result<std::vector<std::uintptr_t>> enumerate_monitors() override {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return make_error(kX11CallFailed + why_);
    std::vector<std::uintptr_t> out;
    const auto list = monitors(*c);
    // The handle is the position plus one, so 0 never names a monitor, and find_monitor turns it
    // back into an index. A handle therefore means whichever monitor holds that position when a
    // later call lists them again.
    for (std::size_t i = 0; i < list.size(); ++i) out.push_back(i + 1);
    return out;
  }

  Result<std::vector<std::uintptr_t>> enumerate_capturable_windows() override {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return make_error(kX11CallFailed + why_);
    std::vector<std::uintptr_t> out;
    for (Window w : capturable_windows(*c)) out.push_back(static_cast<std::uintptr_t>(w));
    return out;
  }

  std::string monitor_friendly_name(std::uintptr_t monitor) override {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return kUnknown;
    auto m = find_monitor(*c, monitor);
    if (!m) return kUnknown;
    // The panel's own name when its EDID carries one, else the monitor's (its output's) name.
    for (unsigned long output : m->outputs) {
      std::string name = edid_name(*c, output);
      if (!name.empty()) return name;
    }
    return m->name.empty() ? kUnknown : m->name;
  }

  std::string monitor_description(std::uintptr_t monitor) override {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return kUnknown;
    auto m = find_monitor(*c, monitor);
    if (!m || m->outputs.empty()) return kUnknown;
    // The Current variant returns the configuration the server already holds, without polling the
    // hardware for changes, which can be slow.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(c->display(), c->root());
    std::string names;
    // sync_error stands first in the condition so that it runs, and clears a recorded error, even
    // when res is null.
    if (c->sync_error() == 0 && res) {
      for (unsigned long output : m->outputs) {
        XRROutputInfo* info = XRRGetOutputInfo(c->display(), res, output);
        if (c->sync_error() == 0 && info && info->name) {
          const std::string name = valid_utf8_or_empty(std::string_view(info->name, info->nameLen));
          if (!name.empty()) names += (names.empty() ? "" : ", ") + name;
        }
        if (info) XRRFreeOutputInfo(info);
      }
    }
    if (res) XRRFreeScreenResources(res);
    return names.empty() ? kUnknown : names;
  }

  std::string window_title(std::uintptr_t window) override {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return "";
    const Window w = static_cast<Window>(window);
    // This property counts only when its type really is UTF8_STRING. A wrong type, an empty title
    // or invalid bytes all fall through to the older WM_NAME.
    if (auto net = text_property(*c, w, "_NET_WM_NAME");
        net && net->type == c->atom("UTF8_STRING")) {
      std::string title = valid_utf8_or_empty(net->bytes);
      if (!title.empty()) return title;
    }
    auto legacy = text_property(*c, w, "WM_NAME");
    if (!legacy) return "";
    // The property's type names its encoding, so each type needs its own conversion; a type not
    // handled here gives an empty title.
    if (legacy->type == XA_STRING) return latin1_to_utf8(legacy->bytes);
    if (legacy->type == c->atom("UTF8_STRING")) return valid_utf8_or_empty(legacy->bytes);
    if (legacy->type == c->atom("COMPOUND_TEXT")) return compound_to_utf8(*c, *legacy);
    return "";
  }

  std::string window_process_name(std::uintptr_t window) override {
    auto pid = window_process_id(window);
    // No lock here: window_process_id takes mutex_ itself, and a std::mutex must not be locked
    // twice by one thread. It is released again by the time /proc is read.
    return pid ? process_name(*pid) : kUnknown;
  }

  std::optional<std::uint32_t> window_process_id(std::uintptr_t window) override {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return std::nullopt;
    auto pid = long_property(*c, static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
    // Zero and values above 32 bits are refused before the cast, which would otherwise cut them
    // down to some other process's id.
    if (!pid || pid->empty() || (*pid)[0] == 0 || (*pid)[0] > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>((*pid)[0]);
  }

  Result<std::uint32_t> source_width(const CaptureTarget& target) override {
    return size_of(target, true);
  }
  Result<std::uint32_t> source_height(const CaptureTarget& target) override {
    return size_of(target, false);
  }

 private:
  // The open connection, reopened once it is lost; nothing (and why_ says why) when the display
  // cannot be had.
  Connection* connection() {
    // Call with mutex_ held, and use the returned pointer only while it is held, since a later
    // call may destroy the connection. A failed open leaves connection_ null, so the next query
    // tries again.
    if (connection_ && connection_->broken()) connection_.reset();
    if (!connection_) connection_ = Connection::open(&why_);
    return connection_.get();
  }

  static std::optional<MonitorRect> find_monitor(Connection& c, std::uintptr_t monitor) {
    auto list = monitors(c);
    // Zero is refused before the subtraction below, where it would wrap around to a huge index.
    // With two monitors, handles 1 and 2 pass and 3 gives nothing.
    if (monitor == 0 || monitor > list.size()) return std::nullopt;
    return std::move(list[monitor - 1]);
  }

  static std::string edid_name(Connection& c, unsigned long output) {
    unsigned char* data = nullptr;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    // Passing True looks the atom up without creating it. None means nobody on this server has
    // ever named such a property, so no output can carry one.
    const Atom edid = XInternAtom(c.display(), "EDID", True);
    if (edid == None) return "";
    // The length is counted in 32-bit units, so 128 asks for up to 512 bytes. With format 8 the
    // returned count is in bytes, which is what edid_monitor_name expects.
    const int status = XRRGetOutputProperty(c.display(), output, edid, 0, 128, False, False,
                                            AnyPropertyType, &type, &format, &count, &after, &data);
    std::string name;
    if (c.sync_error() == 0 && status == Success && data && format == 8)
      name = edid_monitor_name(data, count);
    if (data) XFree(data);
    return name;
  }

  static std::string compound_to_utf8(Connection& c, const TextProperty& p) {
    XTextProperty text;
    text.value = reinterpret_cast<unsigned char*>(const_cast<char*>(p.bytes.data()));
    text.encoding = p.type;
    text.format = 8;
    text.nitems = p.bytes.size();
    char** list = nullptr;
    int count = 0;
    std::string out;
    // Negative results are errors, while a positive one counts characters that could not be
    // converted, so a partly converted title is still used. Only the first string of the list is
    // taken.
    if (Xutf8TextPropertyToTextList(c.display(), &text, &list, &count) >= Success && list &&
        count > 0 && list[0]) {
      out = valid_utf8_or_empty(list[0]);
    }
    if (list) XFreeStringList(list);
    return out;
  }

  Result<std::uint32_t> size_of(const CaptureTarget& target, bool width) {
    std::lock_guard lock(mutex_);
    auto c = connection();
    if (!c) return make_error(why_);
    if (const auto* m = std::get_if<MonitorTarget>(&target)) {
      auto rect = find_monitor(*c, m->handle);
      if (!rect) return make_error("Failed to get monitor information.");
      return width ? rect->width : rect->height;
    }
    const Window w = static_cast<Window>(std::get<WindowTarget>(target).handle);
    XWindowAttributes attrs;
    const Status ok = XGetWindowAttributes(c->display(), w, &attrs);
    // A failed call without a recorded error code is reported as BadWindow, so the message always
    // has an error text.
    if (const int code = c->sync_error(); code != 0 || !ok) {
      return make_error("Failed to get the window's geometry: " +
                        c->error_text(code ? code : BadWindow));
    }
    // The outer rectangle: the window, its border and the frame the window manager draws.
    long left = 0, right = 0, top = 0, bottom = 0;
    if (auto extents = long_property(*c, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        extents && extents->size() == 4) {
      // The property lists its four values as left, right, top, bottom. When it is missing or has
      // another length, the frame counts as zero.
      left = static_cast<long>((*extents)[0]);
      right = static_cast<long>((*extents)[1]);
      top = static_cast<long>((*extents)[2]);
      bottom = static_cast<long>((*extents)[3]);
    }
    // attrs.width leaves out the X border, which lies on both sides. A width of 800 with border 1
    // and frame edges of 4 and 4 gives 800 + 2 + 8 = 810.
    const long outer = width ? attrs.width + 2L * attrs.border_width + left + right
                             : attrs.height + 2L * attrs.border_width + top + bottom;
    return static_cast<std::uint32_t>(std::max(outer, 0L));
  }

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;  // guarded by mutex_
  std::string why_;                         // guarded by mutex_
};

}  // namespace

// Takes over the connection. A null one is accepted too: the first query then opens its own.
std::unique_ptr<DesktopSources> make_desktop_sources(std::unique_ptr<Connection> connection) {
  return std::make_unique<X11DesktopSources>(std::move(connection));
}

}  // namespace kavro::native_capture::x11
