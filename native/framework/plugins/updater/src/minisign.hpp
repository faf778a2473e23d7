#pragma once
// Verification of minisign signatures: Ed25519 over the file ("Ed") or over its BLAKE2b-512 hash
// ("ED"), plus the global signature that binds the trusted comment to the signature.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kavro/framework/result.hpp"

namespace kavro::plugins::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signed message is the BLAKE2b-512 hash of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key as minisign prints it (hex of the little-endian 64-bit key number).
std::string key_id_text(const KeyId& id);

// A public-key file ("untrusted comment: ..." then the key line), or just its key line.
Result<PublicKey> parse_public_key(std::string_view text);
// A .minisig file: untrusted comment, signature line, "trusted comment: ...", global signature.
Result<Signature> parse_signature(std::string_view text);

// Checks `file` against `signature` made by `key`. Errors say which check failed.
Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& file);

}  // namespace kavro::plugins::minisign
