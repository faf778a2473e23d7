#pragma once
// kavro-assetgen: turns a folder into a generated asset table (see assets.hpp for the read side).
// Outputs, all written on every run:
//   - a blob with the Brotli streams of every file back to back;
//   - a C++ source with the entry table, the perfect-hash arrays, the script hash list and the
//     accessor function; the blob is pulled in with the assembler's .incbin, so several MB of data
//     cost the compiler nothing;
//   - a header declaring the accessor;
//   - optionally a depfile naming every file and folder read, so that the build re-runs the
//     generator when a file changes, appears or disappears.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/framework/result.hpp"

namespace kavro::assetgen {

struct SourceFile {
  std::string key;  // "/" + path relative to the folder, '/'-separated, UTF-8
  std::filesystem::path path;
};

struct FolderListing {
  std::vector<SourceFile> files;               // sorted by key (byte order)
  std::vector<std::filesystem::path> folders;  // the folder itself and every sub-folder
};

// Every regular file under `dir`. Fails when `dir` is not a folder.
Result<FolderListing> list_folder(const std::filesystem::path& dir);

struct PerfectHashLayout {
  std::vector<std::int32_t> seeds;   // one per slot, see perfect_hash.hpp
  std::vector<std::uint32_t> slots;  // slot -> index into the key list
};

// Places `keys` (distinct) so that perfect_hash_slot finds each one. nullopt only if no seed works.
std::optional<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys);

// "'sha256-" + standard base64 of SHA-256(bytes) + "'".
std::string script_hash(std::string_view bytes);

Result<std::string> brotli_compress(std::string_view bytes, int quality);

// A C++ string literal for arbitrary bytes (octal escapes outside printable ASCII).
std::string cpp_string_literal(std::string_view bytes);

struct Options {
  std::filesystem::path dir;
  std::filesystem::path out_source;
  std::filesystem::path out_header;
  std::filesystem::path out_blob;
  std::filesystem::path depfile;  // empty: none
  std::string header_include;     // how the source includes the header
  std::string function;           // qualified accessor name, e.g. "kavro::assets::embedded_assets"
  std::string symbol;             // assembler symbol of the blob (an identifier)
  int quality = 9;
};

Result<void> generate(const Options& options);

}  // namespace kavro::assetgen
