#pragma once
// A minisign key pair made with libsodium, writing the public-key and signature files in
// minisign's text format, so tests can sign packages (and forge bad ones) without the tool.

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kavro/plugins/encoding.hpp"

namespace kavro::plugins::testing {

class TestSigner {
 public:
  TestSigner() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }
  // A different key that carries `key_id` (an impostor of another signer).
  explicit TestSigner(const std::array<unsigned char, 8>& key_id) : TestSigner() {
    key_id_ = key_id;
  }

  const std::array<unsigned char, 8>& key_id() const { return key_id_; }

  // The public-key file's text.
  std::string public_key_file() const {
    std::string line = "Ed" + bytes(key_id_) + bytes(public_key_);
    return "untrusted comment: minisign public key\n" + base64_encode(line) + "\n";
  }
  // What the updater's configuration holds.
  std::string pubkey_config() const { return base64_encode(public_key_file()); }

  // The .minisig text over `data`: prehashed ("ED") or legacy ("Ed").
  std::string sign(
      std::string_view data, bool prehashed = true,
      const std::string& trusted_comment = "timestamp:1734000000\tfile:package") const {
    std::string message(data);
    if (prehashed) {
      message.assign(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
    }
    std::string signature = detached(message);
    std::string global = detached(signature + trusted_comment);
    return "untrusted comment: signature from minisign secret key\n" +
           base64_encode(std::string(prehashed ? "ED" : "Ed") + bytes(key_id_) + signature) + "\n" +
           "trusted comment: " + trusted_comment + "\n" + base64_encode(global) + "\n";
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::string detached(const std::string& message) const {
    std::string out(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(out.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_.data());
    return out;
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace kavro::plugins::testing
