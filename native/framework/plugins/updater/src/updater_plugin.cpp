/*
 * Serves the updater commands by moving one offered update through check, download and install,
 * each run as a task on the runtime. A check fetches a manifest from the configured endpoints and
 * stores a newer version in the shared state. A download fetches that version's package into a
 * fresh folder and stores it once its signature verifies, and an install takes the stored package,
 * verifies it again and hands it to the installer. The stages meet only through the state behind
 * the mutex, so a download needs an earlier check and an install an earlier download. A busy flag
 * keeps downloads and installs from overlapping, while checks may run beside them.
 */
#include <sodium.h>

#include <mutex>
#include <optional>
#include <string>

#include "http.hpp"
#include "kavro/framework/runtime.hpp"
#include "kavro/plugins/encoding.hpp"
#include "kavro/plugins/updater.hpp"
#include "minisign.hpp"
#include "semver.hpp"

namespace kavro::plugins {

namespace {

using framework::AppHandle;
using framework::CallContext;
using framework::PluginEnv;
using framework::Responder;
namespace fs = std::filesystem;

// 1 << 20 is 1,048,576 bytes, the most a manifest request is told to accept.
constexpr std::size_t kManifestLimit = 1 << 20;
constexpr const char* kProgressEvent = "updater://progress";

// The key looked up under the manifest's "platforms", such as "linux-x86_64". It is fixed at
// compile time, so it names the build, not the machine it runs on.
std::string this_platform() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "-aarch64";
#else
  return os + "-i686";
#endif
}

bool is_http_url(const std::string& url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

// A file name for the package from the last segment of its URL, reduced to harmless characters
// (the name must keep an installer's extension on Windows but may not steer the path).
std::string package_file_name(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string last = path.substr(path.find_last_of('/') + 1);
  std::string name;
  for (char c : last) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_') {
      name.push_back(c);
    }
  }
  // A URL ending in a slash leaves an empty name. Refusing a leading dot also rules out "." and
  // "..", which would name a folder instead of a file.
  if (name.empty() || name.front() == '.' || name.size() > 120) return "update.bin";
  return name;
}

struct FoundUpdate {
  std::string version;
  std::string url;
  minisign::Signature signature;
};

// Exists only for a package whose signature verified. The package lies inside the folder, so
// removing the folder removes both.
struct DownloadedUpdate {
  fs::path folder;
  fs::path package;
  minisign::Signature signature;
};

// What the tasks on the runtime share with the plugin.
struct State {
  // The members from here to the installer are set during initialization and only read by the
  // tasks, which is why they need no lock.
  AppHandle* app = nullptr;
  std::vector<std::string> endpoints;
  std::optional<minisign::PublicKey> key;
  std::string platform;
  fs::path download_root;
  std::shared_ptr<Installer> installer;

  std::mutex mutex;  // guards the members below
  // Set before a download or install is spawned and cleared when its task ends, whatever the
  // outcome.
  bool busy = false;
  // Replaced by each check that reads a valid manifest, also with nothing when no newer version is
  // offered. A download copies it and leaves it in place, so it can be repeated.
  std::optional<FoundUpdate> found;
  std::optional<DownloadedUpdate> downloaded;
};

// Failures to delete are ignored, so cleanup never hides the error that led to it.
void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

Result<fs::path> make_private_folder(const fs::path& root) {
  if (sodium_init() < 0) return make_error("updater: libsodium failed to start");
  std::error_code ec;
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    randombytes_buf(random, sizeof random);
    // Two hex digits for each of the 8 bytes and the terminating zero: 17 characters.
    char hex[2 * sizeof random + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    fs::path folder = root / ("kavro-update-" + std::string(hex));
    // An existing folder gives false without an error, so it is never reused and the loop draws
    // another name.
    if (fs::create_directory(folder, ec)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (ec) {
        // The removal uses its own error code, so the reason in ec survives for the message below.
        remove_folder(folder);
        break;
      }
      return folder;
    }
    if (ec) break;
  }
  return make_error("cannot create a download folder in " + root.string() +
                    (ec ? ": " + ec.message() : ""));
}

// Made anew for each task. The shared pointer keeps the state alive while the task runs, and the
// mutex is not held during requests, verification or the installer's work.
class Updater {
 public:
  explicit Updater(std::shared_ptr<State> state) : s_(std::move(state)) {}

  Result<Json> check() {
    if (s_->endpoints.empty()) return make_error("the updater is not configured: no endpoint");
    if (!s_->key) return make_error("the updater is not configured: no public key");
    const auto& running = s_->app->identity().version;
    auto current = semver::parse(running);
    if (!current)
      return make_error("the running version " + running + " is not a semantic version");

    std::string last_error;
    // The next endpoint is tried only when a request fails. A manifest that arrives but is invalid
    // ends the check with its error.
    for (const auto& endpoint : s_->endpoints) {
      auto body = http::get(endpoint, kManifestLimit, user_agent());
      if (!body) {
        last_error = body.error();
        continue;
      }
      auto manifest = read_manifest(*body, *current);
      if (!manifest) return make_error(manifest.error());
      std::lock_guard lock(s_->mutex);
      s_->found = manifest->first;
      // Null tells the caller that nothing newer exists. The assignment above has also cleared an
      // older offer, so a later download is refused.
      if (!s_->found) return Json(nullptr);
      const Json& m = manifest->second;
      return Json{
          {"version", s_->found->version},
          {"currentVersion", running},
          {"date",
           m.contains("pub_date") && m["pub_date"].is_string() ? m["pub_date"] : Json(nullptr)},
          {"body", m.contains("notes") && m["notes"].is_string() ? m["notes"] : Json(nullptr)}};
    }
    return make_error("update check failed: " + last_error);
  }

