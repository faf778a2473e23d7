#pragma once
// The web application built into the executable, as the framework's asset source.

#include <memory>

#include "kavro/framework/context.hpp"

namespace kavro::shell {

std::shared_ptr<const framework::AssetSource> embedded_web_assets();

}  // namespace kavro::shell
