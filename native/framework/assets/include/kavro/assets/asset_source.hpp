#pragma once
// The framework's asset protocol answered from an asset table. Kept apart from assets.hpp so that
// generated tables compile without the framework's headers.

#include <memory>
#include <optional>
#include <string_view>

#include "kavro/assets/assets.hpp"
#include "kavro/framework/context.hpp"

namespace kavro::assets {

// Resolve + decompress + content type of the resolved key. nullopt: not found.
std::optional<framework::AssetResponse> load(const AssetTable& table,
                                             std::string_view request_path);

// The framework's asset protocol over a table (which must outlive it; generated tables are static).
std::shared_ptr<const framework::AssetSource> make_asset_source(const AssetDescriptor& assets);

}  // namespace kavro::assets
