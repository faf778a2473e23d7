// Cost of the permission check that runs before every page call.

#include <benchmark/benchmark.h>

#include "kavro/acl/acl.hpp"

namespace {

using kavro::acl::builtin_acl;

void BM_CheckOwnCommandFromMain(benchmark::State& state) {
  // Fetched before the loop, so whatever the first call costs stays out of the timing of check().
  const auto& acl = builtin_acl();
  for (auto _ : state)
    benchmark::DoNotOptimize(acl.check("register_global_key", "main", true).ok());
}
BENCHMARK(BM_CheckOwnCommandFromMain);

void BM_CheckPluginCommandFromIncomingCall(benchmark::State& state) {
  const auto& acl = builtin_acl();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        acl.check("plugin:window|is_visible", "incoming-call-1734000000000", true).ok());
  }
}
BENCHMARK(BM_CheckPluginCommandFromIncomingCall);

// The value of ok() is only kept alive for the optimizer, not tested, so a time is reported
// whichever way the check goes.
void BM_CheckRefused(benchmark::State& state) {
  const auto& acl = builtin_acl();
  for (auto _ : state)
    benchmark::DoNotOptimize(acl.check("plugin:process|exit", "main", true).ok());
}
BENCHMARK(BM_CheckRefused);

void BM_ScopedFileCall(benchmark::State& state) {
  const auto& acl = builtin_acl();
  const kavro::acl::ScopeVariables vars{
      {"APPDATA", "/home/user/.local/share/com.kavronet.desktop.client"}};
  for (auto _ : state) {
    // Both steps are timed: the scope decision is made anew in each iteration and then asked about
    // one path, while vars is built once outside.
    const auto decision = acl.scope_for("plugin:fs|write_file", "main", true);
    benchmark::DoNotOptimize(decision.permits(
        "/home/user/.local/share/com.kavronet.desktop.client/media/avatars/42.webp", vars));
  }
}
BENCHMARK(BM_ScopedFileCall);

void BM_BuildTables(benchmark::State& state) {
  // Each iteration builds and destroys a whole Acl; command_count() gives DoNotOptimize a result
  // to hold.
  for (auto _ : state)
    benchmark::DoNotOptimize(kavro::acl::Acl(kavro::acl::builtin_tables()).command_count());
}
BENCHMARK(BM_BuildTables);

}  // namespace
