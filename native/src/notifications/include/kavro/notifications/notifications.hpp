#pragma once
// Message notifications: one toast with a title and up to five lines under the program's own
// application identity, with the notification plugin as the fallback; and the start-up
// registration of that identity.
//
// Commands and hooks (the router / setup hook inject the application handle):
//   show_message_notifications(app, title, lines, route) -> null, or the fallback's error text
//   setup_notifications(app)                             -> null, or the process-ID error text
// Windows shows toasts through the Windows Runtime. Elsewhere there are no toasts: the desktop's
// notification service shows the message through the notification plugin (AppHandle), with the
// same first five lines, and a click on it brings the page its route back.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/framework/app_handle.hpp"
#include "kavro/framework/result.hpp"

namespace kavro::notifications {

using framework::AppHandle;

inline constexpr const char* kLogTarget = "kavronet_desktop_lib::notifications";
inline constexpr std::size_t kMaxToastLines = 5;
inline constexpr const char* kDefaultDisplayName = "KAVRO";

// "&" first, then "<", ">", the double quote and the apostrophe.
std::string escape_xml(std::string_view text);
// Each line escaped and wrapped in <text>...</text>, back to back.
std::string toast_text_lines(const std::vector<std::string>& lines);
// The generic toast document for two to five lines (nine lines, no XML declaration).
std::string toast_document(std::string_view title, const std::vector<std::string>& lines);
// What the one-line toast builder shows: title and line, default sound, short duration.
std::string simple_toast_document(std::string_view title, std::string_view line);

// Where toasts are shown. Errors are the platform's display text.
class ToastLayer {
 public:
  virtual ~ToastLayer() = default;
  // False where the system has no toasts at all: the desktop's notifications stand in for them
  // from the start, not after a failure.
  virtual bool available() const { return true; }
  // The one-line toast of the ready-made builder.
  virtual Result<void> show_simple(const std::string& app_id, const std::string& title,
                                   const std::string& line) = 0;
  // A toast from our own XML document.
  virtual Result<void> show_document(const std::string& app_id, const std::string& xml) = 0;
};

// Windows Runtime toasts on Windows; elsewhere a layer that always answers an error.
ToastLayer& default_toast_layer();

// The first five lines: one line as a simple toast, more as the generic document.
Result<void> show_toast(ToastLayer& layer, const std::string& app_id, const std::string& title,
                        const std::vector<std::string>& lines);
// Through the notification plugin: the title, and every line joined by "\n". A non-empty `route`
// makes a click on it send the pages {route} (AppHandle::notify_with_click).
Result<void> show_plugin_notification(AppHandle& app, const std::string& title,
                                      const std::vector<std::string>& lines,
                                      const std::string& route = {});

// `route`: the page's address a click on the notification opens ("/chat/12"); empty for none.
Result<void> show_message_notifications(AppHandle& app, const std::string& title,
                                        const std::vector<std::string>& lines,
                                        const std::string& route = {});
Result<void> show_message_notifications(AppHandle& app, ToastLayer& layer, const std::string& title,
                                        const std::vector<std::string>& lines,
                                        const std::string& route = {});

// The identity registration steps that setup_notifications runs.
class AppUserModelLayer {
 public:
  virtual ~AppUserModelLayer() = default;
  virtual std::optional<std::filesystem::path> current_exe() = 0;
  virtual Result<void> register_app_user_model(const std::string& id,
                                               const std::string& display_name,
                                               const std::filesystem::path& exe_path,
                                               const std::filesystem::path& icon_path) = 0;
  virtual Result<void> set_process_app_user_model_id(const std::string& id) = 0;
};

// The real steps (module windows_toast_setup).
AppUserModelLayer& default_app_user_model_layer();

// Fixed when the program is built: <native source folder>/icons/icon.ico.
std::filesystem::path toast_icon_path();

// Registers the identity (a failure there is logged as "[notify] registration failed: ...")
// and sets the process's explicit ID, whose result it answers.
Result<void> setup_notifications(AppHandle& app);
Result<void> setup_notifications(AppHandle& app, AppUserModelLayer& layer);

}  // namespace kavro::notifications