  Result<Json> download() {
    std::optional<FoundUpdate> found;
    {
      std::lock_guard lock(s_->mutex);
      // Works on a copy, so a check finishing during the download cannot change the URL or
      // signature in use.
      found = s_->found;
    }
    if (!found) return make_error("no update to download: check for one first");
    auto folder = make_private_folder(s_->download_root.empty() ? fs::temp_directory_path()
                                                                : s_->download_root);
    if (!folder) return make_error(folder.error());
    fs::path package = *folder / package_file_name(found->url);

    http::DownloadEvents events;
    events.started = [this](std::optional<std::uint64_t> length) {
      progress({{"event", "Started"}, {"contentLength", length ? Json(*length) : Json(nullptr)}});
    };
    events.chunk = [this](std::size_t bytes) {
      progress({{"event", "Progress"}, {"chunkLength", bytes}});
    };
    auto fetched = http::download(found->url, package, user_agent(), events);
    if (!fetched) {
      remove_folder(*folder);
      return make_error("update download failed: " + fetched.error());
    }
    // Sent when the bytes have arrived, before verification, so the command can still be rejected
    // after this event.
    progress({{"event", "Finished"}});

    // The key is present here because an update is only found by a check, which refuses to run
    // without one.
    auto verified = minisign::verify_file(*s_->key, found->signature, package);
    if (!verified) {
      remove_folder(*folder);  // a package that does not verify is not kept anywhere
      return make_error(verified.error());
    }
    std::lock_guard lock(s_->mutex);
    // An earlier package is dropped only now, so a failed download leaves it ready to install.
    if (s_->downloaded) remove_folder(s_->downloaded->folder);
    s_->downloaded = DownloadedUpdate{*folder, package, found->signature};
    return Json(nullptr);
  }

  Result<Json> install() {
    std::optional<DownloadedUpdate> downloaded;
    {
      std::lock_guard lock(s_->mutex);
      downloaded = std::move(s_->downloaded);
      // A moved-from optional still counts as holding a value, so without the reset the next
      // install would see a hollow package instead of none.
      s_->downloaded.reset();
    }
    if (!downloaded) return make_error("no verified update to install: download it first");
    // Verified again right before use: the file sat on disk since the download.
    auto verified = minisign::verify_file(*s_->key, downloaded->signature, downloaded->package);
    if (!verified) {
      remove_folder(downloaded->folder);
      return make_error(verified.error());
    }
    auto installed = s_->installer->install(downloaded->package);
    if (!installed) {
      std::lock_guard lock(s_->mutex);
      // The slot is still empty, because this task holds the busy flag and no download can have
      // filled it.
      s_->downloaded = std::move(downloaded);  // may be retried
      return make_error("update installation failed: " + installed.error());
    }
    // When the program must exit after installing, the folder stays, as the started installer may
    // still be using the package.
    if (!s_->installer->exits_after_install()) remove_folder(downloaded->folder);
    return Json(nullptr);
  }

 private:
  std::string user_agent() const {
    const auto& id = s_->app->identity();
    return id.product_name.value_or("KAVRO") + "/" + id.version;
  }

  void progress(const Json& payload) { (void)s_->app->emit(kProgressEvent, payload); }

