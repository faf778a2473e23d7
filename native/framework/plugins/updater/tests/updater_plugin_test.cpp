/*
 * Runs the updater plugin in a harness against a local HTTP server that serves both the update
 * manifest and the package. The fixture points the plugin at that server and at the test signer's
 * key; a test publishes a version, issues the check, download and install commands, and then
 * compares the answers, the target file, the installer's call count and the downloads folder. The
 * commands build on each other: a download needs an update offered by a check, and an install
 * needs a finished download. The refusal tests therefore look at what is left on disk as well as
 * at the error text.
 */
#include "kavro/plugins/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "http_server.hpp"
#include "kavro/plugins/encoding.hpp"
#include "kavro/plugins/testing/harness.hpp"
#include "test_signer.hpp"

namespace kavro::plugins {
namespace {

using testing::Answer;
using testing::Harness;
using testing::HttpServer;
using testing::Route;
using testing::TestSigner;
namespace fs = std::filesystem;

constexpr const char* kManifestPath = "/api/v1/pc/update.json";

std::string read(const fs::path& p) {
  std::stringstream s;
  // The temporary stream lives until the end of this statement, long enough for its buffer to be
  // copied. A file that cannot be opened yields an empty string, so a missing target shows up as a
  // failed comparison.
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

// Counts installations and forwards them to the file-replacing installer.
class RecordingInstaller final : public Installer {
 public:
  explicit RecordingInstaller(fs::path target)
      : inner_(make_file_replacing_installer(std::move(target))) {}
  Result<void> install(const fs::path& package) override {
    // Counted before forwarding, so a failed installation counts too and zero means the installer
    // was not even reached.
    ++calls;
    return inner_->install(package);
  }
  std::atomic<int> calls{0};

 private:
  std::unique_ptr<Installer> inner_;
};

class UpdaterPluginTest : public ::testing::Test {
 protected:
  UpdaterPluginTest() : h(nullptr) {}

  void SetUp() override {
    target = dir.path() / "kavro";
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the plugin is created.
    std::ofstream(target) << "old program";
    // A recognisable mode, so that the install test can tell whether the replaced file kept it.
    fs::permissions(target, fs::perms(0750), fs::perm_options::replace);
    downloads = dir.path() / "downloads";
    fs::create_directories(downloads);
    // Shared with the plugin, so the tests can read the call count while the plugin holds the
    // installer.
    installer = std::make_shared<RecordingInstaller>(target);
    h = std::make_unique<Harness>(make_updater_plugin(
        {.installer = installer, .platform = "linux-x86_64", .download_root = downloads}));
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a plugin that
    // did not start.
    ASSERT_TRUE(h->initialize(config()));
  }

  Json config() const {
    return {{"endpoints", {server.url(kManifestPath)}}, {"pubkey", signer.pubkey_config()}};
  }

  // Publishes `version` with a package served as `served` and the given signature file text.
  void publish(const std::string& version, const std::string& served, const std::string& signature,
               bool announce_length = true) {
    // The signature travels as base64 of the whole signature file text. The windows entry holds a
    // signature that would not verify, and the check must still offer the linux package.
    Json manifest = {
        {"version", version},
        {"notes", "Исправления"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server.url("/files/kavro-" + version + ".bin?token=1")},
            {"signature", base64_encode(signature)}}},
          {"windows-x86_64", {{"url", server.url("/files/setup.exe")}, {"signature", "x"}}}}}};
    server.set(kManifestPath, Route{200, manifest.dump()});
    // The query is part of the route's key, so the package is found only if the plugin requests
    // the URL with its token intact.
    server.set("/files/kavro-" + version + ".bin?token=1", Route{200, served, announce_length});
  }

  // The call count is never reset, so this also holds when called after each round of a loop: one
  // installation in an earlier round would fail every later one.
  void expect_nothing_installed() {
    EXPECT_EQ(read(target), "old program");
    EXPECT_EQ(installer->calls, 0);
    EXPECT_TRUE(fs::is_empty(downloads)) << "a refused package was kept";
  }

  testing::TempDir dir;
  fs::path target, downloads;
  std::shared_ptr<RecordingInstaller> installer;
  HttpServer server;
  TestSigner signer;
  // Declared after the directory, the server and the signer, and so destroyed before them: the
  // plugin goes while what it was configured with still exists.
  std::unique_ptr<Harness> h;
  // 300000 + 11 = 300011 bytes.
  const std::string package = std::string(300000, 'P') + "new program";
};

