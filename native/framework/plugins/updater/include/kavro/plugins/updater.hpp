#pragma once
// The "updater" plugin: signed self-update (BRIDGE.md: check, download, install,
// download_and_install; progress as the event "updater://progress").
//
// Configuration: {"endpoints": ["https://.../update.json"], "pubkey": "<base64 of a minisign
// public-key file>"}. The manifest layout is in BRIDGE.md. A downloaded package is verified against
// the public key (minisign, Ed25519) before the installer sees it, and again right before it is
// installed; nothing downloaded is run or installed otherwise.

#include <filesystem>
#include <memory>
#include <string>

#include "kavro/framework/plugin.hpp"
#include "kavro/framework/result.hpp"

namespace kavro::plugins {

// Puts a verified package in place.
class Installer {
 public:
  virtual ~Installer() = default;
  // `package` has passed signature verification.
  virtual Result<void> install(const std::filesystem::path& package) = 0;
  // True when the program must end for the installation to proceed (an installer was started).
  virtual bool exits_after_install() const { return false; }
};

#ifndef _WIN32
// Replaces `target` atomically with the package (the package is the new executable), keeping the
// target's permission bits. The package file is removed afterwards.
std::unique_ptr<Installer> make_file_replacing_installer(std::filesystem::path target);
#endif

// This platform's installer: on Windows, start the downloaded installer; elsewhere replace the
// running executable.
std::unique_ptr<Installer> make_platform_installer();

struct UpdaterOptions {
  std::shared_ptr<Installer> installer;  // null: make_platform_installer()
  std::string platform;                  // manifest key; empty: this build's ("linux-x86_64", ...)
  std::filesystem::path
      download_root;  // where the private download folder is made; empty: system temp
};

std::unique_ptr<framework::Plugin> make_updater_plugin(UpdaterOptions options = {});

}  // namespace kavro::plugins
