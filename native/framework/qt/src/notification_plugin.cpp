/*
 * Shows desktop notifications over D-Bus and turns clicks on them into events for the pages. A
 * notification shown with a payload has it stored under the id the service returned; the click
 * signal looks that id up and the close signal drops it. Page commands come in through invoke,
 * which calls show without a payload, so only native callers get click events. The mutex covers
 * the stored payloads and the subscription flag, as show may run on another thread than the
 * signals.
 */
#include "notification_plugin.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QStringList>
#include <QVariantMap>

#include "kavro/framework/command_args.hpp"

namespace kavro::qt {

std::string NotificationPlugin::page_script() const {
  QFile f(QStringLiteral(":/kavro/page/notification.js"));
  f.open(QIODevice::ReadOnly);
  return f.readAll().toStdString();
}

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kDefaultAction = QStringLiteral("default");

}  // namespace

// The receiver's callbacks hold a bare pointer to this plugin, which owns the receiver.
NotificationPlugin::NotificationPlugin()
    : signals_(std::make_unique<NotificationSignals>(
          [this](unsigned id, const QString& action) { activated(id, action); },
          [this](unsigned id) { forget(id); })) {}

NotificationPlugin::~NotificationPlugin() = default;

Result<void> NotificationPlugin::initialize(framework::PluginEnv& env) {
  app_ = &env.app;
  return {};
}

Result<void> NotificationPlugin::show(const std::string& title, const std::string& body,
                                      const Json& on_click) {
#ifdef _WIN32
  (void)title;
  (void)body;
  (void)on_click;
  return make_error("notifications are shown as toasts on this system");
#else
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return make_error("no desktop notification service: the session bus is not available");
  const bool clickable = !on_click.is_null();
  if (clickable) {
    std::lock_guard lock(mutex_);
    // Subscribed once, at the first clickable notification and before it is sent. If a
    // subscription fails the flag stays false: this notification is still shown, and the next
    // clickable one tries again.
    if (!listening_) {
      // Signals come on the thread the receiver lives on: the UI thread.
      listening_ = bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"),
                               signals_.get(), SLOT(action_invoked(uint, QString))) &&
                   bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"),
                               signals_.get(), SLOT(notification_closed(uint, uint)));
    }
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  // The default action is the click on the notification itself; "Открыть" is its label where the
  // service shows actions as buttons.
  const QStringList actions =
      clickable ? QStringList{kDefaultAction, QStringLiteral("Открыть")} : QStringList();
  // The C++ types form the D-Bus signature, so the zero must stay unsigned. It means a new
  // notification rather than a replacement; -1 leaves the display time to the service.
  call << QString::fromStdString(app_name_) << 0u << QString() << QString::fromStdString(title)
       << QString::fromStdString(body) << actions << QVariantMap() << -1;
  // Blocks the calling thread for up to 3 seconds. The mutex is not held meanwhile, so the signal
  // handlers are not held up by a slow service.
  QDBusReply<unsigned> reply = bus.call(call, QDBus::Block, 3000);
  if (!reply.isValid())
    return make_error("desktop notification failed: " + reply.error().message().toStdString());
  if (clickable) {
    // The map is ordered by id, so the smallest id goes first. With 64 stored, one is dropped
    // before the new one is added, and the size stays at 64.
    std::lock_guard lock(mutex_);
    while (clickable_.size() >= kMaxClickable) clickable_.erase(clickable_.begin());
    clickable_[reply.value()] = on_click;
  }
  return {};
#endif
}

void NotificationPlugin::activated(unsigned id, const QString& action) {
  Json payload;
  {
    std::lock_guard lock(mutex_);
    auto it = clickable_.find(id);
    // Other programs' notifications share the signal; only ours, and only their click, count.
    if (it == clickable_.end() || action != kDefaultAction) return;
    // Copied so that the event is sent after the lock is released.
    payload = it->second;
  }
  if (app_) (void)app_->emit(framework::kNotificationActivatedEvent, payload);
}

// Closings of notifications without a payload arrive here too; erasing an unknown id does nothing.
void NotificationPlugin::forget(unsigned id) {
  std::lock_guard lock(mutex_);
  clickable_.erase(id);
}

// False means the command is not known here and leaves the responder unused; true means it has
// been answered, with a result or an error.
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
  // Permission is reported as given without asking anyone: true for the yes-or-no query, the
  // string "granted" for the other three.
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
  // After a bad title the body is not read. The empty error only fills the variable, since the
  // title's error is the one reported.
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
