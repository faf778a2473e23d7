#include "bridge.hpp"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QThread>
#include <QWebEngineView>

#include "kavro/qt/qt_app.hpp"
#include "web_window.hpp"

namespace kavro::qt {
namespace {

QString read_resource(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) qFatal("missing built-in resource %s", qPrintable(path));
  return QString::fromUtf8(f.readAll());
}

}  // namespace

BridgeObject::BridgeObject(QtApp& app, WebWindow& window)
    : QObject(&window), app_(app), window_(window) {}

QString BridgeObject::window_label() const { return QString::fromStdString(window_.label()); }

void BridgeObject::invoke(int call_id, const QString& command, const QString& args_json) {
  // The channel does not say which frame sent a message. Measured on this engine, only the main
  // frame has the transport (srcdoc, sandboxed, about:blank and data: frames had none), and frames
  // cannot leave the application's origin (AppPage), so the main frame's address decides: only the
  // application's own pages count as local content; the permission check refuses everything else.
  const bool local = is_app_origin(window_.view()->page()->url());
  QPointer<BridgeObject> self(this);
  QtApp* app = &app_;
  QThread* ui = thread();
  framework::Responder responder([self, app, ui, call_id](bool ok, std::string json) {
    // A command answered on the UI thread (every synchronous one) answers at once: the web channel
    // sends from this thread anyway. One answered on a runtime thread takes the single hop there.
    if (QThread::currentThread() == ui) {
      if (self) Q_EMIT self->answer(call_id, ok, QString::fromStdString(json));
      return;
    }
    app->post_to_ui([self, call_id, ok, json = std::move(json)] {
      if (self) Q_EMIT self->answer(call_id, ok, QString::fromStdString(json));
    });
  });
  app_.dispatch_invoke(window_, local, command.toStdString(), args_json.toStdString(), responder);
}

QString page_script_for(const QString& label) {
  static const QString channel_client =
      read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  static const QString bridge = read_resource(QStringLiteral(":/kavro/page/bridge.js"));
  const QString label_json = QString::fromUtf8(
      QJsonDocument::fromVariant(QVariantList{label}).toJson(QJsonDocument::Compact));
  // label_json is ["..."]: take the element with its quotes and escapes.
  const QString quoted = label_json.mid(1, label_json.size() - 2);
  return QStringLiteral("const __KAVRO_WINDOW_LABEL__ = ") + quoted + QStringLiteral(";\n") +
         QStringLiteral("if (window.location.origin === 'app://localhost') {\n") + channel_client +
         QStringLiteral("\n}\n") + bridge;
}

}  // namespace kavro::qt
