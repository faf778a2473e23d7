#include "kavro/qt/app_builder.hpp"

#include <QWebEngineUrlScheme>

#include "core_plugins.hpp"
#include "kavro/qt/qt_app.hpp"
#include "scheme_handler.hpp"

namespace kavro::qt {

void register_app_scheme() {
  static bool done = false;
  if (done) return;
  done = true;
  QWebEngineUrlScheme scheme(kAppScheme);
  // A host-based, secure scheme: pages get the origin "app://localhost" and a secure context.
  // Not a local scheme: the history API of a local origin may only change the fragment, which
  // would break the application's router.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AppBuilder::AppBuilder() = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<framework::Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(framework::InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(framework::SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(framework::WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_second_instance(std::function<void(framework::App&)> handler) {
  second_instance_ = std::move(handler);
  return *this;
}

std::vector<std::string> AppBuilder::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : plugins_) names.emplace_back(p->name());
  return names;
}

Result<std::unique_ptr<QtApp>> AppBuilder::build(framework::AppContext context, int& argc,
                                                 char** argv) {
  register_app_scheme();
  std::unique_ptr<QtApp> app(new QtApp(std::move(context), argc, argv));
  app->invoke_ = std::move(invoke_);
  app->setup_ = std::move(setup_);
  app->window_event_ = std::move(window_event_);
  app->second_instance_ = std::move(second_instance_);
  // The framework's own command groups come first; then the builder's plugins, in order.
  for (auto& core : make_core_plugins(*app)) {
    if (auto r = app->register_plugin(std::move(core)); !r) return Error{r.error()};
  }
  for (auto& p : plugins_) {
    if (auto r = app->register_plugin(std::move(p)); !r) return Error{r.error()};
  }
  plugins_.clear();
  return app;
}

}  // namespace kavro::qt
