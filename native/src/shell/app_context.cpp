/*
 * Fills one AppContext from compile-time constants and build settings, then checks it before
 * handing it out. The caller supplies only the asset source and the command guard, and both are
 * moved into the context. The identifier, dev URL and version are tested last, so a bad value
 * throws instead of returning a context.
 */
#include "app_context.hpp"

#include <stdexcept>

#include "build_settings.hpp"
#include "default_icon_data.hpp"

namespace kavro::shell {

framework::Image default_window_icon() {
  framework::Image icon;
  icon.width = 32;
  icon.height = 32;
  // 32 x 32 pixels at four bytes each make the 4,096 bytes expected here. Nothing compares the
  // array with the width and height, so change all three together.
  icon.rgba.assign(std::begin(kDefaultIconRgba), std::end(kDefaultIconRgba));
  return icon;
}

framework::AppContext build_app_context(std::shared_ptr<const framework::AssetSource> assets,
                                        std::shared_ptr<const framework::CommandGuard> guard) {
  framework::AppContext ctx;
  // An alias, not a copy: what is written through c lands in the context that is returned.
  auto& c = ctx.config;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = build_settings::kIdentifier;
  c.frontend_dist = "../dist";
  c.dev_url = build_settings::kDevServerUrl;
  c.csp = std::nullopt;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};

  framework::WindowConfig main;
  main.label = "main";
  main.create = true;
  main.url = "index.html";
  main.title = "KAVRO";
  main.width = 1200;
  main.height = 750;
  main.min_width = 400;
  main.min_height = 500;
  main.center = true;
  c.windows = {main};

  c.plugins["sql"] = Json{{"preload", Json::array({"sqlite:app.db"})}};
  c.plugins["updater"] = Json{
      {"endpoints", Json::array({std::string(build_settings::kDistributionHost) + kUpdatePath})},
      {"pubkey", build_settings::kUpdaterPubkey}};

  ctx.package = {kProductName, kVersion, "KAVRO", "KAVRO desktop client", "kavronet-desktop"};
  ctx.guard = std::move(guard);
  ctx.assets = std::move(assets);
  ctx.default_window_icon = default_window_icon();

  // Malformed built-in values are a build mistake; start-up treats this as fatal.
  if (c.identifier.empty() || c.dev_url.rfind("http://", 0) != 0 || c.version.empty()) {
    throw std::logic_error("malformed built-in configuration");
  }
  return ctx;
}

framework::AppContext context_thread_entry(std::shared_ptr<const framework::AssetSource> assets,
                                           std::shared_ptr<const framework::CommandGuard> guard) {
  return build_app_context(std::move(assets), std::move(guard));
}

}  // namespace kavro::shell
