#include "assetgen.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

#include "kavro/assets/perfect_hash.hpp"

namespace kavro::assetgen {
namespace fs = std::filesystem;
using assets::perfect_hash;
namespace {

std::string utf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot read " + utf8(path));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return make_error("cannot read " + utf8(path));
  return std::move(bytes).str();
}

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return make_error("cannot write " + utf8(path));
  return {};
}

// Make syntax, as the build tools between us and ninja read it: only spaces survive escaping.
std::string depfile_path(const fs::path& path) {
  std::string out;
  for (const char c : utf8(path)) {
    if (c == ' ') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// CMake's depfile rewrite turns '\\' into '/' and drops the escapes of '$' and '#', so such a
// name would reach ninja as a different or split path (and keep the table dirty forever). Those
// files are left out; their folder is still named, so adding or removing one is noticed.
bool depfile_safe(const fs::path& path) {
  for (const char c : utf8(path)) {
    if (c == '\\' || c == '$' || c == '#' || c == '"' || static_cast<unsigned char>(c) < 0x20)
      return false;
  }
  return true;
}

// The blob's path inside an assembler string.
std::string asm_string(const fs::path& path) {
  std::string out;
  for (const char c : utf8(path)) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

struct Compressed {
  std::string bytes;
  std::size_t size = 0;
  std::string error;
};

// Brotli at a useful level is slow; spread the files over the cores.
std::vector<Compressed> compress_all(const std::vector<SourceFile>& files, int quality,
                                     std::vector<std::string>& script_hashes,
                                     std::vector<std::string>& script_keys) {
  std::vector<Compressed> out(files.size());
  std::vector<std::string> hashes(files.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      Result<std::string> bytes = read_file(files[i].path);
      if (!bytes) {
        out[i].error = bytes.error();
        continue;
      }
      out[i].size = bytes->size();
      if (files[i].key.ends_with(".js")) hashes[i] = script_hash(*bytes);
      Result<std::string> packed = brotli_compress(*bytes, quality);
      if (!packed) {
        out[i].error = files[i].key + ": " + packed.error();
        continue;
      }
      out[i].bytes = std::move(packed).value();
    }
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t count = std::min<std::size_t>({cores, files.size(), 8});
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < count; ++t) threads.emplace_back(worker);
  worker();
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!hashes[i].empty()) {
      script_hashes.push_back(std::move(hashes[i]));
      script_keys.push_back(files[i].key);
    }
  }
  return out;
}

std::pair<std::string, std::string> split_function_name(const std::string& qualified) {
  const std::size_t colons = qualified.rfind("::");
  if (colons == std::string::npos) return {"", qualified};
  return {qualified.substr(0, colons), qualified.substr(colons + 2)};
}

}  // namespace

Result<FolderListing> list_folder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return make_error(utf8(dir) +
                      " does not exist or is not a folder: build the web application first");
  }
  FolderListing listing;
  listing.folders.push_back(dir);
  fs::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) {
      listing.folders.push_back(it->path());
    } else if (it->is_regular_file(ec)) {
      listing.files.push_back({"/" + utf8(it->path().lexically_relative(dir)), it->path()});
    }
  }
  if (ec) return make_error("cannot list " + utf8(dir) + ": " + ec.message());
  std::sort(listing.files.begin(), listing.files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  std::sort(listing.folders.begin(), listing.folders.end());
  return listing;
}

