/*
 * Answers the built-in commands a page can call, in five groups: event, window, webview, app and
 * path. A call reaches a group's invoke, which returns false for a command it does not know and
 * otherwise returns true, with the outcome going through the responder. Arguments pass through
 * CommandArgs, and a failed check ends the call before the command acts. The groups share the
 * QtApp they are built with and reach windows, identity and folders through it. make_core_plugins
 * builds one object of each group and hands them to the caller.
 */
#include "core_plugins.hpp"

#include <QStandardPaths>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <optional>

#include "kavro/framework/command_args.hpp"
#include "kavro/framework/utf8_path.hpp"
#include "kavro/qt/qt_app.hpp"
#include "plugin_calls.hpp"
#include "web_window.hpp"

namespace kavro::qt {
namespace {

namespace fs = std::filesystem;

// A command group whose commands run on the UI thread (pages call from there).
class CorePlugin : public framework::Plugin {
 public:
  // The plugin keeps a plain reference, so the QtApp has to outlive it.
  CorePlugin(QtApp& app, std::string name) : app_(app), name_(std::move(name)) {}
  // The view points into name_, so it is valid as long as the plugin lives.
  std::string_view name() const override { return name_; }

 protected:
  QtApp& app_;

 private:
  std::string name_;
};

// Sends events from a page to the application's windows. Listening keeps no record here beyond a
// counter: listen hands out a number, and unlisten has nothing to remove.
class EventPlugin final : public CorePlugin {
 public:
  explicit EventPlugin(QtApp& app) : CorePlugin(app, "event") {}
  bool invoke(std::string_view command, const Json& args, const framework::CallContext&,
              framework::Responder r) override {
    const bool emit = command == "emit";
    const bool emit_to = command == "emit_to";
    // Unknown names leave before the responder is touched, because false tells the caller that
    // this group did not take the call. From here on the method returns true, also when an
    // argument is bad.
    if (!emit && !emit_to && command != "listen" && command != "unlisten") return false;
    framework::CommandArgs a(qualified(name(), command), args);
    if (failed(a.check_object(), r)) return true;
    if (command == "listen" || command == "unlisten") {
      // The name is read for its type check alone; a missing one is accepted and the value is not
      // used further.
      auto event = a.opt_string("event");
      if (failed(event, r)) return true;
      // Events reach every page; the page filters by name.
      command == "listen" ? r.resolve(++next_listener_) : r.resolve();
      return true;
    }
    auto event = a.string("event");
    if (failed(event, r)) return true;
    // A present but empty string passes the check above, so it needs its own rejection.
    if (event->empty()) {
      r.reject("an event needs a name");
      return true;
    }
    // The payload travels as JSON text. The indent of -1 gives the compact one-line form, and the
    // replace handler puts a substitute character where a string holds invalid UTF-8; the default
    // handler would throw. With no payload the text is "null", which is still valid JSON.
    const Json* payload_value = a.find("payload");
    const std::string payload =
        payload_value ? payload_value->dump(-1, ' ', false, Json::error_handler_t::replace)
                      : "null";
    if (emit) {
      auto res = app_.emit_raw(*event, payload);
      res ? r.resolve() : r.reject(res.error());
      return true;
    }
    auto target = a.string("target");
    if (failed(target, r)) return true;
    // The cast gives null both for an unknown label and for a window that is not a WebWindow.
    if (auto* w = dynamic_cast<WebWindow*>(app_.get_window(*target))) {
      w->send_event(QString::fromStdString(*event), QString::fromStdString(payload));
    }
    // Reached with or without a matching window, so emit_to to a missing label still succeeds,
    // unlike the commands of WindowPlugin, which reject it.
    r.resolve();
    return true;
  }

