/*
 * Converts paths to and from UTF-8 through char8_t strings, bypassing the platform's narrow
 * encoding.
 */
#include "kavro/framework/utf8_path.hpp"

namespace kavro::framework {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  // Copied unit by unit, since a std::u8string does not convert to std::string.
  return std::string(text.begin(), text.end());
}

}  // namespace kavro::framework
