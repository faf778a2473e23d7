// The smallest program that shows a page the way the desktop program does: one Qt WebEngine view
// on a persistent profile, its page served from files of a folder through a custom "app" scheme.
// The start-up benchmark runs it beside the real program, so the web engine's own start-up cost,
// the page's and the program's separate.
//   bare_webview [--off-the-record] <folder>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <cstdio>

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

}  // namespace

int main(int argc, char** argv) {
  QString folder;
  bool off_the_record = false;
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg == "--off-the-record") {
      off_the_record = true;
    } else if (!arg.startsWith("-")) {
      folder = QString::fromLocal8Bit(arg);
    }
  }
  if (folder.isEmpty() || !QFileInfo(folder + "/index.html").isFile()) {
    std::fprintf(stderr, "usage: bare_webview [--off-the-record] <folder with index.html>\n");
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
  view.resize(1200, 750);
  view.load(QUrl(QStringLiteral("app://localhost/")));
  view.show();
  return app.exec();
}