 private:
  // Incremented before use, so the first listener gets 1. Being atomic, it gives distinct numbers
  // even to calls that overlap.
  std::atomic<std::uint32_t> next_listener_{0};
};

// The window commands the page's code uses; the other granted names answer "not found".
bool is_window_command(std::string_view c) {
  // Names match exactly, including case. A name added here also needs a branch in
  // WindowPlugin::invoke, because the last else there answers any remaining name with success.
  static constexpr std::string_view known[] = {"show",
                                               "hide",
                                               "set_focus",
                                               "close",
                                               "destroy",
                                               "is_visible",
                                               "is_focused",
                                               "title",
                                               "start_dragging",
                                               "internal_toggle_maximize",
                                               "is_maximized",
                                               "is_minimized",
                                               "scale_factor",
                                               "set_always_on_top",
                                               "is_always_on_top"};
  for (auto k : known) {
    if (k == c) return true;
  }
  return false;
}

// Reads and changes one window per call, chosen by label; get_all_windows is the exception and
// needs no target.
class WindowPlugin final : public CorePlugin {
 public:
  explicit WindowPlugin(QtApp& app) : CorePlugin(app, "window") {}
  bool invoke(std::string_view command, const Json& args, const framework::CallContext& call,
              framework::Responder r) override {
    // get_all_windows is tested apart from the list because it is answered before a target window
    // is looked up.
    if (command != "get_all_windows" && !is_window_command(command)) return false;
    framework::CommandArgs a(qualified(name(), command), args);
    if (failed(a.check_object(), r)) return true;
    if (command == "get_all_windows") {
      Json labels = Json::array();
      for (auto* w : app_.windows()) labels.push_back(w->label());
      r.resolve(labels);
      return true;
    }
    auto label = a.opt_string("label");
    if (failed(label, r)) return true;
    // Without a label the command applies to the window the call came from. An explicit label is
    // taken as given, even an empty one.
    const std::string target = label->value_or(call.window_label);
    auto* w = dynamic_cast<WebWindow*>(app_.get_window(target));
    if (!w) {
      r.reject("window not found: " + framework::excerpt(target));
      return true;
    }
    if (command == "show") {
      answer(r, w->show());
    } else if (command == "hide") {
      answer(r, w->hide());
    } else if (command == "set_focus") {
      answer(r, w->set_focus());
    } else if (command == "close") {
      answer(r, w->close());
    } else if (command == "destroy") {
      // The answer is on its way before the window goes (a page may destroy its own window).
      r.resolve();
      (void)w->destroy();
    } else if (command == "is_visible") {
      r.resolve(w->is_visible());
    } else if (command == "is_focused") {
      r.resolve(w->is_focused());
    } else if (command == "title") {
      r.resolve(w->windowTitle().toStdString());
    } else if (command == "is_maximized") {
      r.resolve(w->isMaximized());
    } else if (command == "is_minimized") {
      r.resolve(w->isMinimized());
    } else if (command == "scale_factor") {
      // The floating-point form keeps fractions, such as 1.5 on a screen scaled to 150 percent.
      r.resolve(w->devicePixelRatioF());
    } else if (command == "is_always_on_top") {
      r.resolve(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    } else if (command == "set_always_on_top") {
      auto value = a.boolean("value");
      if (failed(value, r)) return true;
      // Compared first, so that asking for the current state leaves the native window alone.
      if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != *value) {
        // Changing a window flag re-creates the native window hidden: show it again.
        const bool shown = w->isVisible();
        // Visibility has to be read before this call, since afterwards the window counts as
        // hidden. The qualified QWidget::show below bypasses WebWindow's own show, and a window
        // that was hidden stays hidden.
        w->setWindowFlag(Qt::WindowStaysOnTopHint, *value);
        if (shown) w->QWidget::show();
      }
      r.resolve();
    } else if (command == "internal_toggle_maximize") {
      w->isMaximized() ? w->showNormal() : w->showMaximized();
      r.resolve();
    } else {  // start_dragging: the window manager moves decorated windows itself
      r.resolve();
    }
    return true;
  }

