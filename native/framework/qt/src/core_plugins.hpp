#pragma once
// The framework's own command groups: event, window, webview, app and path.

#include <memory>
#include <vector>

#include "kavro/framework/plugin.hpp"

namespace kavro::qt {

class QtApp;

std::vector<std::unique_ptr<framework::Plugin>> make_core_plugins(QtApp& app);

}  // namespace kavro::qt
