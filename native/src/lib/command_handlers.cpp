/*
 * Fills the shell's command table with lambdas that forward to the global_keys functions; the
 * notification set-up ignores the app and returns an empty result.
 */
#include "command_handlers.hpp"

#include "kavro/global_keys/global_keys.hpp"

namespace kavro::shell {

CommandHandlers make_command_handlers() {
  CommandHandlers h;
  h.register_global_key = [](framework::App& app, std::uint32_t id, const std::string& shortcut) {
    return global_keys::register_global_key(app, id, shortcut);
  };
  h.unregister_all_global_keys = [] { global_keys::unregister_all_global_keys(); };
  return h;
}

Result<void> setup_notifications_for(framework::App& app) {
  (void)app;
  return {};
}

}  // namespace kavro::shell
