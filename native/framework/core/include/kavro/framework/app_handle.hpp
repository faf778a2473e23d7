#pragma once
// What native modules may ask of the running application. The Qt application implements it; tests
// use their own doubles. Every method is safe to call from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/framework/json.hpp"
#include "kavro/framework/result.hpp"

namespace kavro::framework {

struct AppIdentity {
  std::string identifier;                   // reverse-domain application id
  std::optional<std::string> product_name;  // display name ("KAVRO")
  std::string version;
};

// Per-user folders named after the application identifier.
struct AppPaths {
  std::filesystem::path config_dir;
  std::filesystem::path data_dir;
  std::filesystem::path local_data_dir;
  std::filesystem::path log_dir;
  // The program's own bookkeeping and the web engine's profile, which no page writes: outside
  // every folder the page reaches (the file plugin's data folder, the SQL plugin's configuration
  // folder).
  std::filesystem::path state_dir;
};

// Sent to the pages when the person clicks a notification shown with notify_with_click.
inline constexpr const char* kNotificationActivatedEvent = "notification://activated";

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends `event` with `payload` to every window. Does not wait for the pages; fails only when the
  // application refuses the event (for example while it is shutting down).
  virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
  // Same, with the payload already serialised as JSON text (keeps a key order the page relies on).
  virtual Result<void> emit_raw(std::string_view event, std::string payload_json) = 0;

  // Shows an OS notification through the notification plugin.
  virtual Result<void> notify(std::string_view title, std::string_view body) = 0;
  // The same; a click on it (where the system reports clicks) sends every page the event
  // kNotificationActivatedEvent with `on_click` as its payload.
  virtual Result<void> notify_with_click(std::string_view title, std::string_view body,
                                         const Json& on_click) {
    (void)on_click;
    return notify(title, body);
  }

  virtual const AppIdentity& identity() const = 0;
  virtual const AppPaths& paths() const = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace kavro::framework
