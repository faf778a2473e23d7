#pragma once
// The hash shared by the asset generator (which places the keys) and the run-time lookup (which
// finds them again). Changing either function invalidates every generated table, so both sides
// include this one header.
//
// Layout: `seeds` has one value per slot. A key's bucket is hash(key, 0) % n; the bucket's seed d
// is either >= 0 (the key's slot is hash(key, d) % n) or negative (the bucket holds one key, stored
// directly in slot -d - 1).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavro::assets {

constexpr std::uint64_t perfect_hash(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // FNV alone clusters on keys that share long prefixes ("/assets/..."); finish with a mixer.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// The slot where `key` would be; the caller compares the key stored there. `seeds` must not be
// empty.
constexpr std::size_t perfect_hash_slot(std::string_view key,
                                        std::span<const std::int32_t> seeds) noexcept {
  const std::size_t n = seeds.size();
  const std::int32_t seed = seeds[perfect_hash(key, 0) % n];
  if (seed < 0) return static_cast<std::size_t>(-(static_cast<std::int64_t>(seed) + 1));
  return perfect_hash(key, static_cast<std::uint64_t>(seed)) % n;
}

}  // namespace kavro::assets