 private:
  // Turns the result of a window operation into the page's answer: an empty success or the error.
  static void answer(const framework::Responder& r, const Result<void>& res) {
    res ? r.resolve() : r.reject(res.error());
  }
};

// Labels as the permission patterns can name them: letters, digits, "-", "/", ":" and "_".
bool valid_label(const std::string& label) {
  // The size counts bytes: 128 pass, 129 do not.
  if (label.empty() || label.size() > 128) return false;
  // The characters are taken as unsigned because std::isalnum is undefined for negative values,
  // which a plain char above 127 can have.
  for (unsigned char c : label) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

// Lists the open windows and creates new ones. The page's options become a WindowConfig that is
// checked completely before create_window sees it.
class WebviewPlugin final : public CorePlugin {
 public:
  explicit WebviewPlugin(QtApp& app) : CorePlugin(app, "webview") {}
  bool invoke(std::string_view command, const Json& args, const framework::CallContext&,
              framework::Responder r) override {
    if (command != "get_all_webviews" && command != "create_webview_window") return false;
    framework::CommandArgs a(qualified(name(), command), args);
    if (failed(a.check_object(), r)) return true;
    if (command == "get_all_webviews") {
      Json labels = Json::array();
      for (auto* w : app_.windows()) labels.push_back(w->label());
      r.resolve(labels);
      return true;
    }
    auto options = a.opt_object("options");
    if (failed(options, r)) return true;
    // Settings may come as {options: {...}} or at the top level. The reference points into args in
    // both cases, so nothing is copied.
    const Json& o = options.value() ? *options.value() : args;
    auto c = window_config(framework::CommandArgs(a.command(), o));
    if (failed(c, r)) return true;
    auto res = app_.create_window(*c);
    res ? r.resolve() : r.reject(res.error());
    return true;
  }

 private:
  // Builds the configuration field by field and stops at the first bad one. A label is required;
  // the other settings fall back to a default.
  static Result<framework::WindowConfig> window_config(const framework::CommandArgs& o) {
    framework::WindowConfig c;
    auto label = o.string("label");
    if (!label) return Error{label.error()};
    if (!valid_label(*label)) {
      return o.invalid("label",
                       "a window label is 1 to 128 letters, digits, \"-\", \"/\", \":\" or \"_\"");
    }
    c.label = *label;
    auto url = o.opt_string("url");
    if (!url) return Error{url.error()};
    c.url = url->value_or("index.html");
    // A full address is accepted only if it begins with the application's own prefix. Searching
    // backwards from position 0 tests just the start of the text, so the prefix further inside an
    // address does not count.
    if (c.url.find("://") != std::string::npos && c.url.rfind("app://localhost/", 0) != 0)
      return make_error("windows show the application's own pages only");
    auto title = o.opt_string("title");
    if (!title) return Error{title.error()};
    c.title = title->value_or("KAVRO");
    if (c.title.size() > 1024) return o.invalid("title", "a title of more than 1024 bytes");
    constexpr std::int64_t kMaxSide = 100000;
    // One row per number setting, with exactly one of the two pointers set: out for a plain int,
    // opt for a limit that may stay unset.
    struct Size {
      const char* key;
      int* out;
      std::optional<int>* opt;
    };
    for (auto [key, out, opt] :
         {Size{"width", &c.width, nullptr}, Size{"height", &c.height, nullptr},
          Size{"minWidth", nullptr, &c.min_width}, Size{"minHeight", nullptr, &c.min_height}}) {
      auto v = o.opt_integer(key, 0, kMaxSide);
      if (!v) return Error{v.error()};
      // A missing key leaves the field as WindowConfig initialised it, which differs from sending
      // 0.
      if (!v->has_value()) continue;
      // The upper bound of 100000 passed above keeps the narrowing from 64 bits lossless.
      if (out) *out = static_cast<int>(**v);
      if (opt) *opt = static_cast<int>(**v);
    }
    struct Flag {
      const char* key;
      bool* out;
    };
    for (auto [key, out] :
         {Flag{"center", &c.center}, Flag{"resizable", &c.resizable},
          Flag{"decorations", &c.decorated}, Flag{"visible", &c.visible},
          Flag{"alwaysOnTop", &c.always_on_top}, Flag{"skipTaskbar", &c.skip_taskbar}}) {
      auto v = o.opt_boolean(key);
      if (!v) return Error{v.error()};
      // An explicit false overwrites the default; a missing key does not.
      if (v->has_value()) *out = **v;
    }
    return c;
  }
};

// Answers questions about the program from its identity and some fixed values. The arguments are
// ignored, so they are not checked either.
class AppInfoPlugin final : public CorePlugin {
 public:
  explicit AppInfoPlugin(QtApp& app) : CorePlugin(app, "app") {}
  bool invoke(std::string_view command, const Json&, const framework::CallContext&,
              framework::Responder r) override {
    const auto& id = app_.identity();
    if (command == "name") {
      r.resolve(id.product_name.value_or(""));
    } else if (command == "version") {
      r.resolve(id.version);
    } else if (command == "identifier") {
      r.resolve(id.identifier);
    } else if (command == "framework_version") {
      // qVersion reports the Qt library loaded at run time, which can differ from the one compiled
      // against.
      r.resolve(std::string("qt ") + qVersion());
    } else if (command == "supports_multiple_windows") {
      r.resolve(true);
    } else if (command == "bundle_type") {
      r.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }
};

// Does path arithmetic for pages. Paths cross as UTF-8, and normalising works on the text alone:
// "a/../b" becomes "b" whether or not "a" exists, and symbolic links are not followed.
class PathPlugin final : public CorePlugin {
 public:
  explicit PathPlugin(QtApp& app) : CorePlugin(app, "path") {}
  bool invoke(std::string_view command, const Json& args, const framework::CallContext&,
              framework::Responder r) override {
    static constexpr std::string_view known[] = {"resolve_directory", "join",       "resolve",
                                                 "normalize",         "basename",   "dirname",
                                                 "extname",           "is_absolute"};
    if (std::find(std::begin(known), std::end(known), command) == std::end(known)) return false;
    framework::CommandArgs a(qualified(name(), command), args);
    if (failed(a.check_object(), r)) return true;
    if (command == "resolve_directory") {
      auto name = a.string("directory");
      if (failed(name, r)) return true;
      auto sub = a.opt_string("path");
      if (failed(sub, r)) return true;
      fs::path p = directory(*name);
      // An empty path is how directory() says it has no answer.
      if (p.empty()) {
        r.reject("unknown directory: " + framework::excerpt(*name));
        return true;
      }
      if (sub->has_value()) p /= framework::path_from_utf8(**sub);
      r.resolve(framework::path_to_utf8(p.lexically_normal()));
    } else if (command == "join" || command == "resolve") {
      // No paths: the working folder (resolve) or the empty path (join).
      auto parts = a.find("paths") ? a.string_list("paths") : std::vector<std::string>();
      if (failed(parts, r)) return true;
      fs::path p;
      // Appending follows std::filesystem: an absolute part discards what came before it. On Linux
      // "a", "/b", "c" gives "/b/c".
      for (const auto& part : *parts) p /= framework::path_from_utf8(part);
      if (command == "resolve") {
        // The error-code forms: an empty or unreadable working folder is an answer, not a throw.
        std::error_code ec;
        // Relative paths are completed from the process's working folder; the target need not
        // exist.
        p = p.empty() ? fs::current_path(ec) : fs::absolute(p, ec);
        if (ec) {
          r.reject("cannot resolve the path: " + ec.message());
          return true;
        }
      }
      r.resolve(framework::path_to_utf8(p.lexically_normal()));
    } else {
      auto path = a.string("path");
      if (failed(path, r)) return true;
      const fs::path p = framework::path_from_utf8(*path);
      if (command == "normalize") {
        r.resolve(framework::path_to_utf8(p.lexically_normal()));
      } else if (command == "basename") {
        // A trailing separator means an empty file name: "a/b.txt" gives "b.txt", "a/b/" gives "".
        r.resolve(framework::path_to_utf8(p.filename()));
      } else if (command == "dirname") {
        r.resolve(framework::path_to_utf8(p.parent_path()));
      } else if (command == "extname") {
        auto ext = framework::path_to_utf8(p.extension());
        // Drops the leading dot: "a.tar.gz" gives ".gz" and then "gz". The empty check is needed
        // because substr(1) throws on an empty string; a name like ".profile" has no extension and
        // takes that way.
        r.resolve(ext.empty() ? ext : ext.substr(1));
      } else {
        r.resolve(p.is_absolute());
      }
    }
    return true;
  }

 private:
  // Maps a folder name, compared exactly, to its location. The App folders come from the
  // application's own paths, the rest from Qt.
  fs::path directory(const std::string& name) const {
    const auto& p = app_.paths();
    if (name == "AppConfig") return p.config_dir;
    if (name == "AppData") return p.data_dir;
    if (name == "AppLocalData") return p.local_data_dir;
    if (name == "AppLog") return p.log_dir;
    if (name == "AppCache") return p.local_data_dir / "cache";
    auto standard = [](QStandardPaths::StandardLocation l) {
      // Going through UTF-16 lets fs::path convert to the platform's native encoding. Qt returns
      // an empty string when it cannot determine a location, which then reads as an unknown
      // directory.
      return fs::path(QStandardPaths::writableLocation(l).toStdU16String());
    };
    if (name == "Download") return standard(QStandardPaths::DownloadLocation);
    if (name == "Home") return standard(QStandardPaths::HomeLocation);
    if (name == "Temp") return standard(QStandardPaths::TempLocation);
    if (name == "Document") return standard(QStandardPaths::DocumentsLocation);
    if (name == "Picture") return standard(QStandardPaths::PicturesLocation);
    return {};
  }
};

}  // namespace

// The caller owns the plugins, but they refer to app, so they must be gone before it is.
std::vector<std::unique_ptr<framework::Plugin>> make_core_plugins(QtApp& app) {
  std::vector<std::unique_ptr<framework::Plugin>> out;
  out.push_back(std::make_unique<EventPlugin>(app));
  out.push_back(std::make_unique<WindowPlugin>(app));
  out.push_back(std::make_unique<WebviewPlugin>(app));
  out.push_back(std::make_unique<AppInfoPlugin>(app));
  out.push_back(std::make_unique<PathPlugin>(app));
  return out;
}

}  // namespace kavro::qt
