// The client opened on demand: from the module beside the program, or, when the module cannot be
// opened, the refusal of a build without a client, with the reason reported in English.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kavro/media_room_client/module.hpp"
#include "kavro/native_capture/commands.hpp"

namespace kavro::media_room {
namespace {

namespace nc = kavro::native_capture;

class MediaRoomModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    on_demand::set_failure_reporter([this](const std::string& line) { reported.push_back(line); });
  }
  void TearDown() override { on_demand::set_failure_reporter({}); }
  std::vector<std::string> reported;
};

TEST_F(MediaRoomModuleTest, WithoutItsModuleAShareIsRefusedAsInABuildWithoutAClient) {
  const auto empty = std::filesystem::temp_directory_path() / "kavro-no-media-room-module";
  std::filesystem::create_directories(empty);
  auto client = make_on_demand_room_client({empty});
  EXPECT_TRUE(reported.empty()) << "nothing is opened before the first use";

  EXPECT_EQ(client->unavailable(), std::string(nc::kRoomClientUnavailable));
  auto connected = client->connect("ws://127.0.0.1:9", "token");
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), nc::kRoomClientUnavailable);
  EXPECT_EQ(client->create_video_source(64, 64, true), nullptr);
  ASSERT_EQ(reported.size(), 1u) << "the module is tried once";
  EXPECT_NE(reported[0].find(std::string(kModuleFile) + " not found"), std::string::npos)
      << reported[0];
  std::filesystem::remove(empty);
}

TEST_F(MediaRoomModuleTest, TheModuleBesideTheProgramGivesTheRealClient) {
  auto client = make_on_demand_room_client({KAVRO_MODULE_DIR});
  EXPECT_EQ(client->unavailable(), std::nullopt);
  EXPECT_NE(client->create_video_source(64, 64, true), nullptr);
  EXPECT_TRUE(reported.empty()) << reported[0];
}

}  // namespace
}  // namespace kavro::media_room
