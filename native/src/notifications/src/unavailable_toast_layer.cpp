// Without Windows there are no toasts of our own: the command falls back to the notification
// plugin, which shows desktop notifications.
#include "kavro/notifications/notifications.hpp"

namespace kavro::notifications {

namespace {

class UnavailableToastLayer final : public ToastLayer {
 public:
  Result<void> show_simple(const std::string&, const std::string&, const std::string&) override {
    return make_error("toast notifications are not available on this platform");
  }
  Result<void> show_document(const std::string&, const std::string&) override {
    return make_error("toast notifications are not available on this platform");
  }
};

}  // namespace

ToastLayer& default_toast_layer() {
  static UnavailableToastLayer layer;
  return layer;
}

}  // namespace kavro::notifications
