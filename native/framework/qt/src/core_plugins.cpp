#include "core_plugins.hpp"

#include <QStandardPaths>
#include <QtGlobal>
#include <filesystem>

#include "kavro/qt/qt_app.hpp"
#include "web_window.hpp"

namespace kavro::qt {
namespace {

namespace fs = std::filesystem;

// A command group whose commands run on the UI thread (pages call from there).
class CorePlugin : public framework::Plugin {
 public:
  CorePlugin(QtApp& app, std::string name) : app_(app), name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 protected:
  QtApp& app_;

 private:
  std::string name_;
};

class EventPlugin final : public CorePlugin {
 public:
  explicit EventPlugin(QtApp& app) : CorePlugin(app, "event") {}
  bool invoke(std::string_view command, const Json& args, const framework::CallContext&,
              framework::Responder r) override {
    if (command == "emit" || command == "emit_to") {
      const std::string event = args.value("event", std::string());
      if (event.empty()) {
        r.reject("an event needs a name");
        return true;
      }
      const std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
      if (command == "emit") {
        auto res = app_.emit_raw(event, payload);
        res ? r.resolve() : r.reject(res.error());
      } else {
        const std::string target = args.value("target", std::string());
        if (auto* w = dynamic_cast<WebWindow*>(app_.get_window(target))) {
          w->send_event(QString::fromStdString(event), QString::fromStdString(payload));
        }
        r.resolve();
      }
    } else if (command == "listen") {
      r.resolve(++next_listener_);  // events reach every page; the page filters by name
    } else if (command == "unlisten") {
      r.resolve();
    } else {
      return false;
    }
    return true;
  }

 private:
  std::uint32_t next_listener_ = 0;
};

class WindowPlugin final : public CorePlugin {
 public:
  explicit WindowPlugin(QtApp& app) : CorePlugin(app, "window") {}
  bool invoke(std::string_view command, const Json& args, const framework::CallContext& call,
              framework::Responder r) override {
    if (command == "get_all_windows") {
      Json labels = Json::array();
      for (auto* w : app_.windows()) labels.push_back(w->label());
      r.resolve(labels);
      return true;
    }
    const std::string label = args.value("label", call.window_label);
    auto* w = dynamic_cast<WebWindow*>(app_.get_window(label));
    auto known = command == "show" || command == "hide" || command == "set_focus" ||
                 command == "close" || command == "is_visible" || command == "is_focused" ||
                 command == "title" || command == "start_dragging" ||
                 command == "internal_toggle_maximize" || command == "is_maximized" ||
                 command == "is_minimized" || command == "scale_factor";
    if (!known) return false;
    if (!w) {
      r.reject("window not found: " + label);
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
      r.resolve(w->devicePixelRatioF());
    } else if (command == "internal_toggle_maximize") {
      w->isMaximized() ? w->showNormal() : w->showMaximized();
      r.resolve();
    } else {  // start_dragging: the window manager moves decorated windows itself
      r.resolve();
    }
    return true;
  }

 private:
  static void answer(const framework::Responder& r, const Result<void>& res) {
    res ? r.resolve() : r.reject(res.error());
  }
};

class WebviewPlugin final : public CorePlugin {
 public:
  explicit WebviewPlugin(QtApp& app) : CorePlugin(app, "webview") {}
  bool invoke(std::string_view command, const Json& args, const framework::CallContext&,
              framework::Responder r) override {
    if (command == "get_all_webviews") {
      Json labels = Json::array();
      for (auto* w : app_.windows()) labels.push_back(w->label());
      r.resolve(labels);
      return true;
    }
    if (command != "create_webview_window") return false;
    const Json& o = args.contains("options") ? args["options"] : args;
    framework::WindowConfig c;
    c.label = o.value("label", std::string());
    c.url = o.value("url", std::string("index.html"));
    if (c.url.find("://") != std::string::npos && c.url.rfind("app://localhost/", 0) != 0) {
      r.reject("windows show the application's own pages only");
      return true;
    }
    c.title = o.value("title", std::string("KAVRO"));
    c.width = o.value("width", 800);
    c.height = o.value("height", 600);
    if (o.contains("minWidth")) c.min_width = o["minWidth"].get<int>();
    if (o.contains("minHeight")) c.min_height = o["minHeight"].get<int>();
    c.center = o.value("center", false);
    c.resizable = o.value("resizable", true);
    c.decorated = o.value("decorations", true);
    c.visible = o.value("visible", true);
    c.always_on_top = o.value("alwaysOnTop", false);
    c.skip_taskbar = o.value("skipTaskbar", false);
    auto res = app_.create_window(c);
    res ? r.resolve() : r.reject(res.error());
    return true;
  }
};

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

class PathPlugin final : public CorePlugin {
 public:
  explicit PathPlugin(QtApp& app) : CorePlugin(app, "path") {}
  bool invoke(std::string_view command, const Json& args, const framework::CallContext&,
              framework::Responder r) override {
    if (command == "resolve_directory") {
      auto dir = directory(args.value("directory", std::string()));
      if (dir.empty()) {
        r.reject("unknown directory: " + args.value("directory", std::string()));
      } else {
        fs::path p = dir;
        if (args.contains("path") && args["path"].is_string()) p /= args["path"].get<std::string>();
        r.resolve(p.lexically_normal().string());
      }
    } else if (command == "join" || command == "resolve") {
      fs::path p;
      for (const Json& part : args.value("paths", Json::array())) {
        if (part.is_string()) p /= part.get<std::string>();
      }
      r.resolve((command == "resolve" ? fs::absolute(p) : p).lexically_normal().string());
    } else if (command == "normalize") {
      r.resolve(fs::path(args.value("path", std::string())).lexically_normal().string());
    } else if (command == "basename") {
      r.resolve(fs::path(args.value("path", std::string())).filename().string());
    } else if (command == "dirname") {
      r.resolve(fs::path(args.value("path", std::string())).parent_path().string());
    } else if (command == "extname") {
      auto ext = fs::path(args.value("path", std::string())).extension().string();
      r.resolve(ext.empty() ? ext : ext.substr(1));
    } else if (command == "is_absolute") {
      r.resolve(fs::path(args.value("path", std::string())).is_absolute());
    } else {
      return false;
    }
    return true;
  }

 private:
  fs::path directory(const std::string& name) const {
    const auto& p = app_.paths();
    if (name == "AppConfig") return p.config_dir;
    if (name == "AppData") return p.data_dir;
    if (name == "AppLocalData") return p.local_data_dir;
    if (name == "AppLog") return p.log_dir;
    if (name == "AppCache") return p.local_data_dir / "cache";
    auto standard = [](QStandardPaths::StandardLocation l) {
      return fs::path(QStandardPaths::writableLocation(l).toStdString());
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