std::optional<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys) {
  const std::size_t n = keys.size();
  PerfectHashLayout layout;
  layout.seeds.assign(n, 0);
  layout.slots.assign(n, 0);
  if (n == 0) return layout;

  std::vector<std::vector<std::uint32_t>> buckets(n);
  for (std::uint32_t i = 0; i < n; ++i) buckets[perfect_hash(keys[i], 0) % n].push_back(i);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Largest buckets first, while most slots are free; ties by index keep the output stable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  std::vector<bool> taken(n, false);
  std::size_t pos = 0;
  for (; pos < n && buckets[order[pos]].size() > 1; ++pos) {
    const auto& bucket = buckets[order[pos]];
    std::vector<std::size_t> placed;
    bool done = false;
    for (std::int32_t seed = 1; seed < (1 << 24) && !done; ++seed) {
      placed.clear();
      done = true;
      for (const std::uint32_t key : bucket) {
        const std::size_t slot = perfect_hash(keys[key], static_cast<std::uint64_t>(seed)) % n;
        if (taken[slot] || std::find(placed.begin(), placed.end(), slot) != placed.end()) {
          done = false;
          break;
        }
        placed.push_back(slot);
      }
      if (done) {
        layout.seeds[order[pos]] = seed;
        for (std::size_t k = 0; k < bucket.size(); ++k) {
          taken[placed[k]] = true;
          layout.slots[placed[k]] = bucket[k];
        }
      }
    }
    if (!done) return std::nullopt;
  }
  // Buckets of one key go straight into the free slots.
  std::size_t free_slot = 0;
  for (; pos < n && buckets[order[pos]].size() == 1; ++pos) {
    while (taken[free_slot]) ++free_slot;
    taken[free_slot] = true;
    layout.seeds[order[pos]] = -static_cast<std::int32_t>(free_slot) - 1;
    layout.slots[free_slot] = buckets[order[pos]][0];
  }
  return layout;
}

std::string script_hash(std::string_view bytes) {
  if (sodium_init() < 0) std::abort();  // only fails without a usable random source
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

Result<std::string> brotli_compress(std::string_view bytes, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) return make_error("too large to compress");
  std::size_t size = out.size();
  // The encoder's set-up cost follows the window, not the input: a window no larger than the file
  // makes the many small modules cheap (at quality 9, ~90 ms each with the default window).
  int window = BROTLI_MIN_WINDOW_BITS;
  while (window < BROTLI_DEFAULT_WINDOW && (std::size_t{1} << window) - 16 < bytes.size()) ++window;
  if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return make_error("compression failed");
  }
  out.resize(size);
  return out;
}

std::string cpp_string_literal(std::string_view bytes) {
  static constexpr char octal[] = "01234567";
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      out.push_back(c);
    } else {
      // Always three digits, so a following digit is never taken into the escape.
      out += {'\\', octal[byte >> 6], octal[(byte >> 3) & 7], octal[byte & 7]};
    }
  }
  out.push_back('"');
  return out;
}

