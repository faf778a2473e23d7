/*
 * Rewrites a Windows path as plain text, without asking the file system whether it exists.
 */
#include <algorithm>

#include "kavro/windows_toast_setup/windows_toast_setup.hpp"

namespace kavro::windows_toast_setup {

std::string normalize_windows_path(std::string_view text) {
  constexpr std::string_view kVerbatimUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kVerbatim = "\\\\?\\";
  std::string out;
  // Must be tested before the shorter prefix, which matches too and would leave
  // "UNC\server\share", no longer a network path.
  if (text.substr(0, kVerbatimUnc.size()) == kVerbatimUnc) {
    out = "\\\\" + std::string(text.substr(kVerbatimUnc.size()));
  } else if (text.substr(0, kVerbatim.size()) == kVerbatim) {
    out = std::string(text.substr(kVerbatim.size()));
  } else {
    out = std::string(text);
  }
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace kavro::windows_toast_setup
