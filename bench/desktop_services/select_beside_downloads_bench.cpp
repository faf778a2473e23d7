// The page's database while downloads stall: one-row selects through the SQL plugin on a runtime
// of two workers (as on a 2-core machine), with 0 and with 2 downloads from a server that accepts
// and never answers.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "http_test_server.hpp"
#include "kavro/downloads/downloads.hpp"
#include "kavro/plugins/sql.hpp"
#include "kavro/plugins/testing/harness.hpp"

namespace {

using kavro::Json;
using kavro::downloads::testing::Answer;
using kavro::downloads::testing::HttpTestServer;
using kavro::plugins::testing::Harness;

constexpr const char* kDb = "sqlite:app.db";

void must(Harness& h, const std::string& query) {
  auto a = h.call("execute", {{"db", kDb}, {"query", query}, {"values", Json::array()}});
  if (!a.ok) throw std::runtime_error(a.error());
}

void BM_SelectBesideStalledDownloads(benchmark::State& state) {
  const int stalled = static_cast<int>(state.range(0));
  Harness h{kavro::plugins::make_sql_plugin()};
  if (!h.initialize(Json{{"preload", {kDb}}})) throw std::runtime_error("initialize");
  must(h,
       "CREATE TABLE m (id INTEGER PRIMARY KEY, body TEXT); WITH RECURSIVE n(i) AS (SELECT 1 "
       "UNION ALL SELECT i + 1 FROM n WHERE i < 1000) INSERT INTO m SELECT i, 'сообщение ' || i "
       "FROM n");
  auto downloads = std::make_unique<kavro::downloads::Downloads>();
  auto server = std::make_unique<HttpTestServer>([](const std::string&) {
    Answer silent;
    silent.silent = true;
    return silent;
  });
  for (int i = 0; i < stalled; ++i) {
    // Started the way the router starts the command: a task on the runtime.
    h.runtime.spawn([&, i] {
      downloads->save_remote_file(h.app, server->url("/stall"), {h.root(), std::to_string(i)},
                                  std::to_string(i));
    });
  }
  if (!server->wait_held(stalled)) state.SkipWithError("the downloads did not connect");

  const Json args = {{"db", kDb}, {"query", "SELECT * FROM m WHERE id = ?"}, {"values", {500}}};
  for (auto _ : state) {
    auto future = h.start("select", args);
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      state.SkipWithError("a select did not answer within 10 s");
      break;
    }
    benchmark::DoNotOptimize(future.get());
  }
  server.reset();  // the stalled transfers end, then the downloads
  downloads.reset();
}
BENCHMARK(BM_SelectBesideStalledDownloads)
    ->ArgName("stalled_downloads")
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
