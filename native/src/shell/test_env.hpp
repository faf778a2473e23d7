#pragma once
// Test runs may replace the updater's endpoint, public key and install target through the
// environment. Only a build made with the CMake option KAVRO_TEST_HOOKS has that code, and only
// with KAVRO_TEST_HOOKS=1 set; any other build uses the built-in values whatever is set.

#include "kavro/framework/context.hpp"
#include "kavro/plugins/updater.hpp"

namespace kavro::shell {

// True when this build has the test hooks and the environment turns them on.
bool test_hooks_enabled();

// The updater's options: a file-replacing installer at KAVRO_TEST_UPDATER_TARGET when enabled.
plugins::UpdaterOptions updater_options();

// Points the updater at KAVRO_TEST_UPDATER_ENDPOINT with KAVRO_TEST_UPDATER_PUBKEY when enabled.
void apply_test_updater_config(framework::AppContext& context);

}  // namespace kavro::shell
