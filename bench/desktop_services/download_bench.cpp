// Download throughput from a loopback server: our download task against the curl program on
// the same file in the same run.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "http_test_server.hpp"
#include "kavro/downloads/downloads.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kavro::downloads::testing::Answer;
using kavro::downloads::testing::HttpTestServer;

// 256 * 1,048,576 = 268,435,456 bytes.
constexpr std::size_t kFileBytes = 256u << 20;

const std::string& body() {
  static const std::string data = [] {
    std::string s(kFileBytes, '\0');
    // Marks the first byte of each 4096-byte block with the block's index, cut to 8 bits: offset
    // 8192 gives 2, offset 1,048,576 gives 256 and so 0 again. The pattern repeats every 1 MiB.
    for (std::size_t i = 0; i < s.size(); i += 4096) s[i] = static_cast<char>(i >> 12);
    return s;
  }();
  return data;
}

HttpTestServer& server() {
  // Started by the first benchmark that asks for it and kept until the process exits, so both
  // benchmarks download from the same server.
  static HttpTestServer s(
      [](const std::string&) { return Answer{.body = body(), .chunk = 1u << 20}; });
  return s;
}

fs::path target() { return fs::temp_directory_path() / "kavro-bench-download.bin"; }

// Drops everything except the latest emit_raw payload, which BM_DownloadTask reads to learn how
// the download ended. last() returns a copy made under the lock, so a later emit cannot change
// what the caller holds.
class NullApp : public kavro::framework::AppHandle {
 public:
  kavro::Result<void> emit(std::string_view, const kavro::Json&) override { return {}; }
  kavro::Result<void> emit_raw(std::string_view, std::string payload) override {
    std::lock_guard lock(mutex_);
    last_ = std::move(payload);
    return {};
  }
  kavro::Result<void> notify(std::string_view, std::string_view) override { return {}; }
  const kavro::framework::AppIdentity& identity() const override { return id_; }
  const kavro::framework::AppPaths& paths() const override { return paths_; }
  void exit(int) override {}
  std::string last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::string last_;
  kavro::framework::AppIdentity id_{"net.kavro.bench", "KAVRO", "0"};
  kavro::framework::AppPaths paths_;
};

void BM_DownloadTask(benchmark::State& state) {
  (void)body();  // made before timing, not inside the first answer
  const std::string url = server().url("/file.bin");
  NullApp app;
  kavro::downloads::Downloads downloads;
  for (auto _ : state) {
    downloads.save_remote_file(app, url, {target().parent_path(), target().filename()}, "bench");
    // Part of the timed work: the iteration ends only once the downloads are idle, and the next
    // one does not reuse the target path before that.
    downloads.wait_until_idle();
  }
  // Looks once, after the loop, at the last payload received; if it lacks "done", the payload
  // itself becomes the error text.
  if (app.last().find("\"done\"") == std::string::npos) state.SkipWithError(app.last().c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  fs::remove(target());
}
BENCHMARK(BM_DownloadTask)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_CurlProgram(benchmark::State& state) {
  (void)body();
  const std::string url = server().url("/file.bin");
  const std::string out = target().string();
  for (auto _ : state) {
    // -f makes curl exit with an error on an HTTP failure, so an error page is not timed as a
    // download.
    std::vector<std::string> args = {"curl", "-s", "-f", "-o", out, url};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, so args must be complete before this loop and
    // outlive the spawn; growing it later could move the strings.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    // The order matters: pid is valid only after a successful spawn, status only after the wait,
    // and the exit code only for a process that exited normally. The cost of starting the process
    // is included in the time.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  fs::remove(target());
}
// Wall-clock time is required, since curl works in a process of its own and its CPU time is not
// charged to the benchmark thread.
BENCHMARK(BM_CurlProgram)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
