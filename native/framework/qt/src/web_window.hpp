#pragma once
// A top-level window hosting one web view, with the application's bridge in its page.

#include <QWebEnginePage>
#include <QWidget>
#include <atomic>
#include <string>

#include "kavro/framework/app.hpp"

class QWebEngineView;
class QWebChannel;

namespace kavro::qt {

class QtApp;
class BridgeObject;

// Keeps the page on the application's origin: navigations elsewhere and new windows are refused.
class AppPage final : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int line, const QString& source) override;
  // A page's file input: the picker opens in the user's folders, not the working folder.
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                          const QStringList& accepted_kinds) override;
};

bool is_app_origin(const QUrl& url);

// The web-view browser arguments of the program's process environment.
inline constexpr const char* kBrowserArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

class WebWindow final : public QWidget, public framework::Window {
  Q_OBJECT
 public:
  WebWindow(QtApp& app, const framework::WindowConfig& config);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> close() override;
  Result<void> destroy() override;
  bool is_visible() const override { return visible_.load(); }
  bool is_focused() const override { return focused_.load(); }

  // Loads `url` (relative to the application's origin, or absolute).
  void load(const std::string& url);
  void send_event(const QString& name, const QString& payload_json);
  // Reads the web-view browser arguments variable again: a window made before it was set (the main
  // window, made before the setup hook) follows it too.
  void apply_browser_arguments();
  // Adds a plugin's page script; it runs from the page's next document on.
  void add_plugin_script(const std::string& name, const std::string& source);
  QWebEngineView* view() const { return view_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void run_on_ui(std::function<void()> fn);
  void show_context_menu(const QPoint& at);
  void fire(framework::WindowEventKind kind, bool* prevent = nullptr);

  QtApp& app_;
  std::string label_;
  QWebEngineView* view_ = nullptr;
  QWebChannel* channel_ = nullptr;
  BridgeObject* bridge_ = nullptr;
  std::atomic<bool> visible_{false};
  std::atomic<bool> focused_{false};
};

}  // namespace kavro::qt
