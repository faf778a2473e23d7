/*
 * Takes the updater's overrides from environment variables, and each function asks
 * test_hooks_enabled() before it reads one. run() collects the options while it registers the
 * plugins, then applies the configuration to the finished context before the application is built
 * from it.
 */
#include "test_env.hpp"

#include <cstdlib>
#include <string>

#ifndef KAVRO_TEST_HOOKS
#error "KAVRO_TEST_HOOKS must be defined to 0 or 1 by the build"
#endif

namespace kavro::shell {

#if KAVRO_TEST_HOOKS

namespace {

// getenv returns null for an unset name, from which a std::string must not be built. Unset and
// empty look the same to the callers, which keep the built-in value for both.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

bool test_hooks_enabled() { return env_or_empty("KAVRO_TEST_HOOKS") == "1"; }

plugins::UpdaterOptions updater_options() {
  plugins::UpdaterOptions options;
  if (!test_hooks_enabled()) return options;
  if (auto target = env_or_empty("KAVRO_TEST_UPDATER_TARGET"); !target.empty()) {
    options.installer = plugins::make_file_replacing_installer(target);
  }
  return options;
}

void apply_test_updater_config(framework::AppContext& context) {
  if (!test_hooks_enabled()) return;
  Json& updater = context.config.plugins["updater"];
  if (auto endpoint = env_or_empty("KAVRO_TEST_UPDATER_ENDPOINT"); !endpoint.empty()) {
    // Replaces the whole list, so no built-in endpoint remains as a fallback.
    updater["endpoints"] = Json::array({endpoint});
  }
  if (auto key = env_or_empty("KAVRO_TEST_UPDATER_PUBKEY"); !key.empty()) updater["pubkey"] = key;
}

#else

bool test_hooks_enabled() { return false; }
plugins::UpdaterOptions updater_options() { return {}; }
void apply_test_updater_config(framework::AppContext&) {}

#endif

}  // namespace kavro::shell
