/*
 * Turns a request path into a response from a table of Brotli-compressed files embedded in the
 * executable. The path is decoded into a key, AssetTable::resolve looks the key up through a
 * perfect hash with fallbacks, and respond decompresses the entry and picks a content type from
 * its key. The free load function and the source from make_asset_source both take this route, and
 * both answer nullopt for a refused path, a missing entry or a failed decompression alike. Bodies
 * are not cached, so each request decompresses again; release_resident drops the compressed pages,
 * which a later read faults back in.
 */
#include "kavro/assets/asset_source.hpp"

#include <brotli/decode.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <array>
#include <utility>

#include "kavro/assets/perfect_hash.hpp"

namespace kavro::assets {
namespace {

// Returns -1 for a character that is not a hex digit; decode_request_path must test for it before
// combining two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares whole segments, so "/a/.." is caught while "/..." and "/a..b" pass. It must run on the
// decoded path, or an escaped dot or slash would hide a segment.
bool has_parent_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only the first argument, so the second must already be lower case, as the extensions in
// content_type_for are.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != b[i]) return false;
  }
  return true;
}

std::optional<framework::AssetResponse> respond(const AssetEntry& entry) {
  Result<std::string> body = decompress(entry);
  if (!body) return std::nullopt;
  // The type follows the resolved key, not the request: "/" served by "/index.html" becomes
  // text/html.
  return framework::AssetResponse{std::string(content_type_for(entry.key)),
                                  std::move(body).value()};
}

class TableAssetSource final : public framework::AssetSource {
 public:
  explicit TableAssetSource(AssetTable table) : table_(table), compressed_(span_of(table)) {}
  std::optional<framework::AssetResponse> load(std::string_view request_path) const override {
    const AssetEntry* entry = table_.resolve(request_path);
    if (entry == nullptr) return std::nullopt;
    return respond(*entry);
  }
  // A generated table's bytes are one read-only array of the executable; most assets are smaller
  // than a page, so the whole array goes, not only the pages of the assets served.
  void release() const override { release_resident(compressed_); }

 private:
  // From the first entry's bytes to the end of the last one's.
  static std::span<const std::uint8_t> span_of(const AssetTable& table) {
    const std::uint8_t* first = nullptr;
    const std::uint8_t* last = nullptr;
    for (const AssetEntry& e : table.entries()) {
      // An empty span may carry a null pointer, which would otherwise become the lowest address.
      if (e.compressed.empty()) continue;
      const std::uint8_t* end = e.compressed.data() + e.compressed.size();
      // Taking the lowest start and highest end makes the order of entries irrelevant, but the
      // subtraction below needs all streams to lie in one array.
      if (first == nullptr || e.compressed.data() < first) first = e.compressed.data();
      if (last == nullptr || end > last) last = end;
    }
    if (first == nullptr) return {};
    return {first, static_cast<std::size_t>(last - first)};
  }

  AssetTable table_;
  std::span<const std::uint8_t> compressed_;
};

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const noexcept {
  if (slots_.empty()) return nullptr;
  // The hash yields a slot for unknown keys too, so only the full key comparison on the next line
  // tells a hit from a miss.
  const AssetEntry& entry = entries_[slots_[perfect_hash_slot(key, seeds_)]];
  return entry.key == key ? &entry : nullptr;
}

const AssetEntry* AssetTable::resolve(std::string_view request_path) const {
  std::optional<std::string> path = decode_request_path(request_path);
  if (!path) return nullptr;
  if (const AssetEntry* hit = find(*path)) return hit;
  // The length lets ".html" be cut off again: "/guide" is tried as "/guide.html", then as
  // "/guide/index.html".
  const std::size_t length = path->size();
  path->append(".html");
  if (const AssetEntry* hit = find(*path)) return hit;
  path->resize(length);
  path->append("/index.html");
  if (const AssetEntry* hit = find(*path)) return hit;
  // Every route of the single-page application loads the entry page.
  return find("/index.html");
}

std::optional<std::string> decode_request_path(std::string_view request_path) {
  // Cutting before decoding keeps an escaped "%3F" as part of the path.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string path;
  path.reserve(request_path.size() + 1);
  if (request_path.empty() || request_path.front() != '/') path.push_back('/');
  for (std::size_t i = 0; i < request_path.size(); ++i) {
    const char c = request_path[i];
    if (c != '%') {
      path.push_back(c);
      continue;
    }
    // Both digits must exist: in "/%4" the percent sign is at 1 and the size is 3, so 3 >= 3
    // refuses it.
    if (i + 2 >= request_path.size()) return std::nullopt;  // truncated escape
    const int high = hex_value(request_path[i + 1]);
    const int low = hex_value(request_path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // Each escape is decoded once: "%2F" gives 2 * 16 + 15 = 47, a slash, and "%2525" becomes
    // "%25".
    path.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (path.find('\0') != std::string::npos || has_parent_segment(path)) return std::nullopt;
  return path;
}

Result<std::string> decompress(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  // Holds the buffer's capacity going in and the number of bytes written coming out.
  std::size_t decoded = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream longer than the recorded size runs out of room and fails; a shorter one succeeds with
  // a smaller count, so both tests are needed.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
    return make_error("asset " + std::string(entry.key) +
                      " does not decompress to its recorded size");
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> types{{
      {"html", "text/html"},   {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},     {"wasm", "application/wasm"}, {"json", "application/json"},
      {"png", "image/png"},    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},    {"svg", "image/svg+xml"},     {"webp", "image/webp"},
      {"ico", "image/x-icon"}, {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},    {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},     {"txt", "text/plain"},        {"map", "application/json"},
  }};
  // Ignores dots in folder names: in "/v1.2/notes" the dot is at 3 and the name starts at 6, so
  // there is no extension.
  const std::size_t name_start = path.find_last_of('/') + 1;  // npos + 1 == 0
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string_view::npos && dot >= name_start) {
    const std::string_view extension = path.substr(dot + 1);
    for (const auto& [ext, type] : types) {
      if (iequals(extension, ext)) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<framework::AssetResponse> load(const AssetTable& table,
                                             std::string_view request_path) {
  const AssetEntry* entry = table.resolve(request_path);
  if (entry == nullptr) return std::nullopt;
  return respond(*entry);
}

std::shared_ptr<const framework::AssetSource> make_asset_source(const AssetDescriptor& assets) {
  return std::make_shared<TableAssetSource>(assets.table);
}

void release_resident(std::span<const std::uint8_t> bytes) noexcept {
#if defined(__linux__)
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  // Rounds the start up and the end down. With 4096-byte pages, 12000 bytes at address 4097 give
  // 8192 to 12288, one page. A span inside a single page can give an end below the start, which
  // the check before madvise stops from wrapping.
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes.size()) / page * page;
  // Only whole pages of these bytes: a page shared with other data may have been written (by the
  // dynamic linker's relocations), and unmapping that would lose what was written.
  if (bytes.empty() || first >= end) return;
  // Later reads reload the pages from the file only if they are unmodified file-backed data;
  // private anonymous memory would read back as zeros.
  madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
#else
  (void)bytes;
#endif
}

void keep_freed_buffers() {
#if defined(__GLIBC__)
  // Blocks below 16 MiB come from the heap instead of their own mapping, and the heap's top is
  // trimmed only above 32 MiB free, so freed bodies stay available for reuse.
  mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
}

}  // namespace kavro::assets
