#include "notification_plugin.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QVariantMap>

#include "kavro/framework/command_args.hpp"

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
  const bool show_call = command == "notify" || command == "show";
  if (!show_call && command != "is_permission_granted" && command != "request_permission" &&
      command != "permission_state" && command != "check_permissions")
    return false;
  framework::CommandArgs a("plugin:notification|" + std::string(command), args);
  if (auto r = a.check_object(); !r) {
    responder.reject(r.error());
    return true;
  }
  if (!show_call) {
    if (command == "is_permission_granted") {
      responder.resolve(true);
    } else {
      responder.resolve("granted");
    }
    return true;
  }
  // {options: {title, body?}} or the same keys at the top level.
  auto options = a.opt_object("options");
  if (!options) {
    responder.reject(options.error());
    return true;
  }
  const framework::CommandArgs o(a.command(), options.value() ? *options.value() : args);
  auto title = o.string("title");
  auto body = title ? o.opt_string("body") : Result<std::optional<std::string>>(Error{""});
  if (!title || !body) {
    responder.reject(!title ? title.error() : body.error());
    return true;
  }
  auto r = show(*title, body->value_or(""));
  if (r) {
    responder.resolve();
  } else {
    responder.reject(r.error());
  }
  return true;
}

}  // namespace kavro::qt
