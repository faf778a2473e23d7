#pragma once
// Source ids and the source list over the desktop: the forms the page sends ("window:0x<hex>",
// "monitor:<n>") and the older ones still accepted ("window:<n>", "0x<hex>", "<n>").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/framework/json.hpp"
#include "kavro/native_capture/capture_target.hpp"
#include "kavro/native_capture/desktop_sources.hpp"

namespace kavro::native_capture {

// The target an id names, or the id's error text.
Result<CaptureTarget> parse_source_id(DesktopSources& desktop, std::string_view id);

// All monitors ("monitor:1", ...), then all capturable windows ("window:0x<lower hex>").
Result<std::vector<CapturableSource>> list_capturable_windows(DesktopSources& desktop);

// The JSON array the command answers, keys in the fixed order.
OrderedJson capturable_sources_json(const std::vector<CapturableSource>& sources);

// The owning process of a window target; nothing for a monitor or when the system has none.
std::optional<std::uint32_t> window_process_id(DesktopSources& desktop,
                                               const CaptureTarget& target);

}  // namespace kavro::native_capture
