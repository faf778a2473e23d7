// A desktop notification service for the end-to-end tests, on the session bus it is started on:
// it takes the name org.freedesktop.Notifications, prints every notification it is asked to show
// as one line "NOTIFY <json>" ({id, app, title, body, actions}) on standard output, and acts on
// lines of its standard input: "click <id>" as a click on that notification (the signal
// ActionInvoked with the default action), "close <id>" as the person closing it.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTextStream>
#include <QVariantMap>
#include <cstdio>
#include <string>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

class Notifications final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public Q_SLOTS:
  QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
  QString GetServerInformation(QString& vendor, QString& version, QString& spec) {
    vendor = QStringLiteral("kavro-tests");
    version = QStringLiteral("1");
    spec = QStringLiteral("1.2");
    return QStringLiteral("recording-notification-service");
  }
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& title,
              const QString& body, const QStringList& actions, const QVariantMap& hints,
              int timeout) {
    (void)replaces;
    (void)icon;
    (void)hints;
    (void)timeout;
    const uint id = ++last_id_;
    const QJsonObject line{{"id", static_cast<int>(id)},
                           {"app", app},
                           {"title", title},
                           {"body", body},
                           {"actions", QJsonArray::fromStringList(actions)}};
    std::printf("NOTIFY %s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return id;
  }
  void CloseNotification(uint id) { signal(QStringLiteral("NotificationClosed"), id, 3u); }

 public:
  void signal(const QString& name, uint id, const QVariant& detail) {
    QDBusMessage message = QDBusMessage::createSignal(kPath, kService, name);
    message << id << detail;
    QDBusConnection::sessionBus().send(message);
  }

 private:
  uint last_id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Notifications service;
  if (!bus.isConnected() || !bus.registerObject(kPath, &service, QDBusConnection::ExportAllSlots) ||
      !bus.registerService(kService)) {
    std::fprintf(stderr, "cannot serve %s: %s\n", qPrintable(kService),
                 qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("READY\n");
  std::fflush(stdout);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string buffer;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      QCoreApplication::quit();
      return;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
      const QStringList words = QString::fromStdString(buffer.substr(0, end)).split(' ');
      buffer.erase(0, end + 1);
      if (words.size() != 2) continue;
      const uint id = words[1].toUInt();
      if (words[0] == QLatin1String("click")) {
        service.signal(QStringLiteral("ActionInvoked"), id, QStringLiteral("default"));
      } else if (words[0] == QLatin1String("close")) {
        service.signal(QStringLiteral("NotificationClosed"), id, 2u);
      }
    }
  });
  return QCoreApplication::exec();
}

#include "recording_notification_service.moc"