  // The update the manifest offers when it is newer than `current` (none otherwise), and the
  // manifest itself.
  Result<std::pair<std::optional<FoundUpdate>, Json>> read_manifest(
      const std::string& body, const semver::Version& current) const {
    auto bad = [](const std::string& why) { return make_error("invalid update manifest: " + why); };
    // The last argument turns exceptions off, so malformed text yields a discarded value that the
    // next line tests.
    Json m = Json::parse(body, nullptr, false);
    if (m.is_discarded() || !m.is_object()) return bad("not a JSON object");
    if (!m.contains("version") || !m["version"].is_string()) return bad("no version");
    // Refers to the string inside m, so it has to be copied into the result before m is moved out.
    const auto& version_text = m["version"].get_ref<const std::string&>();
    auto offered = semver::parse(version_text);
    if (!offered) return bad("version " + version_text + " is not a semantic version");
    // Equal and older versions offer nothing, and this comes before the platform checks, so such a
    // manifest needs no package for this platform.
    if (semver::compare(*offered, current) <= 0)
      return std::pair{std::optional<FoundUpdate>(), std::move(m)};

    if (!m.contains("platforms") || !m["platforms"].is_object()) return bad("no platforms");
    const Json& platforms = m["platforms"];
    if (!platforms.contains(s_->platform) || !platforms[s_->platform].is_object()) {
      return bad("no package for " + s_->platform);
    }
    const Json& entry = platforms[s_->platform];
    if (!entry.contains("url") || !entry["url"].is_string() ||
        !is_http_url(entry["url"].get<std::string>())) {
      return bad("the package of " + s_->platform + " has no http(s) url");
    }
    if (!entry.contains("signature") || !entry["signature"].is_string() ||
        entry["signature"].get<std::string>().empty()) {
      return bad("the package of " + s_->platform + " is not signed");
    }
    // The entry is the base64 of the whole signature file, whose own signature lines are base64
    // again.
    auto signature_text = base64_decode(entry["signature"].get<std::string>());
    if (!signature_text) return bad("the signature of " + s_->platform + " is not base64");
    auto signature = minisign::parse_signature(*signature_text);
    if (!signature) return bad(signature.error());
    FoundUpdate found{version_text, entry["url"].get<std::string>(), std::move(*signature)};
    return std::pair{std::optional<FoundUpdate>(std::move(found)), std::move(m)};
  }

  std::shared_ptr<State> s_;
};

class UpdaterPlugin final : public framework::Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "updater"; }

  Result<void> initialize(PluginEnv& env) override {
    // libsodium starts where it is first needed (a download's folder, a signature), not at
    // start-up.
    state_->app = &env.app;
    runtime_ = &env.runtime;
    state_->platform = options_.platform.empty() ? this_platform() : options_.platform;
    state_->download_root = options_.download_root;
    state_->installer = options_.installer ? options_.installer
                                           : std::shared_ptr<Installer>(make_platform_installer());
    const Json& config = env.config;
    // Without a configuration the plugin still loads. The missing endpoint and key are reported by
    // the first check.
    if (config.is_null()) return {};
    if (!config.is_object()) return make_error("updater: the configuration must be an object");
    if (config.contains("endpoints")) {
      if (!config["endpoints"].is_array())
        return make_error("updater: \"endpoints\" must be an array of URLs");
      for (const Json& url : config["endpoints"]) {
        if (!url.is_string() || !is_http_url(url.get<std::string>())) {
          return make_error("updater: every endpoint must be an http(s) URL");
        }
        state_->endpoints.push_back(url.get<std::string>());
      }
    }
    // An empty string counts as no key, while a value of another type is an error.
    if (config.contains("pubkey") &&
        !(config["pubkey"].is_string() && config["pubkey"].get<std::string>().empty())) {
      auto text = config["pubkey"].is_string() ? base64_decode(config["pubkey"].get<std::string>())
                                               : std::nullopt;
      if (!text)
        return make_error(
            "updater: \"pubkey\" must be the base64 text of a minisign public key file");
      auto key = minisign::parse_public_key(*text);
      if (!key) return make_error("updater: " + key.error());
      state_->key = *key;
    }
    return {};
  }

  // False means the command is not one of this plugin's. True means the responder is answered, now
  // or by the task.
  bool invoke(std::string_view command, const Json&, const CallContext&,
              Responder responder) override {
    enum class Step { Check, Download, Install, Both };
    Step step;
    if (command == "check") {
      step = Step::Check;
    } else if (command == "download") {
      step = Step::Download;
    } else if (command == "install") {
      step = Step::Install;
    } else if (command == "download_and_install") {
      step = Step::Both;
    } else {
      return false;
    }
    if (step != Step::Check) {
      std::lock_guard lock(state_->mutex);
      if (state_->busy) {
        responder.reject("an update is already being downloaded or installed");
        return true;
      }
      // Taken here and not inside the task, so two calls in quick succession cannot both be
      // queued.
      state_->busy = true;
    }
    runtime_->spawn([state = state_, step, responder] {
      Updater updater(state);
      Result<Json> result = make_error("internal error");
      // An exception becomes an ordinary rejection, so the code below still clears the busy flag
      // and answers.
      try {
        if (step == Step::Check) {
          result = updater.check();
        } else {
          if (step != Step::Install) result = updater.download();
          // After a failed download the install is skipped and the download's error stays the
          // result.
          if (step == Step::Install || (step == Step::Both && result)) result = updater.install();
        }
      } catch (const std::exception& e) {
        result = make_error(e.what());
      }
      bool exit_now = false;
      if (step != Step::Check) {
        std::lock_guard lock(state->mutex);
        // Cleared before the answer goes out, so a caller that reacts with the next command is not
        // refused.
        state->busy = false;
        exit_now = result && step != Step::Download && state->installer->exits_after_install();
      }
      if (result) {
        resolve_json(responder, *result);
      } else {
        responder.reject(result.error());
      }
      if (exit_now) state->app->exit(0);  // the started installer replaces the program's files
    });
    return true;
  }

 private:
  UpdaterOptions options_;
  framework::Runtime* runtime_ = nullptr;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<framework::Plugin> make_updater_plugin(UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace kavro::plugins
