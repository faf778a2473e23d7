/*
 * Hosts the application's page in a window and ties it to the framework. The constructor sets up
 * the page, its settings, the web channel and the startup scripts, so that a later load() finds
 * them in place for the first document. Page navigation is held to the application's origin.
 * Window operations asked for from other threads are queued to the window's own thread, while Qt's
 * close, show, hide and activation events flow back as framework events or as flags that can be
 * read from other threads.
 */
#include "web_window.hpp"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>

#include "bridge.hpp"
#include "file_dialogs.hpp"
#include "heap_trim.hpp"
#include "kavro/log/log.hpp"
#include "kavro/qt/capture_permission.hpp"
#include "kavro/qt/qt_app.hpp"

namespace kavro::qt {

bool is_app_origin(const QUrl& url) {
  return url.scheme() == QLatin1String("app") && url.host() == QLatin1String("localhost") &&
         url.port(-1) == -1;
}

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  answer_device_requests(*this);
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  (void)type;
  // Frames too stay on the application's origin (or the empty and inline documents of about:,
  // which share it): the engine offers the web channel's transport to every frame of the page and
  // the channel cannot tell which frame a message came from.
  if (is_app_origin(url) || url.scheme() == QLatin1String("about")) return true;
  std::fprintf(stderr, "[kavro] refused %s away from the application: %s\n",
               is_main_frame ? "navigation" : "a frame's navigation",
               qPrintable(url.toDisplayString().left(200)));
  return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType type) {
  (void)type;
  return nullptr;  // window.open is refused; windows come from the webview plugin
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
  // Test runs read the page's console on standard error; normal runs keep it in the page.
  static const bool echo = std::getenv("KAVRO_PAGE_CONSOLE") != nullptr;
  if (!echo) return;
  std::fprintf(stderr, "[page:%d] %s (%s:%d)\n", static_cast<int>(level), qPrintable(message),
               qPrintable(source), line);
}

QStringList AppPage::chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                                 const QStringList& accepted_kinds) {
  // The view is the dialog's parent. value(0) gives an empty string when the page has no earlier
  // file, where indexing an empty list would be an error.
  QFileDialog dialog(QWebEngineView::forPage(this), QString(),
                     picker_start_path(old_files.value(0), accepts_only_images(accepted_kinds)),
                     picker_name_filters(accepted_kinds));
  dialog.setFileMode(mode == FileSelectOpenMultiple ? QFileDialog::ExistingFiles
                                                    : QFileDialog::ExistingFile);
  // exec() runs a nested event loop, so other events of the UI thread are handled while the picker
  // is open. Cancelling gives the page an empty list.
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

WebWindow::WebWindow(QtApp& app, const framework::WindowConfig& config)
    : QWidget(nullptr), app_(app), label_(config.label) {
  // Closing must not delete the window by itself: closeEvent may refuse, and otherwise hands the
  // window to the application's destroy_window.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QString::fromStdString(config.title));
  resize(config.width, config.height);
  // One limit may be given alone; the missing one becomes 0, which leaves that dimension without a
  // configured minimum.
  if (config.min_width || config.min_height) {
    setMinimumSize(config.min_width.value_or(0), config.min_height.value_or(0));
  }
  // Comes after the minimum size because it sets both minimum and maximum, so a fixed window keeps
  // its configured size even if a larger minimum was given.
  if (!config.resizable) setFixedSize(config.width, config.height);
  Qt::WindowFlags flags = windowFlags();
  if (!config.decorated) flags |= Qt::FramelessWindowHint;
  if (config.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (config.skip_taskbar) flags |= Qt::Tool;
  setWindowFlags(flags);
  if (config.center) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      // Centres within the area left free by panels, not counting the window frame. With an area
      // of 1920x1040 at the origin and a window of 800x600, the centre (959, 519) less (400, 300)
      // puts the corner at (559, 219).
      move(area.center() - QPoint(config.width / 2, config.height / 2));
    }
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(this);
  auto* page = new AppPage(app.profile(), view_);
  view_->setPage(page);
  layout->addWidget(view_);
  connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) {
    auto log = log::logger("kavro_framework::window");
    // The query and fragment stay out of the log.
    const std::string url =
        view_->url().toString(QUrl::RemoveQuery | QUrl::RemoveFragment).toStdString();
    if (ok) {
      log->info("window {} loaded {}", label_, url);
      trim_heap_soon();
    } else {
      log->warn("window {} failed to load {}", label_, url);
    }
  });
  // Not the engine's browser menu (Back, Reload, View page source): only edit actions, where
  // there is something to edit or copy.
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this, &WebWindow::show_context_menu);

  // Needs the page set above: it changes the settings of whatever page the view holds at that
  // moment.
  apply_browser_arguments();
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);

  bridge_ = new BridgeObject(app, *this);
  channel_ = new QWebChannel(page);
  channel_->registerObject(QStringLiteral("kavro"), bridge_);
  page->setWebChannel(channel_, QWebEngineScript::MainWorld);

  // Runs before the document's own scripts, in the same world as they do, so they can use what it
  // defines. Frames do not get it.
  QWebEngineScript script;
  script.setName(QStringLiteral("kavro-bridge"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(page_script_for(QString::fromStdString(label_)));
  page->scripts().insert(script);
  for (const auto& [name, source] : app.plugin_scripts()) add_plugin_script(name, source);
}

WebWindow::~WebWindow() = default;

void WebWindow::apply_browser_arguments() {
  // The autoplay switch of the browser arguments lets pages start sound without a gesture.
  const QByteArray args = qgetenv(kBrowserArgumentsVariable);
  const bool autoplay = args.contains("--autoplay-policy=no-user-gesture-required");
  // The setting is the inverse of the switch. Written in both cases, so a second call after the
  // variable changed can also turn the gesture requirement back on.
  view_->page()->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture,
                                          !autoplay);
}

