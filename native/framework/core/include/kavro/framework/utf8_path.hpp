#pragma once
// Text (UTF-8: the page's, JSON's, Qt's) as a path, and back, the same on every platform. A narrow
// std::string given to std::filesystem::path is read in the ANSI code page on Windows, so every
// name outside ASCII would come out garbled; paths from and to text go through these two.

#include <filesystem>
#include <string>
#include <string_view>

namespace kavro::framework {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace kavro::framework
