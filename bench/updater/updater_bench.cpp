// Verifying a 64 MiB package: the pre-hashed form streams the file through BLAKE2b, the legacy form
// reads it whole and signs it directly.
#include <benchmark/benchmark.h>

#include <fstream>

#include "kavro/plugins/testing/harness.hpp"
#include "minisign.hpp"
#include "test_signer.hpp"

namespace {

namespace minisign = kavro::plugins::minisign;

void BM_VerifyPackage(benchmark::State& state) {
  const bool prehashed = state.range(0) != 0;
  kavro::plugins::testing::TempDir dir;
  kavro::plugins::testing::TestSigner signer;
  std::string package(64u << 20, '\0');
  // Keeps bits 24 to 31 of the product as the byte: i = 1 gives 0x9E, i = 2 gives 0x3C. The
  // content is the same on every run.
  for (std::size_t i = 0; i < package.size(); ++i)
    package[i] = static_cast<char>(i * 2654435761u >> 24);
  auto file = dir.path() / "package.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before verify_file reads it.
  std::ofstream(file, std::ios::binary) << package;
  auto key = minisign::parse_public_key(signer.public_key_file());
  // Signing happens once, outside the timed loop, and its prehashed flag selects the form being
  // measured.
  auto signature = minisign::parse_signature(signer.sign(package, prehashed));
  for (auto _ : state) {
    auto verified = minisign::verify_file(*key, *signature, file);
    if (!verified) state.SkipWithError(verified.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(package.size()));
}
// Argument 1 runs the pre-hashed form and 0 the legacy one.
BENCHMARK(BM_VerifyPackage)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"prehashed"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