TEST_F(UpdaterPluginTest, SignedNewerPackageIsOfferedDownloadedAndInstalled) {
  publish("0.11.0", package, signer.sign(package));
  Answer offered = h->call("check");
  ASSERT_TRUE(offered.ok) << offered.error();
  // The manifest's pub_date comes back as date and its notes as body; the package's URL and
  // signature are not part of the answer.
  EXPECT_EQ(offered.value(), Json::parse(R"({"version": "0.11.0", "currentVersion": "0.10.0",
                                             "date": "2026-12-01T10:00:00Z", "body": "Исправления"})"));
  Answer installed = h->call("download_and_install");
  ASSERT_TRUE(installed.ok) << installed.error();
  EXPECT_EQ(installed.value(), nullptr);

  EXPECT_EQ(read(target), package);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0750));
  EXPECT_EQ(installer->calls, 1);
  EXPECT_TRUE(fs::is_empty(downloads));
  // Exactly one request each, in this order: downloading does not fetch the manifest again.
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{kManifestPath, "/files/kavro-0.11.0.bin?token=1"}));

  auto events = h->app.events();
  // Started, at least one Progress and Finished. Being fatal, it also protects front() and back()
  // below from an empty list.
  ASSERT_GE(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.event, "updater://progress");
  EXPECT_EQ(events.front().payload,
            Json({{"event", "Started"}, {"contentLength", package.size()}}));
  EXPECT_EQ(events.back().payload, Json({{"event", "Finished"}}));
  std::size_t received = 0;
  // Skips the first and last events. The chunk lengths must add up to 300011, so chunkLength is
  // the size of one chunk, not a running total.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].payload["event"], "Progress");
    received += events[i].payload["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, package.size());
}

TEST_F(UpdaterPluginTest, PackagesThatDoNotVerifyAreNeverInstalled) {
  TestSigner other;
  std::string tampered = package;
  tampered[1000] = 'X';
  std::string good = signer.sign(package);
  std::string comment_edited = good;
  // Both texts are 12 characters long, so only the comment's wording changes. If the text were not
  // found, replace() would throw instead of leaving a good signature in the case.
  comment_edited.replace(comment_edited.find("file:package"), 12, "file:patched");
  struct Case {
    const char* what;
    std::string served;
    std::string signature;
    std::string error;
  };
  // The second case is a genuine signature by the right key over other content. The last one
  // reuses our key id with another key, so it gets past the key id comparison and must fail on the
  // signature itself.
  const Case cases[] = {
      {"tampered package", tampered, good,
       "signature verification failed: the package does not match its signature"},
      {"tampered signature", package, signer.sign(package + "."),
       "signature verification failed: the package does not match its signature"},
      {"edited trusted comment", package, comment_edited,
       "signature verification failed: the trusted comment does not match its signature"},
      {"signed by another key", package, other.sign(package),
       "signature verification failed: the package was signed with key"},
      {"signed by an impostor of our key", package, TestSigner(signer.key_id()).sign(package),
       "signature verification failed: the package does not match its signature"},
  };
  for (const auto& c : cases) {
    publish("0.11.0", c.served, c.signature);
    ASSERT_TRUE(h->call("check").ok) << c.what;
    Answer a = h->call("download_and_install");
    EXPECT_FALSE(a.ok) << c.what;
    // Compares only the beginning, because the message about another key goes on after the
    // expected text.
    EXPECT_EQ(a.error().substr(0, c.error.size()), c.error) << c.what << ": " << a.error();
    expect_nothing_installed();
  }
}

