#include "notification_plugin.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QVariantMap>

namespace kavro::qt {

std::string NotificationPlugin::page_script() const {
  QFile f(QStringLiteral(":/kavro/page/notification.js"));
  f.open(QIODevice::ReadOnly);
  return f.readAll().toStdString();
}

Result<void> NotificationPlugin::show(const std::string& title, const std::string& body) {
#ifdef _WIN32
  (void)title;
  (void)body;
  return make_error("notifications are shown as toasts on this system");
#else
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return make_error("no desktop notification service: the session bus is not available");
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  call << QString::fromStdString(app_name_) << 0u << QString() << QString::fromStdString(title)
       << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
  QDBusReply<unsigned> reply = bus.call(call, QDBus::Block, 3000);
  if (!reply.isValid())
    return make_error("desktop notification failed: " + reply.error().message().toStdString());
  return {};
#endif
}

bool NotificationPlugin::invoke(std::string_view command, const Json& args,
                                const framework::CallContext&, framework::Responder responder) {
  if (command == "is_permission_granted") {
    responder.resolve(true);
  } else if (command == "request_permission" || command == "permission_state" ||
             command == "check_permissions") {
    responder.resolve("granted");
  } else if (command == "notify" || command == "show") {
    const Json& o = args.contains("options") ? args["options"] : args;
    std::string title = o.value("title", std::string());
    std::string body = o.value("body", std::string());
    auto r = show(title, body);
    if (r) {
      responder.resolve();
    } else {
      responder.reject(r.error());
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace kavro::qt
