// Without Windows there is no application user-model ID to register.
#include <system_error>

#include "kavro/windows_toast_setup/windows_toast_setup.hpp"

namespace kavro::windows_toast_setup {

// Succeeds without looking at its arguments, so callers need no platform check.
Result<void> register_app_user_model(const std::string&, const std::string&,
                                     const std::filesystem::path&, const std::filesystem::path&) {
  return {};
}

Result<void> set_process_app_user_model_id(const std::string&) { return {}; }

std::optional<std::filesystem::path> current_exe_path() {
  std::error_code ec;
  // The link points at the running executable. With an error code given, a failed read, as on a
  // system without /proc, yields nullopt instead of an exception.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace kavro::windows_toast_setup
