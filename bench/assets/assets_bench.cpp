// Per-request cost of the asset protocol: lookup, resolution and decompression, on a table shaped
// like the real build output (see fixture_writer.cpp).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "bench_assets.hpp"
#include "kavro/assets/asset_source.hpp"

namespace {

using kavro::assets::AssetEntry;

const kavro::assets::AssetTable& table() { return kavro::assets::bench::bench_assets().table; }

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Page faults per iteration: what a request pays when the allocator hands its buffers back to the
// kernel after each one.
struct FaultCounter {
  benchmark::State& state;
  long start = minor_faults();
  ~FaultCounter() {
    state.counters["faults"] = benchmark::Counter(static_cast<double>(minor_faults() - start),
                                                  benchmark::Counter::kAvgIterations);
  }
};

const AssetEntry& largest() {
  const AssetEntry* best = &table().entries().front();
  for (const AssetEntry& entry : table().entries()) {
    if (entry.size > best->size) best = &entry;
  }
  return *best;
}

void BM_FindLargest(benchmark::State& state) {
  const std::string key(largest().key);
  for (auto _ : state) benchmark::DoNotOptimize(table().find(key));
}
BENCHMARK(BM_FindLargest);

// A route of the page: four lookups, the last one hits the entry page.
void BM_ResolveRoute(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(table().resolve("/incoming-call?name=%D0%98%D0%B2%D0%B0%D0%BD&id=42"));
}
BENCHMARK(BM_ResolveRoute);

// Decompression alone, into a fresh buffer as every request gets.
void BM_DecompressLargest(benchmark::State& state) {
  const AssetEntry& entry = largest();
  FaultCounter faults{state};
  for (auto _ : state) {
    auto body = kavro::assets::decompress(entry);
    benchmark::DoNotOptimize(body.value().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry.size));
}
BENCHMARK(BM_DecompressLargest)->Unit(benchmark::kMillisecond);

void load(benchmark::State& state, const std::string& request) {
  std::size_t bytes = 0;
  FaultCounter faults{state};
  for (auto _ : state) {
    auto response = kavro::assets::load(table(), request);
    if (!response) {
      state.SkipWithError("not found");
      return;
    }
    bytes += response->body.size();
    benchmark::DoNotOptimize(response->body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_LoadLargest(benchmark::State& state) { load(state, std::string(largest().key)); }
BENCHMARK(BM_LoadLargest)->Unit(benchmark::kMillisecond);

void BM_LoadMainScript(benchmark::State& state) { load(state, "/assets/index-Bq3xYw1Z.js"); }
BENCHMARK(BM_LoadMainScript)->Unit(benchmark::kMillisecond);

void BM_LoadEntryPage(benchmark::State& state) { load(state, "/"); }
BENCHMARK(BM_LoadEntryPage);

// The same with the allocator settings the program starts with. They cannot be undone, so these
// run after the ones above (registration order).
void BM_DecompressLargestKept(benchmark::State& state) {
  kavro::assets::keep_freed_buffers();
  BM_DecompressLargest(state);
}
BENCHMARK(BM_DecompressLargestKept)->Unit(benchmark::kMillisecond);

void BM_LoadLargestKept(benchmark::State& state) {
  kavro::assets::keep_freed_buffers();
  load(state, std::string(largest().key));
}
BENCHMARK(BM_LoadLargestKept)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