TEST_F(UpdaterPluginTest, ANewerManifestWithoutASignatureIsRefusedAtTheCheck) {
  Json manifest = {{"version", "0.11.0"},
                   {"platforms", {{"linux-x86_64", {{"url", server.url("/files/p.bin")}}}}}};
  // The package can be fetched, so its absence from the request list at the end shows that the
  // plugin did not ask for it.
  server.set("/files/p.bin", Route{200, package});
  for (const Json& signature : {Json(nullptr), Json(""), Json("bm90IGEgc2lnbmF0dXJl")}) {
    Json m = manifest;
    // Null stands for a manifest with no signature key at all; the other two values are written
    // into it.
    if (!signature.is_null()) m["platforms"]["linux-x86_64"]["signature"] = signature;
    server.set(kManifestPath, Route{200, m.dump()});
    Answer a = h->call("check");
    EXPECT_FALSE(a.ok) << signature;
    // 24 is the length of the expected prefix.
    EXPECT_EQ(a.error().substr(0, 24), "invalid update manifest:") << a.error();
    EXPECT_EQ(h->call("download_and_install").error(),
              "no update to download: check for one first");
  }
  expect_nothing_installed();
  for (const auto& path : server.requests()) EXPECT_NE(path, "/files/p.bin");
}

TEST_F(UpdaterPluginTest, CheckComparesVersionsAndReportsBadManifests) {
  struct Case {
    Route route;
    std::string answer;  // JSON of the answer, or the start of the error text
    bool ok;
  };
  // Signs a one-letter package that no route serves, which is enough because this test only checks
  // and does not download.
  auto manifest = [&](const char* version, bool with_platform = true) {
    Json m = {{"version", version}, {"platforms", Json::object()}};
    if (with_platform) {
      m["platforms"]["linux-x86_64"] = {{"url", server.url("/p")},
                                        {"signature", base64_encode(signer.sign("p"))}};
    }
    return Route{200, m.dump()};
  };
  // Versions compare by number: 0.9.12 is older than 0.10.0 although it sorts after it as text. A
  // leading v is accepted and build metadata is ignored, so v0.10.0+rebuild equals the running
  // version. 0.11.0-beta.1 still counts as newer than 0.10.0, and the fields its manifest lacks
  // come back as null.
  const Case cases[] = {
      {manifest("0.10.0"), "null", true},
      {manifest("0.9.12"), "null", true},
      {manifest("v0.10.0+rebuild"), "null", true},
      {manifest("0.10.0", false), "null", true},  // not newer: its platforms are not looked at
      {manifest("0.11.0-beta.1"),
       R"({"version": "0.11.0-beta.1", "currentVersion": "0.10.0", "date": null, "body": null})",
       true},
      {manifest("0.10.1", false), "invalid update manifest: no package for linux-x86_64", false},
      {manifest("ten"), "invalid update manifest: version ten is not a semantic version", false},
      {Route{200, "<html>"}, "invalid update manifest: not a JSON object", false},
      {Route{
           200,
           R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "file:///etc/passwd", "signature": "x"}}})"},
       "invalid update manifest: the package of linux-x86_64 has no http(s) url", false},
      {Route{503, "busy"},
       "update check failed: request to " + server.url(kManifestPath) +
           " failed with HTTP status 503",
       false},
  };
  for (const auto& c : cases) {
    server.set(kManifestPath, c.route);
    Answer a = h->call("check");
    EXPECT_EQ(a.ok, c.ok) << c.route.body << ": " << a.json_text;
    if (c.ok) {
      EXPECT_EQ(a.value(), Json::parse(c.answer)) << c.route.body;
    } else {
      EXPECT_EQ(a.error(), c.answer) << c.route.body;
    }
  }
}

