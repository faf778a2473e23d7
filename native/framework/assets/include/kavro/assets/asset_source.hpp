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

// The framework's asset protocol over a generated table (static, in the executable's read-only
// data): release() gives the compressed bytes that requests read back (release_resident).
std::shared_ptr<const framework::AssetSource> make_asset_source(const AssetDescriptor& assets);

// A request decompresses into a fresh buffer of up to a few MB, beside the decoder's window. With
// glibc's defaults such blocks go back to the kernel when freed, and every request of a large
// asset pays its page faults again (about 1,600 for a 2.4 MB one). Called once at start, before
// other threads exist: blocks up to 16 MiB come from the heap, and up to 32 MiB of freed heap stays
// mapped for the next request. Does nothing with other C libraries.
void keep_freed_buffers();

}  // namespace kavro::assets
