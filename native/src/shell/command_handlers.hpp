#pragma once
// Binds the router's commands and the setup hook's notification step to the modules behind them.

#include "router.hpp"

namespace kavro::shell {

CommandHandlers make_command_handlers();

// The setup hook's step 10: registers the program's toast identity.
Result<void> setup_notifications_for(framework::App& app);

}  // namespace kavro::shell