TEST_F(UpdaterPluginTest, StepsInTurnAndTheSecondEndpointWhenTheFirstFails) {
  EXPECT_EQ(h->call("download").error(), "no update to download: check for one first");
  EXPECT_EQ(h->call("install").error(), "no verified update to install: download it first");

  Harness two(make_updater_plugin(
      {.installer = installer, .platform = "linux-x86_64", .download_root = downloads}));
  ASSERT_TRUE(two.initialize({{"endpoints", {server.url("/gone.json"), server.url(kManifestPath)}},
                              {"pubkey", signer.pubkey_config()}}));
  // Covers a signature made without prehashing and a response that does not announce its length.
  publish("1.0.0", package, signer.sign(package, /*prehashed=*/false), /*announce_length=*/false);
  // Replaces the package route that publish() has just set, so the download has to follow a
  // redirect.
  server.set("/files/kavro-1.0.0.bin?token=1",
             Route{302, "<a>moved</a>", true, "/mirror/kavro.bin"});
  server.set("/mirror/kavro.bin", Route{200, package, false});
  ASSERT_EQ(two.call("check").value()["version"], "1.0.0");
  Answer downloaded = two.call("download");
  ASSERT_TRUE(downloaded.ok) << downloaded.error();
  EXPECT_EQ(two.app.events().front().payload,
            Json({{"event", "Started"}, {"contentLength", nullptr}}));
  EXPECT_EQ(read(target), "old program");  // downloading installs nothing
  EXPECT_EQ(installer->calls, 0);
  Answer installed = two.call("install");
  ASSERT_TRUE(installed.ok) << installed.error();
  EXPECT_EQ(read(target), package);
  // A successful install uses up the verified update, so a second one needs a new download.
  EXPECT_EQ(two.call("install").error(), "no verified update to install: download it first");
}

TEST_F(UpdaterPluginTest, APackageChangedOnDiskAfterTheDownloadIsNotInstalled) {
  publish("0.11.0", package, signer.sign(package));
  ASSERT_TRUE(h->call("check").ok);
  ASSERT_TRUE(h->call("download").ok);
  // Each download lies in a folder of its own, open to the owner only, under a file name without
  // the URL's query.
  for (const auto& folder : fs::directory_iterator(downloads)) {
    for (const auto& file : fs::directory_iterator(folder)) {
      EXPECT_EQ(file.path().filename(), "kavro-0.11.0.bin");
      EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
      // Appending keeps the verified bytes and adds to them. Only a second verification at install
      // time can notice the change.
      std::ofstream(file.path(), std::ios::binary | std::ios::app) << "#!/bin/sh\nrm -rf ~\n";
    }
  }
  EXPECT_EQ(h->call("install").error(),
            "signature verification failed: the package does not match its signature");
  expect_nothing_installed();
}

TEST(UpdaterConfig, BadSettingsFailAtStartAndMissingOnesAtTheCheck) {
  TestSigner signer;
  // Present but wrong values stop the start: a key that is not base64, a key text with only its
  // comment line, an endpoint that is not http(s), and endpoints given as a string instead of a
  // list.
  for (const Json& config :
       {Json{{"pubkey", "not base64 at all!"}},
        Json{{"pubkey", base64_encode("untrusted comment: x\n")}},
        Json{{"endpoints", {"file:///etc/update.json"}}}, Json{{"endpoints", "https://x"}}}) {
    Harness h(make_updater_plugin());
    EXPECT_FALSE(h.initialize(config)) << config;
  }
  Harness none(make_updater_plugin());
  ASSERT_TRUE(none.initialize(nullptr));
  EXPECT_EQ(none.call("check").error(), "the updater is not configured: no endpoint");
  Harness no_key(make_updater_plugin());
  ASSERT_TRUE(
      no_key.initialize({{"endpoints", {"https://updates.invalid/u.json"}}, {"pubkey", ""}}));
  EXPECT_EQ(no_key.call("check").error(), "the updater is not configured: no public key");
  // Starts as true, so the false expected below must have been set by the call.
  bool handled = true;
  no_key.start("run_installer", Json::object(), &handled);
  EXPECT_FALSE(handled);
}

}  // namespace
}  // namespace kavro::plugins
