#include "command_handlers.hpp"

namespace kavro::shell {

CommandHandlers make_command_handlers() {
  CommandHandlers h;
  return h;
}

Result<void> setup_notifications_for(framework::App& app) {
  (void)app;
  return {};
}

}  // namespace kavro::shell
