// The smallest program that shows a page the way the desktop program does: one Qt WebEngine view
// on a persistent profile, its page served from files of a folder through a custom "app" scheme.
// The start-up benchmark runs it beside the real program, so the web engine's own start-up cost,
// the page's and the program's separate. With --echo the page also gets a web channel with one
// object that answers every call at once, the way the program's bridge answers a command (the
// bridge benchmark's baseline): window.__ECHO__.invoke(command, args) -> Promise. SIGTERM ends it
// as it ends the program, the page's storage written out (the start-up benchmark's warm-up start
// ends so, leaving what a page keeps for its next start as a session would).
//   bare_webview [--off-the-record] [--echo] <folder>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

#include "echo.hpp"

namespace {

QByteArray mime_type_for(const QString& path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  if (ext == u"html") return "text/html";
  if (ext == u"js" || ext == u"mjs") return "text/javascript";
  if (ext == u"css") return "text/css";
  if (ext == u"png") return "image/png";
  if (ext == u"svg") return "image/svg+xml";
  if (ext == u"wasm") return "application/wasm";
  if (ext == u"json") return "application/json";
  return "application/octet-stream";
}

class FolderSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  explicit FolderSchemeHandler(QString root) : root_(QDir(root).canonicalPath()) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QString path = QDir::cleanPath(job->requestUrl().path());
    QString file = root_ + path;
    // Like the program: a path without a file is a route of the page and gets the entry page.
    if (path.contains(u"..") || !QFileInfo(file).isFile())
      file = root_ + QStringLiteral("/index.html");
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(in.readAll());
    buffer->open(QIODevice::ReadOnly);
    job->reply(mime_type_for(file), buffer);
  }

 private:
  QString root_;
};

// The page side: the web channel's client and a promise per call, as the program's bridge script
// keeps them.
QString echo_script() {
  QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  client.open(QIODevice::ReadOnly);
  return QString::fromUtf8(client.readAll()) + QStringLiteral(R"(
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const echo = channel.objects.echo;
      const pending = new Map();
      let next = 1;
      echo.answer.connect((id, ok, json) => {
        const call = pending.get(id);
        pending.delete(id);
        const value = JSON.parse(json);
        if (ok) call.resolve(value);
        else call.reject(value);
      });
      window.__ECHO__ = {
        invoke(command, args) {
          return new Promise((resolve, reject) => {
            const id = next++;
            pending.set(id, { resolve, reject });
            echo.invoke(id, String(command), JSON.stringify(args === undefined ? {} : args));
          });
        },
      };
    });)");
}

// The handler only writes; the event loop reads the other end and quits.
int term_pipe[2] = {-1, -1};

void on_term(int) { (void)!::write(term_pipe[0], "t", 1); }

void quit_on_sigterm(QApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, term_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(term_pipe[1], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, &QApplication::quit);
  struct sigaction action {};
  action.sa_handler = on_term;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QString folder;
  bool off_the_record = false;
  bool echo = false;
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg == "--off-the-record") {
      off_the_record = true;
    } else if (arg == "--echo") {
      echo = true;
    } else if (!arg.startsWith("-")) {
      folder = QString::fromLocal8Bit(arg);
    }
  }
  if (folder.isEmpty() || !QFileInfo(folder + "/index.html").isFile()) {
    std::fprintf(stderr,
                 "usage: bare_webview [--off-the-record] [--echo] <folder with index.html>\n");
    return 2;
  }

  // The same scheme as the program's: host-based, secure, CORS-enabled.
  QWebEngineUrlScheme scheme("app");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  quit_on_sigterm(app);

  QWebEngineProfile* profile = nullptr;
  if (off_the_record) {
    profile = new QWebEngineProfile(&app);
  } else {
    profile = new QWebEngineProfile(QStringLiteral("bare"), &app);
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                        QStringLiteral("/bare-webview");
    profile->setPersistentStoragePath(dir + QStringLiteral("/storage"));
    profile->setCachePath(dir + QStringLiteral("/cache"));
  }
  FolderSchemeHandler handler(folder);
  profile->installUrlSchemeHandler("app", &handler);

  QWebEngineView view;
  auto* page = new QWebEnginePage(profile, &view);
  view.setPage(page);
  Echo echo_object;
  QWebChannel channel;
  if (echo) {
    channel.registerObject(QStringLiteral("echo"), &echo_object);
    page->setWebChannel(&channel);
    QWebEngineScript script;
    script.setSourceCode(echo_script());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    page->scripts().insert(script);
  }
  view.resize(1200, 750);
  view.load(QUrl(QStringLiteral("app://localhost/")));
  view.show();
  return app.exec();
}
