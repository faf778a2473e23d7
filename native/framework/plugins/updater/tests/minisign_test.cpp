/*
 * Tests the parsing and verification of minisign files against a package in a temporary folder.
 * Most cases sign the content with an in-process signer, damage one part of the key, signature or
 * package and expect a refusal, often with its exact message. A last test runs the real minisign
 * tool, when installed, to show that the files are compatible. The checks go mostly through one
 * helper that parses the key, then the signature, then verifies the file.
 */
#include "minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kavro/plugins/encoding.hpp"
#include "kavro/plugins/testing/harness.hpp"
#include "test_signer.hpp"

namespace kavro::plugins::minisign {
namespace {

namespace fs = std::filesystem;
using plugins::testing::TempDir;
using plugins::testing::TestSigner;

std::string read(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

// Binary mode keeps newlines as they are; a translated one would change the bytes the signature
// covers.
void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Re-encodes line `line` of a minisign file after `edit` changed its decoded bytes.
std::string edit_line(const std::string& file, int line, void (*edit)(std::string&)) {
  std::stringstream in(file);
  std::string out, l;
  // Lines count from 0. In a signature file 1 holds the signature and 3 the global signature, and
  // in a key file 1 holds the key.
  for (int i = 0; std::getline(in, l); ++i) {
    if (i == line) {
      auto bytes = *base64_decode(l);
      edit(bytes);
      l = base64_encode(bytes);
    }
    out += l + "\n";
  }
  return out;
}

// Returns the first failure of the three steps, so a test sees the same kind of result for a
// malformed file and a wrong signature.
Result<void> check(const std::string& pubkey_file, const std::string& signature_file,
                   const fs::path& file) {
  auto key = parse_public_key(pubkey_file);
  if (!key) return make_error(key.error());
  auto sig = parse_signature(signature_file);
  if (!sig) return make_error(sig.error());
  return verify_file(*key, *sig, file);
}

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override { write(package, content); }
  // Declared before the package path, which is built from it during construction.
  TempDir dir;
  fs::path package = dir.path() / "package.bin";
  std::string content = std::string(100000, 'k') + "end";
  TestSigner signer;
};

TEST_F(MinisignTest, BothAlgorithmsVerify) {
  // True signs a hash of the content and marks it "ED"; false signs the content itself and marks
  // it "Ed".
  for (bool prehashed : {true, false}) {
    auto verified = check(signer.public_key_file(), signer.sign(content, prehashed), package);
    EXPECT_TRUE(verified) << prehashed << ": " << verified.error();
  }
}

TEST_F(MinisignTest, EveryTamperingIsRefusedWithItsReason) {
  TestSigner other;
  const std::string good = signer.sign(content);
  struct Case {
    const char* what;
    std::string key;
    std::string signature;
    // Empty when the message contains a key id, which is random on each run; then only a fixed
    // part of the text is compared.
    std::string error;
  };
  // The decoded signature line is 2 algorithm bytes, 8 key id bytes and 64 signature bytes. So
  // b[40] lies within the signature, and setting b[1] to 'd' claims the legacy format for a
  // signature made over the hash.
  const Case cases[] = {
      {"package changed", signer.public_key_file(), signer.sign(content + "x"),
       "signature verification failed: the package does not match its signature"},
      {"signature bytes changed", signer.public_key_file(),
       edit_line(good, 1, [](std::string& b) { b[40] ^= 1; }),
       "signature verification failed: the package does not match its signature"},
      {"prehashed flag dropped", signer.public_key_file(),
       edit_line(good, 1, [](std::string& b) { b[1] = 'd'; }),
       "signature verification failed: the package does not match its signature"},
      {"trusted comment changed", signer.public_key_file(),
       [&] {
         std::string s = good;
         // Both texts are 12 characters long. The package signature still matches, and only the
         // global one, which covers the trusted comment, can reveal the change.
         s.replace(s.find("file:package"), 12, "file:patched");
         return s;
       }(),
       "signature verification failed: the trusted comment does not match its signature"},
      {"global signature changed", signer.public_key_file(),
       edit_line(good, 3, [](std::string& b) { b[0] ^= 1; }),
       "signature verification failed: the trusted comment does not match its signature"},
      {"another key", signer.public_key_file(), other.sign(content), ""},
      // Another key that claims our key id: the id only routes, the signature decides.
      {"another key with our id", signer.public_key_file(),
       TestSigner(signer.key_id()).sign(content),
       "signature verification failed: the package does not match its signature"},
  };
  for (const auto& c : cases) {
    auto verified = check(c.key, c.signature, package);
    ASSERT_FALSE(verified) << c.what;
    if (c.error.empty()) {
      EXPECT_NE(verified.error().find("was signed with key"), std::string::npos)
          << verified.error();
    } else {
      EXPECT_EQ(verified.error(), c.error) << c.what;
    }
  }
}

TEST_F(MinisignTest, MalformedFilesAreRejected) {
  std::string good = signer.sign(content);
  // The search starts before the final newline and so finds the one ending line three, which cuts
  // off the global signature.
  std::string three_lines = good.substr(0, good.rfind('\n', good.size() - 2) + 1);
  // In order: an empty text, no global signature, no leading comment, an unknown algorithm and a
  // signature line one byte short.
  for (const std::string& bad : {std::string(), three_lines, good.substr(good.find('\n') + 1),
                                 edit_line(good, 1, [](std::string& b) { b[0] = 'X'; }),
                                 edit_line(good, 1, [](std::string& b) { b.pop_back(); })}) {
    EXPECT_FALSE(parse_signature(bad)) << bad;
  }
  // The last case marks the key "ED", which is valid for a signature but not for a public key.
  for (const std::string& bad :
       {std::string("untrusted comment: x\n"), std::string("RWQ!!!"),
        edit_line(signer.public_key_file(), 1, [](std::string& b) { b[1] = 'D'; })}) {
    EXPECT_FALSE(parse_public_key(bad)) << bad;
  }
  // The same file with Windows line endings has to verify unchanged.
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(check(signer.public_key_file(), crlf, package));
}

// Files made by the minisign tool itself verify, in both its modern and its legacy format.
TEST_F(MinisignTest, SignaturesOfTheMinisignToolVerify) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "minisign is not installed";
  const std::string d = dir.path().string();
  // With -W the secret key gets no password, so the tool has nothing to prompt for.
  const std::string gen =
      "minisign -G -W -p " + d + "/k.pub -s " + d + "/k.key </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  const std::string sign = "minisign -S -s " + d + "/k.key -m " + package.string() + " -x " + d +
                           "/new.minisig -t 'release 0.11.0' </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(sign.c_str()), 0);
  // The -l option asks for the legacy format, which signs the content without hashing it first.
  const std::string legacy = "minisign -S -l -s " + d + "/k.key -m " + package.string() + " -x " +
                             d + "/old.minisig </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(legacy.c_str()), 0);

  std::string pub = read(dir.path() / "k.pub");
  for (const char* sig : {"new.minisig", "old.minisig"}) {
    auto verified = check(pub, read(dir.path() / sig), package);
    EXPECT_TRUE(verified) << sig << ": " << verified.error();
  }
  EXPECT_EQ(parse_signature(read(dir.path() / "new.minisig"))->trusted_comment, "release 0.11.0");
  // The key id as the tool prints it in the key's comment.
  auto key = parse_public_key(pub);
  EXPECT_NE(pub.find(key_id_text(key->key_id)), std::string::npos) << pub;
  // This overwrites the shared package, so it must come after the checks that expect success.
  write(package, content + "!");
  EXPECT_FALSE(check(pub, read(dir.path() / "new.minisig"), package));
  EXPECT_FALSE(check(pub, read(dir.path() / "old.minisig"), package));
}

}  // namespace
}  // namespace kavro::plugins::minisign
