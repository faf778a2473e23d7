#include "kavro/qt/qt_app.hpp"

#include <spdlog/spdlog.h>
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWebEngineProfile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine_profile.hpp"
#include "file_dialogs.hpp"
#include "heap_trim.hpp"
#include "kavro/framework/app_paths.hpp"
#include "kavro/framework/dispatch.hpp"
#include "kavro/framework/utf8_path.hpp"
#include "kavro/log/log.hpp"
#include "notification_plugin.hpp"
#include "scheme_handler.hpp"
#include "session_bus.hpp"
#include "session_end.hpp"
#include "single_instance.hpp"
#include "tray.hpp"
#include "web_window.hpp"

namespace kavro::qt {
namespace {

constexpr const char* kAppTarget = "kavro_framework::app";

// How long ending the web engine may take before the process ends regardless.
constexpr std::chrono::seconds kShutdownBound{8};

// Ends the process with `code` once `bound` has passed, unless it has ended by then: a hung engine
// never keeps the program from ending.
void start_exit_watchdog(int code, std::chrono::seconds bound) {
  std::thread([code, bound] {
    std::this_thread::sleep_for(bound);
    std::fprintf(stderr, "[kavro] the web engine did not end within %llds; ending without it\n",
                 static_cast<long long>(bound.count()));
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(nullptr);
    std::_Exit(code);
  }).detach();
}

}  // namespace

QtApp::QtApp(framework::AppContext context, int& argc, char** argv) : context_(std::move(context)) {
  identity_ = {context_.config.identifier, context_.config.product_name, context_.config.version};
  paths_ = framework::app_paths_for(identity_.identifier);
  runtime_ = std::make_unique<framework::Runtime>();

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setApplicationName(QString::fromStdString(context_.config.product_name));
  QCoreApplication::setApplicationVersion(QString::fromStdString(context_.config.version));
  avoid_unreachable_session_bus();
  qapp_ = std::make_unique<QApplication>(argc, argv);
  install_qt_translations(*qapp_, QString::fromLatin1(kInterfaceLanguage));
  qapp_->setQuitOnLastWindowClosed(false);  // the program lives in the tray
  claim_profile();
  on_session_end(qapp_.get(), [this](const char* why) {
    if (exiting_) return;
    log::logger(kAppTarget)->info("asked to end ({})", why);
    exit(0);
  });
  if (context_.default_window_icon) {
    qapp_->setWindowIcon(QIcon(QPixmap::fromImage(to_qimage(*context_.default_window_icon))));
  }

  // A persistent profile: web storage (the session) survives restarts. Its folder is out of every
  // page's reach; this copy owns the profile now (claim_profile), so one left where earlier
  // builds kept it is moved before the engine opens it.
  const ProfileMoveReport moved = move_old_engine_profile(paths_);
  profile_move_note_ = {moved.log_line, moved.outcome == ProfileMove::kFailed};
  profile_ = new QWebEngineProfile(QStringLiteral("kavro"), qapp_.get());
  const auto web_dir = engine_profile_dir(paths_);
  profile_->setPersistentStoragePath(
      QString::fromStdString(framework::path_to_utf8(web_dir / "storage")));
  profile_->setCachePath(QString::fromStdString(framework::path_to_utf8(web_dir / "cache")));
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
  std::lock_guard lock(ui_mutex_);
  if (ui_closed_) return;
  QMetaObject::invokeMethod(qapp_.get(), std::move(fn), Qt::QueuedConnection);
}

void QtApp::claim_profile() {
  // A copy that a restart started waits for the old one to close the profile; any other start
  // that finds the profile in use shows the running copy and ends.
  const QByteArray restart_of = qgetenv(kRestartOfVariable);
  qunsetenv(kRestartOfVariable);  // not handed on to this copy's own restarts
  single_instance_ = std::make_unique<SingleInstance>(paths_.local_data_dir);
  const auto outcome = single_instance_->acquire(restart_of.isEmpty() ? 0 : 20000);
  if (outcome != SingleInstance::Outcome::First) {
    std::fprintf(stderr, "[kavro] %s is already running on this profile%s\n",
                 identity_.product_name.value_or("the program").c_str(),
                 outcome == SingleInstance::Outcome::Signalled ? "; showed its window" : "");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  single_instance_->on_activation([this] {
    log::logger(kAppTarget)->info("started again on this profile: showing this copy");
    if (second_instance_) second_instance_(*this);
  });
}

// The engine keeps the pages' storage (localStorage above all) in memory for seconds and writes
// it out as the profile closes and the engine shuts down. So end as a browser does: the pages,
// then the profile, then the engine, which goes with the application object. Then let go of the
// profile for the next copy.
void QtApp::close_web_engine(int code) {
  log::logger(kAppTarget)->info("ending with code {}", code);
  start_exit_watchdog(code, kShutdownBound);
  std::vector<std::unique_ptr<WebWindow>> closing;
  {
    std::lock_guard lock(windows_mutex_);
    closing.swap(windows_);
  }
  closing.clear();
  // Windows destroyed just before the end: their pages go before the profile does.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  tray_.reset();
  single_instance_->stop_listening();
  delete profile_;
  profile_ = nullptr;
  {
    std::lock_guard lock(ui_mutex_);
    ui_closed_ = true;
    qapp_.reset();
  }
  single_instance_->release();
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
  return notify_with_click(title, body, Json());
}

Result<void> QtApp::notify_with_click(std::string_view title, std::string_view body,
                                      const Json& on_click) {
  auto* plugin = dynamic_cast<NotificationPlugin*>(find_plugin("notification"));
  if (!plugin) return make_error("the notification plugin is not registered");
  return plugin->show(std::string(title), std::string(body), on_click);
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

bool QtApp::tray_available() const { return tray_ && QSystemTrayIcon::isSystemTrayAvailable(); }

void QtApp::set_env(const std::string& name, const std::string& value) {
  qputenv(name.c_str(), QByteArray::fromStdString(value));
  // The engine has no per-process switch for web views that exist already: they get the setting.
  if (name == kBrowserArgumentsVariable) {
    for (auto* w : windows()) static_cast<WebWindow*>(w)->apply_browser_arguments();
  }
}

void QtApp::destroy_window(WebWindow& window) {
  std::unique_ptr<WebWindow> gone;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const auto& w) { return w.get() == &window; });
    if (it == windows_.end()) return;
    gone = std::move(*it);
    windows_.erase(it);
  }
  const std::string label = gone->label();
  gone->QWidget::hide();
  window_event(*gone, framework::WindowEvent{framework::WindowEventKind::Destroyed});
  // Not now: the window may be inside its own close event or a call of its page.
  gone.release()->deleteLater();
  log::logger(kAppTarget)->info("window {} destroyed", label);
  (void)emit(framework::kWindowDestroyedEvent, Json{{"label", label}});
}

void QtApp::window_event(framework::Window& window, const framework::WindowEvent& event) {
  if (window_event_) window_event_(*this, window, event);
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
  log::logger(kAppTarget)
      ->info("{} {} started (pid {})", identity_.product_name.value_or(identity_.identifier),
             identity_.version, QCoreApplication::applicationPid());
  if (const auto& [line, failed] = profile_move_note_; !line.empty()) {
    log::logger(kAppTarget)->log(failed ? spdlog::level::err : spdlog::level::info, "{}", line);
  }
  // The windows and the setup hook come before the loop runs, not from its first pass: a page
  // whose load starts from inside the running loop starts loading up to 100 ms later.
  create_configured_windows_and_setup();
  trim_heap_periodically();
  if (on_ready) on_ready(*this);
  const int code = qapp_->exec();
  close_web_engine(code);
  return code;
}

}  // namespace kavro::qt
