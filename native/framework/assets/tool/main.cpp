// kavro-assetgen --dir <folder> --source <out.cpp> --header <out.hpp> --include <as included>
//                --blob <out.bin> --function <ns::name> --symbol <identifier>
//                [--depfile <out.d>] [--quality <0-11>]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "assetgen.hpp"

// Collects flag/value pairs into one Options object, checks it as a whole, then hands it to
// generate, which does all the real work. Bad usage exits with 2 before generate is called, a
// failed generation exits with 1, and both explain themselves on stderr.
int main(int argc, char** argv) {
  kavro::assetgen::Options options;
  // Stops before a trailing flag with no value, so argv[i + 1] stays in range; a repeated flag
  // keeps its last value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--dir")
      options.dir = value;
    else if (flag == "--source")
      options.out_source = value;
    else if (flag == "--header")
      options.out_header = value;
    else if (flag == "--include")
      options.header_include = value;
    else if (flag == "--blob")
      options.out_blob = value;
    else if (flag == "--depfile")
      options.depfile = value;
    else if (flag == "--function")
      options.function = value;
    else if (flag == "--symbol")
      options.symbol = value;
    else if (flag == "--quality")
      options.quality = std::atoi(value.c_str());
    else {
      std::fprintf(stderr, "kavro-assetgen: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  // argv[0] plus whole pairs makes argc odd, so an even count means a flag lost its value: with
  // `--dir x --source`, argc is 4 and the loop ends before index 3.
  if (argc % 2 == 0 || options.dir.empty() || options.out_source.empty() ||
      options.out_header.empty() || options.out_blob.empty() || options.function.empty() ||
      options.symbol.empty() || options.quality < 0 || options.quality > 11) {
    std::fprintf(stderr, "kavro-assetgen: missing or invalid options\n");
    return 2;
  }
  // Falls back to the bare file name, so `gen/assets.hpp` is included as `assets.hpp`.
  if (options.header_include.empty())
    options.header_include = options.out_header.filename().string();
  const kavro::Result<void> result = kavro::assetgen::generate(options);
  if (!result) {
    std::fprintf(stderr, "kavro-assetgen: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
