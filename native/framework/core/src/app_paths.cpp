#include "kavro/framework/app_paths.hpp"

#include <cstdlib>

namespace kavro::framework {
namespace {

#ifdef _WIN32
// The wide form: the narrow one is in the ANSI code page, which may not hold the user's name.
std::filesystem::path env_path(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return (v && *v) ? std::filesystem::path(v) : std::filesystem::path();
}
#else
std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::filesystem::path(v) : std::filesystem::path();
}
#endif

}  // namespace

AppPaths app_paths_for(const std::string& identifier) {
  AppPaths p;
#ifdef _WIN32
  auto roaming = env_path(L"APPDATA");
  auto local = env_path(L"LOCALAPPDATA");
  if (local.empty()) local = roaming;
  p.config_dir = roaming / identifier;
  p.data_dir = roaming / identifier;
  p.local_data_dir = local / identifier;
  p.log_dir = local / identifier / "logs";
  p.state_dir = local / identifier;  // data and configuration are in the roaming folder
#else
  auto home = env_path("HOME");
  auto config = env_path("XDG_CONFIG_HOME");
  if (config.empty()) config = home / ".config";
  auto data = env_path("XDG_DATA_HOME");
  if (data.empty()) data = home / ".local" / "share";
  auto state = env_path("XDG_STATE_HOME");
  if (state.empty()) state = home / ".local" / "state";
  p.config_dir = config / identifier;
  p.data_dir = data / identifier;
  p.local_data_dir = data / identifier;
  p.log_dir = data / identifier / "logs";
  p.state_dir = state / identifier;
#endif
  return p;
}

}  // namespace kavro::framework
