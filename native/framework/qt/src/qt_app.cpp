#include "kavro/qt/qt_app.hpp"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstdlib>

#include "kavro/framework/app_paths.hpp"
#include "kavro/framework/dispatch.hpp"
#include "notification_plugin.hpp"
#include "scheme_handler.hpp"
#include "tray.hpp"
#include "web_window.hpp"

namespace kavro::qt {

QtApp::QtApp(framework::AppContext context, int& argc, char** argv) : context_(std::move(context)) {
  identity_ = {context_.config.identifier, context_.config.product_name, context_.config.version};
  paths_ = framework::app_paths_for(identity_.identifier);
  runtime_ = std::make_unique<framework::Runtime>();

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setApplicationName(QString::fromStdString(context_.config.product_name));
  QCoreApplication::setApplicationVersion(QString::fromStdString(context_.config.version));
  qapp_ = std::make_unique<QApplication>(argc, argv);
  qapp_->setQuitOnLastWindowClosed(false);  // the program lives in the tray
  if (context_.default_window_icon) {
    qapp_->setWindowIcon(QIcon(QPixmap::fromImage(to_qimage(*context_.default_window_icon))));
  }

  // A persistent profile: web storage (the session) survives restarts.
  profile_ = new QWebEngineProfile(QStringLiteral("kavro"), qapp_.get());
  const auto web_dir = paths_.local_data_dir / "webview";
  profile_->setPersistentStoragePath(QString::fromStdString((web_dir / "storage").string()));
  profile_->setCachePath(QString::fromStdString((web_dir / "cache").string()));
  scheme_handler_ = std::make_unique<AppSchemeHandler>(context_.assets);
  profile_->installUrlSchemeHandler(kAppScheme, scheme_handler_.get());
}

QtApp::~QtApp() {
  windows_.clear();
  tray_.reset();
  delete profile_;
  profile_ = nullptr;
  scheme_handler_.reset();
  runtime_.reset();
  qapp_.reset();
}

void QtApp::post_to_ui(std::function<void()> fn) {
  QMetaObject::invokeMethod(qapp_.get(), std::move(fn), Qt::QueuedConnection);
}

Result<void> QtApp::emit(std::string_view event, const Json& payload) {
  return emit_raw(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Result<void> QtApp::emit_raw(std::string_view event, std::string payload_json) {
  if (exiting_) return make_error("the application is exiting");
  post_to_ui([this, name = QString::fromUtf8(event.data(), static_cast<qsizetype>(event.size())),
              payload = QString::fromStdString(payload_json)] {
    for (auto& w : windows_) w->send_event(name, payload);
  });
  return {};
}

Result<void> QtApp::notify(std::string_view title, std::string_view body) {
  auto* plugin = dynamic_cast<NotificationPlugin*>(find_plugin("notification"));
  if (!plugin) return make_error("the notification plugin is not registered");
  return plugin->show(std::string(title), std::string(body));
}

void QtApp::exit(int code) {
  post_to_ui([this, code] {
    exiting_ = true;
    for (auto& w : windows_) w->QWidget::hide();
    qapp_->exit(code);
  });
}

Result<void> QtApp::init_plugin(framework::Plugin& plugin) {
  static const Json no_config;
  auto it = context_.config.plugins.find(std::string(plugin.name()));
  framework::PluginEnv env{*this, *runtime_,
                           it == context_.config.plugins.end() ? no_config : it->second};
  auto r = plugin.initialize(env);
  if (!r)
    return make_error("plugin " + std::string(plugin.name()) +
                      " failed to initialise: " + r.error());
  return {};
}

Result<void> QtApp::register_plugin(std::unique_ptr<framework::Plugin> plugin) {
  if (!plugin) return make_error("no plugin");
  if (find_plugin(plugin->name()))
    return make_error("plugin " + std::string(plugin->name()) + " is already registered");
  if (auto r = init_plugin(*plugin); !r) return r;
  const std::string name(plugin->name());
  const std::string script = plugin->page_script();
  {
    std::lock_guard lock(plugins_mutex_);
    plugins_.push_back(std::move(plugin));
  }
  for (auto& w : windows_) w->add_plugin_script(name, script);
  return {};
}

framework::Plugin* QtApp::find_plugin(std::string_view name) {
  std::lock_guard lock(plugins_mutex_);
  for (auto& p : plugins_) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> QtApp::plugin_scripts() {
  std::lock_guard lock(plugins_mutex_);
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& p : plugins_) out.emplace_back(std::string(p->name()), p->page_script());
  return out;
}

framework::Window* QtApp::get_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<framework::Window*> QtApp::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<framework::Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

Result<void> QtApp::create_window(const framework::WindowConfig& config) {
  if (QThread::currentThread() != qapp_->thread())
    return make_error("windows are created on the main thread");
  if (config.label.empty()) return make_error("a window needs a label");
  if (get_window(config.label))
    return make_error("a window labelled " + config.label + " already exists");
  auto window = std::make_unique<WebWindow>(*this, config);
  WebWindow* raw = window.get();
  {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(std::move(window));
  }
  raw->load(config.url);
  if (config.visible) (void)raw->show();
  return {};
}

Result<void> QtApp::create_tray(framework::TrayConfig config) {
  if (tray_) return make_error("a tray icon already exists");
  tray_ = std::make_unique<TrayIcon>(*this, std::move(config));
  return {};
}

void QtApp::set_env(const std::string& name, const std::string& value) {
  qputenv(name.c_str(), QByteArray::fromStdString(value));
}

void QtApp::window_event(framework::Window& window, const framework::WindowEvent& event) {
  if (window_event_) window_event_(window, event);
}

void QtApp::dispatch_invoke(WebWindow& from, bool local_content, const std::string& command,
                            const std::string& args_json, framework::Responder responder) {
  framework::CommandTargets targets{
      [this](std::string_view name) { return find_plugin(name); },
      [this](const std::string& name, Json args, const std::string& label,
             const framework::Responder& r) {
        framework::Invocation call{name, std::move(args), label, r};
        return invoke_ && invoke_(*this, call);
      }};
  framework::dispatch_call(context_.guard.get(), targets, {from.label(), local_content}, command,
                           args_json, responder);
}

void QtApp::fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(101);
}

void QtApp::create_configured_windows_and_setup() {
  for (const auto& config : context_.config.windows) {
    if (!config.create) continue;
    if (auto r = create_window(config); !r) fatal("Failed to setup app: " + r.error());
  }
  if (setup_) {
    if (auto r = setup_(*this); !r) fatal("Failed to setup app: " + r.error());
  }
}

int QtApp::run(std::function<void(QtApp&)> on_ready) {
  QTimer::singleShot(0, qapp_.get(), [this, on_ready = std::move(on_ready)] {
    create_configured_windows_and_setup();
    if (on_ready) on_ready(*this);
  });
  return qapp_->exec();
}

}  // namespace kavro::qt
