/*
 * Installs real sinks in a temporary folder named after the process and reads the file back right
 * after logging, which covers the pattern, the level filter, forwarding and the immediate flush.
 * Loggers and sinks are shared by the whole process, so each test installs its own setup first.
 */
#include "kavro/log/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kavro::log {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Log, FileRecordsCarryTargetAndTextAndDebugIsDropped) {
  auto dir = std::filesystem::temp_directory_path() / ("kavro-log-" + std::to_string(::getpid()));
  // The log is opened for appending, so a leftover folder would mix old records into the checks.
  std::filesystem::remove_all(dir);
  std::vector<std::string> forwarded;
  set_forward([&](std::string_view level, std::string_view target, std::string_view msg) {
    forwarded.push_back(std::string(level) + "|" + std::string(target) + "|" + std::string(msg));
  });
  auto file =
      install({.to_stdout = false, .log_dir = dir, .file_name = "KAVRO.log", .forward = true});

  logger("kavronet_desktop_lib::native_capture")
      ->info("[native_capture] preview started for monitor:1");
  logger(kLibTarget)->warn("[notify] setup failed: нет");
  // Below the info level, so it reaches neither the file nor the forward function; hence two
  // forwarded records below, not three.
  logger(kLibTarget)->debug("not formatted");

  std::string text = read_all(file);
  EXPECT_NE(text.find("[kavronet_desktop_lib::native_capture][info] [native_capture] preview "
                      "started for monitor:1\n"),
            std::string::npos);
  EXPECT_NE(text.find("[kavronet_desktop_lib][warning] [notify] setup failed: нет"),
            std::string::npos);
  EXPECT_EQ(text.find("not formatted"), std::string::npos);
  ASSERT_EQ(forwarded.size(), 2u);
  // The level arrives under spdlog's own name, "warning".
  EXPECT_EQ(forwarded[1], "warning|kavronet_desktop_lib|[notify] setup failed: нет");
  // The function refers to the local vector, so it must be removed before the vector is gone.
  set_forward(nullptr);
  std::filesystem::remove_all(dir);
}

TEST(Log, AnInfoRecordIsInTheFileAtOnceFromLoggersMadeBeforeAndAfterInstall) {
  auto dir =
      std::filesystem::temp_directory_path() / ("kavro-log-now-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // This logger exists before the new file does, so its record gets there only if install swaps
  // the sinks of existing loggers.
  auto early = logger("kavronet_desktop_lib::early");
  auto file =
      install({.to_stdout = false, .log_dir = dir, .file_name = "KAVRO.log", .forward = false});
  // No flush is called before the read; the record must be written out by the logger's own flush
  // level.
  early->info("made before");
  EXPECT_NE(read_all(file).find("[kavronet_desktop_lib::early][info] made before\n"),
            std::string::npos);
  logger("kavronet_desktop_lib::late")->info("made after");
  EXPECT_NE(read_all(file).find("[kavronet_desktop_lib::late][info] made after\n"),
            std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kavro::log
