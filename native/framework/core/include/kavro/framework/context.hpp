#pragma once
// What the application is built from: the built-in configuration, the permission check and the
// embedded assets. Filled once at start-up, read-only afterwards.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/framework/json.hpp"
#include "kavro/framework/result.hpp"

namespace kavro::framework {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, row-major
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = false;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string frontend_dist;       // where the embedded assets were built from
  std::string dev_url;             // the development server, for development builds
  std::optional<std::string> csp;  // none: no content security policy
  std::vector<std::string> bundle_icons;
  std::map<std::string, Json> plugins;  // plugin identifier -> its configuration object
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The permission check every page call passes first.
class CommandGuard {
 public:
  virtual ~CommandGuard() = default;
  virtual Result<void> check(std::string_view command_key, std::string_view window_label,
                             bool local_content) const = 0;
};

struct AssetResponse {
  std::string mime_type;
  std::string body;
};

// Answers requests to the application's own origin.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // `request_path` is the URL path with its query ("/incoming-call?name=x"); nullopt: not found.
  virtual std::optional<AssetResponse> load(std::string_view request_path) const = 0;
  // Gives back the memory that answering requests brought in; called once they have settled.
  virtual void release() const {}
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::shared_ptr<const CommandGuard> guard;
  std::shared_ptr<const AssetSource> assets;
  std::optional<Image> default_window_icon;
};

}  // namespace kavro::framework
