#pragma once
// The web application's files, compiled into the program as a read-only table of Brotli-compressed
// entries. A table is generated at build time by kavro_embed_assets() (see
// cmake/KavroEmbedAssets.cmake); this header is the read side: exact lookup, request resolution,
// decompression and content types. Nothing here allocates at start, and `find` never allocates.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kavro/framework/result.hpp"

namespace kavro::assets {

struct AssetEntry {
  std::string_view key;                      // "/" + path relative to the embedded folder
  std::span<const std::uint8_t> compressed;  // Brotli stream, in the executable's read-only data
  std::size_t size = 0;                      // length once decompressed
};

// HTML page -> the hashes of its inline scripts (the generator leaves this map empty).
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> script_hashes;
};

// A view over generated arrays; copying it copies three spans.
class AssetTable {
 public:
  constexpr AssetTable() = default;
  // `entries` sorted by key; `seeds` and `slots` (slot -> entry index) have one value per entry.
  constexpr AssetTable(std::span<const AssetEntry> entries, std::span<const std::int32_t> seeds,
                       std::span<const std::uint32_t> slots)
      : entries_(entries), seeds_(seeds), slots_(slots) {}

  std::span<const AssetEntry> entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

  // Exact match of the whole key; nullptr when absent.
  const AssetEntry* find(std::string_view key) const noexcept;

  // Answers a request path as the application's origin does: the query and fragment are dropped,
  // the path is percent-decoded, then the first hit of path, path + ".html", path + "/index.html"
  // and "/index.html" wins. nullptr when all four miss or the path is refused (see
  // decode_request_path).
  const AssetEntry* resolve(std::string_view request_path) const;

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::int32_t> seeds_;
  std::span<const std::uint32_t> slots_;
};

// What start-up hands to the configuration: the table, the hash of every JavaScript file in
// content-security-policy source form ("'sha256-<base64>'", all of kind script), and the per-page
// hash map.
struct AssetDescriptor {
  AssetTable table;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
};

// The request path as a table key: query and fragment removed, percent escapes decoded, a leading
// "/" ensured. nullopt for a malformed escape or when the decoded path has a NUL byte or a ".."
// segment.
std::optional<std::string> decode_request_path(std::string_view request_path);

// The entry's original bytes, decompressed anew on every call.
Result<std::string> decompress(const AssetEntry& entry);

// Unmaps the resident pages wholly inside `bytes`, read-only data of the executable: the next read
// faults them in again from the file (its page cache). A request reads an asset's compressed
// bytes once, so between requests they need not count in the program's memory. Nothing is done
// where this is not Linux.
void release_resident(std::span<const std::uint8_t> bytes) noexcept;

// The MIME type for a path by its extension (case-insensitive); "application/octet-stream" when
// the extension is unknown or missing.
std::string_view content_type_for(std::string_view path);

}  // namespace kavro::assets
