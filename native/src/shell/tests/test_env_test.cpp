// Built twice: against the overrides of a test build (KAVRO_TEST_HOOKS=1) and of a release build
// (0), which must leave the built-in updater settings alone whatever the environment says.
#include "test_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kavro::shell {
namespace {

// Puts a full set of overrides in the process environment and different built-in values in
// `context`, so that each assertion shows which source won. The variables are removed after every
// test because they would otherwise reach later tests in the same process.
class TestEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KAVRO_TEST_HOOKS", "1", 1);
    ::setenv("KAVRO_TEST_UPDATER_ENDPOINT", "http://127.0.0.1:9/latest.json", 1);
    ::setenv("KAVRO_TEST_UPDATER_PUBKEY", "test-key", 1);
    ::setenv("KAVRO_TEST_UPDATER_TARGET", "/tmp/kavro-test-target", 1);
    // The inner braces around the address make a one-element array, the shape the tests compare
    // with.
    context.config.plugins["updater"] = {{"endpoints", {"https://dl.example/latest.json"}},
                                         {"pubkey", "built-in-key"}};
  }
  void TearDown() override {
    for (const char* name : {"KAVRO_TEST_HOOKS", "KAVRO_TEST_UPDATER_ENDPOINT",
                             "KAVRO_TEST_UPDATER_PUBKEY", "KAVRO_TEST_UPDATER_TARGET"}) {
      ::unsetenv(name);
    }
  }
  framework::AppContext context;
};

#if KAVRO_TEST_HOOKS

// Build and environment both say yes here, so address and key are replaced and a custom installer
// is supplied.
TEST_F(TestEnv, TestBuildTakesTheUpdaterSettingsFromTheEnvironment) {
  EXPECT_TRUE(test_hooks_enabled());
  apply_test_updater_config(context);
  EXPECT_EQ(context.config.plugins["updater"]["endpoints"],
            Json::array({"http://127.0.0.1:9/latest.json"}));
  EXPECT_EQ(context.config.plugins["updater"]["pubkey"], "test-key");
  EXPECT_NE(updater_options().installer, nullptr);
}

// The fixture's "1" is overwritten with "0" while the other variables stay set, so they must have
// no effect by themselves.
TEST_F(TestEnv, TestBuildNeedsTheSwitchInTheEnvironment) {
  ::setenv("KAVRO_TEST_HOOKS", "0", 1);
  EXPECT_FALSE(test_hooks_enabled());
  apply_test_updater_config(context);
  EXPECT_EQ(context.config.plugins["updater"]["pubkey"], "built-in-key");
  EXPECT_EQ(updater_options().installer, nullptr);
}

#else

// Even with every variable set, including the switch, the built-in values remain and no installer
// is supplied.
TEST_F(TestEnv, ReleaseBuildIgnoresTheEnvironment) {
  EXPECT_FALSE(test_hooks_enabled());
  apply_test_updater_config(context);
  EXPECT_EQ(context.config.plugins["updater"]["endpoints"],
            Json::array({"https://dl.example/latest.json"}));
  EXPECT_EQ(context.config.plugins["updater"]["pubkey"], "built-in-key");
  EXPECT_EQ(updater_options().installer, nullptr);
}

#endif

}  // namespace
}  // namespace kavro::shell
