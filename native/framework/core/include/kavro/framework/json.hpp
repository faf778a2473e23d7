#pragma once
#include <nlohmann/json.hpp>

namespace kavro {
using Json = nlohmann::json;
// Payloads whose key order is part of the contract with the page.
using OrderedJson = nlohmann::ordered_json;
}  // namespace kavro
