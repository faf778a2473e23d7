/*
 * Parses minisign's key and signature texts and checks a file against them with libsodium. Both
 * parsers split the text into lines, decode the base64 ones, demand an exact length and then copy
 * fields from fixed offsets. verify_file takes the two results and compares the key ids, then
 * checks the signature over the contents or their hash, then the global signature. The first
 * failure returns, so success means that both signatures held. The trusted comment is filled in by
 * parsing alone and is authenticated only once verify_file has succeeded.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "kavro/plugins/encoding.hpp"

namespace kavro::plugins::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// Includes the blank, so that what follows the prefix is exactly the signed comment text.
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, which must outlive them. Blank lines at the end are dropped but
// inner ones stay: "a\r\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Does no bounds check: the caller must know that `from` holds at least offset + N bytes.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, const std::string& from, std::size_t offset) {
  std::memcpy(to.data(), from.data() + offset, N);
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string out;
  char byte[3];
  // Goes from the last byte to the first because the number is little-endian. The bytes 34 12
  // followed by six zeros give 0000000000001234, shortened to 1234.
  for (std::size_t i = id.size(); i-- > 0;) {
    std::snprintf(byte, sizeof byte, "%02X", id[i]);
    out += byte;
  }
  // Without leading zeros, as minisign writes the id in a key's comment.
  const auto first = out.find_first_not_of('0');
  // An id of zeros alone would leave nothing, so one 0 is kept.
  return first == std::string::npos ? std::string("0") : out.substr(first);
}

Result<PublicKey> parse_public_key(std::string_view text) {
  std::string_view key_line;
  for (std::string_view line : lines_of(text)) {
    // Takes the first line that is neither blank nor a comment and ignores the rest, which is how
    // a bare key line works too.
    if (!line.empty() && !line.starts_with(kUntrusted)) {
      key_line = line;
      break;
    }
  }
  auto bytes = base64_decode(key_line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The exact size is what
  // allows the copies at offsets 2 and 10.
  if (key_line.empty() || !bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) {
    return make_error("invalid minisign public key");
  }
  PublicKey key;
  copy_bytes(key.key_id, *bytes, 2);
  copy_bytes(key.key, *bytes, 10);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  // The count is tested first, so the indexing that follows stays in range.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return make_error(
        "invalid minisign signature: expected four lines with an untrusted and a trusted comment");
  }
  auto main = base64_decode(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!main || main->size() != 74)
    return make_error("invalid minisign signature: bad signature line");
  Signature sig;
  if (main->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (main->compare(0, 2, "Ed") != 0) {
    return make_error("invalid minisign signature: unsupported algorithm");
  }
  copy_bytes(sig.key_id, *main, 2);
  copy_bytes(sig.signature, *main, 10);
  // Kept byte for byte, since the global signature covers it; trimming it would make that check
  // fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return make_error("invalid minisign signature: bad global signature line");
  copy_bytes(sig.global_signature, *global, 0);
  return sig;
}

Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& file) {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure.
  if (sodium_init() < 0)
    return make_error("signature verification unavailable: libsodium failed to start");
  // The id is a label and proves nothing by itself. Comparing it first gives a clearer message
  // than a failed signature check would.
  if (signature.key_id != key.key_id) {
    return make_error("signature verification failed: the package was signed with key " +
                      key_id_text(signature.key_id) + ", not with the update key " +
                      key_id_text(key.key_id));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return make_error("signature verification failed: cannot read " + file.string());

  std::vector<unsigned char> message;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // No key and the largest output size, 64 bytes, make this plain BLAKE2b-512.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(1 << 16);
    // Hashing in blocks of 64 KiB keeps memory use independent of the file size. The other branch
    // must load the whole file, because the signature there covers the contents directly.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, message.data(), message.size());
  } else {
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Tells a read error from the end of the file; otherwise a partly read package would be reported
  // as a mismatch.
  if (in.bad()) return make_error("signature verification failed: cannot read " + file.string());

  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return make_error("signature verification failed: the package does not match its signature");
  }
  // The signed message is the 64 signature bytes followed directly by the comment, so a comment of
  // 20 bytes gives 84. The order must stay as it is for the check to succeed.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return make_error(
        "signature verification failed: the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace kavro::plugins::minisign
