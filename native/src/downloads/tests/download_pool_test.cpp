// Downloads and the page's database share one application: a stalled transfer must not keep the
// database's statements from running.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "http_test_server.hpp"
#include "kavro/downloads/downloads.hpp"
#include "kavro/plugins/sql.hpp"
#include "kavro/plugins/testing/harness.hpp"

namespace kavro::downloads {
namespace {

using namespace std::chrono_literals;
using plugins::testing::Harness;
using testing::Answer;
using testing::HttpTestServer;

TEST(DownloadsBesideTheDatabase, StalledDownloadsLeaveTheWorkersToTheDatabase) {
  Harness h{plugins::make_sql_plugin()};  // its runtime has two workers, like a 2-core machine
  ASSERT_TRUE(h.initialize(Json{{"preload", {"sqlite:app.db"}}}));
  ASSERT_TRUE(h.call("execute", {{"db", "sqlite:app.db"},
                                 {"query", "CREATE TABLE t (x); INSERT INTO t VALUES (7)"},
                                 {"values", Json::array()}})
                  .ok);
  Downloads downloads;
  // Accepts, reads the request and never answers.
  HttpTestServer server([](const std::string&) {
    Answer silent;
    silent.silent = true;
    return silent;
  });
  for (const char* id : {"a", "b"}) {
    // As the router starts the command: a task on the runtime.
    h.runtime.spawn([&, id] {
      downloads.save_remote_file(h.app, server.url("/stall"), SaveTarget{h.root(), id}, id);
    });
  }
  ASSERT_TRUE(server.wait_held(2));

  std::vector<std::future<plugins::testing::Answer>> selects;
  for (int i = 0; i < 100; ++i) {
    selects.push_back(h.start(
        "select",
        {{"db", "sqlite:app.db"}, {"query", "SELECT x FROM t WHERE x = ?"}, {"values", {7}}}));
  }
  for (auto& s : selects) {
    // A guard against hanging for ever, not a measure of speed.
    ASSERT_EQ(s.wait_for(30s), std::future_status::ready) << "the workers are held by downloads";
    auto a = s.get();
    EXPECT_EQ(a.json_text, R"([{"x":7}])") << a.error();
  }
  EXPECT_TRUE(downloads.is_filed("a"));
  EXPECT_TRUE(downloads.is_filed("b"));
}

}  // namespace
}  // namespace kavro::downloads
