/*
 * Hands the embedded asset set to make_asset_source on each call; nothing is cached here.
 */
#include "embedded_web.hpp"

#include "kavro/assets/asset_source.hpp"
#include "kavro/assets/embedded_web.hpp"

namespace kavro::shell {

std::shared_ptr<const framework::AssetSource> embedded_web_assets() {
  return assets::make_asset_source(assets::embedded_assets());
}

}  // namespace kavro::shell
