#pragma once
// OS notifications for the page (and the toast fallback of the native side). On Linux they go to
// the desktop's notification service over D-Bus.

#include <string>

#include "kavro/framework/plugin.hpp"

namespace kavro::qt {

class NotificationPlugin final : public framework::Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  std::string page_script() const override;
  bool invoke(std::string_view command, const Json& args, const framework::CallContext& call,
              framework::Responder responder) override;

  // Shows one notification; thread-safe.
  Result<void> show(const std::string& title, const std::string& body);

 private:
  std::string app_name_ = "KAVRO";
};

}  // namespace kavro::qt
