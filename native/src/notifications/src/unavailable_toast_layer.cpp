// Without Windows there are no toasts: the command shows the desktop's notifications through the
// notification plugin instead, without trying a toast first.
#include "kavro/notifications/notifications.hpp"

namespace kavro::notifications {

namespace {

class UnavailableToastLayer final : public ToastLayer {
 public:
  bool available() const override { return false; }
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
