#include "kavro/downloads/save_target.hpp"

#include "kavro/framework/command_args.hpp"
#include "kavro/framework/utf8_path.hpp"

namespace kavro::downloads {

namespace fs = std::filesystem;

Result<fs::path> check_save_target(const std::string& path, bool chosen,
                                   const fs::path& downloads_folder) {
  auto refused = [&] { return make_error("path not allowed: " + framework::excerpt(path)); };
  if (path.empty() || path.find('\0') != std::string::npos) return refused();
  const fs::path target = framework::path_from_utf8(path);
  if (!target.is_absolute() || !target.has_filename()) return refused();
  for (const auto& part : target) {
    if (part == "..") return refused();
  }
  if (chosen) return target;
  if (downloads_folder.empty()) return refused();
  const fs::path inside =
      target.lexically_normal().lexically_relative(downloads_folder.lexically_normal());
  if (inside.empty() || *inside.begin() == ".." || inside == ".") return refused();
  return target;
}

}  // namespace kavro::downloads