void WebWindow::add_plugin_script(const std::string& name, const std::string& source) {
  if (source.empty()) return;
  QWebEngineScript script;
  script.setName(QString::fromStdString("kavro-plugin-" + name));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  // The guard keeps the plugin inert on an about: document, which navigation lets through but
  // whose origin may differ. The newline before the closing brace matters: without it, a source
  // ending in a // comment would swallow the brace.
  script.setSourceCode(QStringLiteral("if (window.location.origin === 'app://localhost') {\n") +
                       QString::fromStdString(source) + QStringLiteral("\n}\n"));
  view_->page()->scripts().insert(script);
}

void WebWindow::load(const std::string& url) {
  QString u = QString::fromStdString(url);
  QUrl target;
  if (u.startsWith(QLatin1String("app://"))) {
    target = QUrl(u);
  } else {
    if (u == QLatin1String("index.html")) u.clear();  // the entry page stands for the root
    if (u.startsWith(QLatin1Char('/'))) u.remove(0, 1);
    target = QUrl(QStringLiteral("app://localhost/") + u);
  }
  view_->load(target);
}

void WebWindow::show_context_menu(const QPoint& at) {
  const QWebEngineContextMenuRequest* request = view_->lastContextMenuRequest();
  if (!request) return;
  std::vector<QWebEnginePage::WebAction> actions;
  if (request->isContentEditable()) {
    // NoWebAction never reaches the page here; it marks where the loop below puts a separator.
    actions = {QWebEnginePage::Undo,        QWebEnginePage::Redo,     QWebEnginePage::NoWebAction,
               QWebEnginePage::Cut,         QWebEnginePage::Copy,     QWebEnginePage::Paste,
               QWebEnginePage::NoWebAction, QWebEnginePage::SelectAll};
  } else if (!request->selectedText().isEmpty()) {
    actions = {QWebEnginePage::Copy};
  } else {
    return;  // nothing to edit or copy: no menu at all
  }
  auto* menu = new QMenu(this);
  // popup() returns at once, so the menu has to delete itself when it closes. The actions belong
  // to the page and outlive it.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (auto action : actions) {
    if (action == QWebEnginePage::NoWebAction) {
      menu->addSeparator();
    } else {
      menu->addAction(view_->page()->action(action));
    }
  }
  menu->popup(view_->mapToGlobal(at));
}

void WebWindow::send_event(const QString& name, const QString& payload_json) {
  Q_EMIT bridge_->event(name, payload_json, QString());
}

// On the window's own thread `fn` runs before this returns; from another thread it runs later. The
// callers' empty success result therefore means that the request was passed on, not that it has
// taken effect. Captured values must stay valid until then.
void WebWindow::run_on_ui(std::function<void()> fn) {
  if (QThread::currentThread() == thread()) {
    fn();
  } else {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  }
}

Result<void> WebWindow::show() {
  run_on_ui([this] {
    // The qualified name is needed: a plain show() would pick this class's override and call
    // itself without end.
    QWidget::show();
    if (isMinimized()) showNormal();
    raise();
  });
  return {};
}

Result<void> WebWindow::hide() {
  run_on_ui([this] { QWidget::hide(); });
  return {};
}

Result<void> WebWindow::set_focus() {
  run_on_ui([this] {
    raise();
    activateWindow();
    view_->setFocus();
  });
  return {};
}

Result<void> WebWindow::close() {
  // Goes through closeEvent, so a listener can still prevent it. destroy() skips that question.
  run_on_ui([this] { QWidget::close(); });
  return {};
}

Result<void> WebWindow::destroy() {
  run_on_ui([this] { app_.destroy_window(*this); });
  return {};
}

void WebWindow::fire(framework::WindowEventKind kind, bool* prevent) {
  app_.window_event(*this, framework::WindowEvent{kind, prevent});
}

void WebWindow::closeEvent(QCloseEvent* event) {
  bool prevent = false;
  // The flag lives on this stack frame and is read straight after the call, so a listener has to
  // set it before window_event returns; a later answer cannot stop the close.
  fire(framework::WindowEventKind::CloseRequested, &prevent);
  if (prevent) {
    event->ignore();
    return;
  }
  event->accept();
  app_.destroy_window(*this);  // deleted later, after this event has been handled
}

void WebWindow::showEvent(QShowEvent* event) {
  // Follows Qt's events rather than calls to show(), so visibility changes made by the system are
  // seen too.
  visible_ = true;
  QWidget::showEvent(event);
}

void WebWindow::hideEvent(QHideEvent* event) {
  visible_ = false;
  QWidget::hideEvent(event);
}

void WebWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) {
    // Stored before the event is fired, so a listener that asks is_focused() gets the new state.
    focused_ = isActiveWindow();
    fire(focused_ ? framework::WindowEventKind::Focused : framework::WindowEventKind::Unfocused);
  }
  QWidget::changeEvent(event);
}

}  // namespace kavro::qt
