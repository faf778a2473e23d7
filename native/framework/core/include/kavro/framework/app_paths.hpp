#pragma once
#include <string>

#include "kavro/framework/app_handle.hpp"

namespace kavro::framework {

// The per-user folders of the application `identifier`, from the environment of this process:
// on Windows %APPDATA% (configuration and data) and %LOCALAPPDATA% (local data, logs and state),
// elsewhere the XDG folders ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_STATE_HOME, defaulting under
// $HOME).
AppPaths app_paths_for(const std::string& identifier);

}  // namespace kavro::framework
