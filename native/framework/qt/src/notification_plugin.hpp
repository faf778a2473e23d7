#pragma once
// OS notifications for the page (and the toast fallback of the native side). On Linux they go to
// the desktop's notification service over D-Bus (org.freedesktop.Notifications); a click on one
// shown with a click payload sends the pages that payload as the event "notification://activated".

#include <QObject>
#include <map>
#include <mutex>
#include <string>

#include "kavro/framework/plugin.hpp"

namespace kavro::qt {

// Hears the notification service's signals on the UI thread.
class NotificationSignals final : public QObject {
  Q_OBJECT
 public:
  explicit NotificationSignals(std::function<void(unsigned, const QString&)> on_action,
                               std::function<void(unsigned)> on_closed)
      : on_action_(std::move(on_action)), on_closed_(std::move(on_closed)) {}

 public Q_SLOTS:
  void action_invoked(unsigned id, const QString& action) { on_action_(id, action); }
  void notification_closed(unsigned id, unsigned reason) {
    (void)reason;
    on_closed_(id);
  }

 private:
  std::function<void(unsigned, const QString&)> on_action_;
  std::function<void(unsigned)> on_closed_;
};

class NotificationPlugin final : public framework::Plugin {
 public:
  NotificationPlugin();
  ~NotificationPlugin() override;

  std::string_view name() const override { return "notification"; }
  std::string page_script() const override;
  Result<void> initialize(framework::PluginEnv& env) override;
  bool invoke(std::string_view command, const Json& args, const framework::CallContext& call,
              framework::Responder responder) override;

  // Shows one notification; `on_click` (null: none) is what a click on it sends the pages.
  // Thread-safe.
  Result<void> show(const std::string& title, const std::string& body,
                    const Json& on_click = Json());

 private:
  void activated(unsigned id, const QString& action);
  void forget(unsigned id);

  // The service keeps this many notifications at most; older clicks are forgotten.
  static constexpr std::size_t kMaxClickable = 64;

  std::string app_name_ = "KAVRO";
  framework::AppHandle* app_ = nullptr;
  std::unique_ptr<NotificationSignals> signals_;
  std::mutex mutex_;  // guards clickable_ and listening_
  std::map<unsigned, Json> clickable_;
  bool listening_ = false;
};

}  // namespace kavro::qt
