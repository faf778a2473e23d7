#pragma once
// Small helpers the Qt plugins share while answering a page call.

#include <string>
#include <string_view>

#include "kavro/framework/responder.hpp"
#include "kavro/framework/result.hpp"

namespace kavro::qt {

// Answers an argument error and tells the caller to stop.
template <class T>
bool failed(const Result<T>& r, const framework::Responder& responder) {
  if (r.ok()) return false;
  responder.reject(r.error());
  return true;
}

// The name the page calls a plugin command by: "plugin:<plugin>|<command>".
inline std::string qualified(std::string_view plugin, std::string_view command) {
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

}  // namespace kavro::qt
