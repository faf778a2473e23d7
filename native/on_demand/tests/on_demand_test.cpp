/*
 * Runs the loader against real shared objects: a small test module, the system's math library and
 * names that do not exist. The fixture collects what the failure reporter receives, so the tests
 * can compare the reported lines with the errors returned to the caller. The test module has to
 * lie in one of the folders from module_folders().
 */
#include "kavro/on_demand/on_demand.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavro::on_demand {
namespace {

class OnDemandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_failure_reporter([this](const std::string& line) { reported.push_back(line); });
  }
  // The reporter is process-wide and captures this fixture, so it is removed before the fixture is
  // destroyed.
  void TearDown() override { set_failure_reporter({}); }
  std::vector<std::string> reported;
};

TEST_F(OnDemandTest, OpensAModuleBesideTheExecutableAndCallsItsEntry) {
  const Opened opened = open_module("on_demand_test_module.so", "on_demand_test_entry");
  ASSERT_NE(opened.symbol, nullptr) << opened.error;
  // dlsym gives an untyped address; the cast must match the entry's real signature, int with no
  // arguments.
  EXPECT_EQ(reinterpret_cast<int (*)()>(opened.symbol)(), 42);
  EXPECT_TRUE(reported.empty());
}

TEST_F(OnDemandTest, AMissingModuleOrEntryIsAReasonNotACrash) {
  const auto folders = module_folders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1], folders[0].parent_path() / "lib" / "kavro");

  const Opened missing = open_module("no_such_module.so", "on_demand_test_entry");
  EXPECT_EQ(missing.symbol, nullptr);
  EXPECT_NE(missing.error.find("no_such_module.so not found"), std::string::npos) << missing.error;
  EXPECT_NE(missing.error.find(folders[0].string()), std::string::npos) << missing.error;

  const Opened no_entry = open_module("on_demand_test_module.so", "no_such_entry");
  EXPECT_EQ(no_entry.symbol, nullptr);
  EXPECT_NE(no_entry.error.find("no entry no_such_entry"), std::string::npos) << no_entry.error;

  // One report for each failed open, in call order, with the caller's text.
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0], missing.error);
  EXPECT_EQ(reported[1], no_entry.error);
}

TEST_F(OnDemandTest, ASystemLibraryGivesAllItsSymbolsOrNone) {
  std::vector<void*> addresses;
  EXPECT_EQ(open_library("libm.so.6", {"cos", "sin"}, addresses), "");
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(reinterpret_cast<double (*)(double)>(addresses[0])(0.0), 1.0);

  // The vector still holds two good addresses from the call before, and cos is found again before
  // the second name fails; both slots must end up null.
  const std::string lacking = open_library("libm.so.6", {"cos", "no_such_function"}, addresses);
  EXPECT_EQ(lacking, "library libm.so.6 has no no_such_function");
  EXPECT_EQ(addresses, std::vector<void*>(2, nullptr));

  const std::string absent = open_library("libkavro-absent.so.9", {"cos"}, addresses);
  EXPECT_NE(absent.find("library libkavro-absent.so.9 could not be opened"), std::string::npos);
  // The two failures above were reported; the successful first call added nothing.
  EXPECT_EQ(reported.size(), 2u);
}

}  // namespace
}  // namespace kavro::on_demand