Result<void> generate(const Options& options) {
  if (sodium_init() < 0) return make_error("libsodium failed to initialise");
  Result<FolderListing> listing = list_folder(options.dir);
  if (!listing) return Error{listing.error()};
  const std::vector<SourceFile>& files = listing->files;

  std::vector<std::string> hashes;
  std::vector<std::string> script_keys;
  std::vector<Compressed> packed = compress_all(files, options.quality, hashes, script_keys);
  std::string blob;
  std::vector<std::size_t> offsets;
  for (const Compressed& entry : packed) {
    if (!entry.error.empty()) return make_error(entry.error);
    offsets.push_back(blob.size());
    blob += entry.bytes;
  }

  std::vector<std::string> keys;
  for (const SourceFile& file : files) keys.push_back(file.key);
  std::optional<PerfectHashLayout> layout = build_perfect_hash(keys);
  if (!layout) return make_error("no perfect hash found for the keys");

  const auto [ns, name] = split_function_name(options.function);
  const std::string& sym = options.symbol;
  std::ostringstream src;
  src << "// Generated by kavro-assetgen from " << files.size() << " files. Do not edit.\n"
      << "#include \"" << options.header_include << "\"\n\n"
      << "#include <cstdint>\n#include <string_view>\n\n";
  if (!blob.empty()) {
    src << "// The Brotli streams of every entry, back to back.\n"
        << "#if defined(__ELF__)\n"
        << "__asm__(\".pushsection .rodata." << sym << ",\\\"a\\\",@progbits\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \".type " << sym << ", @object\\n\"\n"
        << "        \"" << sym << ":\\n\"\n"
        << "        \".incbin \\\"" << asm_string(options.out_blob) << "\\\"\\n\"\n"
        << "        \".size " << sym << ", " << blob.size() << "\\n\"\n"
        << "        \".popsection\\n\");\n"
        << "#elif defined(_WIN32)\n"
        << "__asm__(\".section .rdata,\\\"dr\\\"\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \"" << sym << ":\\n\"\n"
        << "        \".incbin \\\"" << asm_string(options.out_blob) << "\\\"\\n\"\n"
        << "        \".text\\n\");\n"
        << "#else\n#error \"no way to embed the asset blob for this object format\"\n#endif\n"
        << "extern \"C\" const std::uint8_t " << sym << "[" << blob.size() << "];\n\n";
  }
  src << "namespace {\n\n";
  if (!files.empty()) {
    src << "constexpr kavro::assets::AssetEntry entries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      src << "    {" << cpp_string_literal(files[i].key) << ", {" << sym << " + " << offsets[i]
          << ", " << packed[i].bytes.size() << "}, " << packed[i].size << "},\n";
    }
    src << "};\n\nconstexpr std::int32_t seeds[] = {";
    for (std::size_t i = 0; i < layout->seeds.size(); ++i)
      src << (i % 12 == 0 ? "\n    " : " ") << layout->seeds[i] << ",";
    src << "\n};\n\nconstexpr std::uint32_t slots[] = {";
    for (std::size_t i = 0; i < layout->slots.size(); ++i)
      src << (i % 12 == 0 ? "\n    " : " ") << layout->slots[i] << ",";
    src << "\n};\n\n";
  }
  if (!hashes.empty()) {
    src << "constexpr std::string_view script_hashes[] = {\n";
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      src << "    " << cpp_string_literal(hashes[i]) << ",  // "
          << cpp_string_literal(script_keys[i]) << "\n";
    }
    src << "};\n\n";
  }
  src << "constexpr kavro::assets::AssetDescriptor descriptor{\n"
      << "    "
      << (files.empty() ? "kavro::assets::AssetTable{}"
                        : "kavro::assets::AssetTable{entries, seeds, slots}")
      << ",\n    " << (hashes.empty() ? "{}" : "script_hashes") << ",\n"
      << "    {},  // no per-page hashes\n};\n\n"
      << "}  // namespace\n\n";
  if (!ns.empty()) src << "namespace " << ns << " {\n\n";
  src << "const kavro::assets::AssetDescriptor& " << name << "() { return descriptor; }\n";
  if (!ns.empty()) src << "\n}  // namespace " << ns << "\n";

  std::ostringstream header;
  header << "#pragma once\n// Generated by kavro-assetgen. Do not edit.\n\n"
         << "#include \"kavro/assets/assets.hpp\"\n\n";
  if (!ns.empty()) header << "namespace " << ns << " {\n\n";
  header << "// The table embedded from " << cpp_string_literal(utf8(options.dir.filename()))
         << ".\n"
         << "const kavro::assets::AssetDescriptor& " << name << "();\n";
  if (!ns.empty()) header << "\n}  // namespace " << ns << "\n";

  if (Result<void> r = write_file(options.out_blob, blob); !r) return r;
  if (Result<void> r = write_file(options.out_header, header.str()); !r) return r;
  if (Result<void> r = write_file(options.out_source, src.str()); !r) return r;
  if (!options.depfile.empty()) {
    std::string deps = depfile_path(options.out_source) + ":";
    for (const fs::path& folder : listing->folders) {
      if (depfile_safe(folder)) deps += " \\\n  " + depfile_path(folder);
    }
    for (const SourceFile& file : files) {
      if (depfile_safe(file.path)) deps += " \\\n  " + depfile_path(file.path);
    }
    deps += "\n";
    if (Result<void> r = write_file(options.depfile, deps); !r) return r;
  }
  return {};
}

}  // namespace kavro::assetgen
