/*
 * Turns a title and message lines into a toast, or into a plugin notification when no toast can be
 * shown, and registers the application identity at start-up. A message goes through
 * show_message_notifications, which picks the route to the screen; show_toast cuts and formats the
 * lines, and the XML builders escape each piece of text as they insert it. The platform work sits
 * behind ToastLayer and AppUserModelLayer, and the overloads without a layer argument pass in the
 * default one. Toasts and registration both take their id from app.identity(), so the two must
 * keep using the same field.
 */
#include "kavro/notifications/notifications.hpp"

#include <spdlog/spdlog.h>

#include "kavro/windows_toast_setup/windows_toast_setup.hpp"

#ifndef KAVRO_TOAST_ICON_PATH
#error "KAVRO_TOAST_ICON_PATH must name the build-time icon path"
#endif

namespace kavro::notifications {

namespace {

// The logger is looked up again on each call, so one registered or dropped later takes effect at
// once. Without one under kLogTarget, messages go to spdlog's default logger.
std::shared_ptr<spdlog::logger> log() {
  auto logger = spdlog::get(kLogTarget);
  return logger ? logger : spdlog::default_logger();
}

// Replaces in place and resumes after the inserted text, so a replacement that contains the
// searched text is not matched again: in "a&b" the match at 1 becomes "&amp;" and the search goes
// on at 6. `from` must not be empty, because an empty match is found at every position and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// Stateless adapter from the interface to the windows_toast_setup functions; it lets a test put
// another layer in their place.
class SetupLayer final : public AppUserModelLayer {
 public:
  std::optional<std::filesystem::path> current_exe() override {
    return windows_toast_setup::current_exe_path();
  }
  Result<void> register_app_user_model(const std::string& id, const std::string& display_name,
                                       const std::filesystem::path& exe_path,
                                       const std::filesystem::path& icon_path) override {
    return windows_toast_setup::register_app_user_model(id, display_name, exe_path, icon_path);
  }
  Result<void> set_process_app_user_model_id(const std::string& id) override {
    return windows_toast_setup::set_process_app_user_model_id(id);
  }
};

}  // namespace

// The ampersand goes first because the later replacements insert ampersands of their own. With "<"
// done first, "<" would become "&lt;" and then "&amp;lt;", which displays as the text "&lt;".
std::string escape_xml(std::string_view text) {
  std::string out(text);
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  replace_all(out, "\"", "&quot;");
  replace_all(out, "'", "&apos;");
  return out;
}

std::string toast_text_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "<text>" + escape_xml(line) + "</text>";
  return out;
}

// Does not limit the number of lines; show_toast cuts the list before calling. The title is the
// first <text> element and the lines follow it in the same binding.
std::string toast_document(std::string_view title, const std::vector<std::string>& lines) {
  return "<toast>\n"
         "  <visual>\n"
         "    <binding template=\"ToastGeneric\">\n"
         "      <text>" +
         escape_xml(title) +
         "</text>\n"
         "      " +
         toast_text_lines(lines) +
         "\n"
         "    </binding>\n"
         "  </visual>\n"
         "  <audio src=\"ms-winsoundevent:Notification.Default\"/>\n"
         "</toast>";
}

std::string simple_toast_document(std::string_view title, std::string_view line) {
  return "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text>" +
         escape_xml(title) + "</text><text>" + escape_xml(line) +
         "</text></binding></visual>"
         "<audio src=\"ms-winsoundevent:Notification.Default\"/></toast>";
}

Result<void> show_toast(ToastLayer& layer, const std::string& app_id, const std::string& title,
                        const std::vector<std::string>& lines) {
  // The minimum keeps the end iterator inside the vector: 7 lines copy 5, 2 lines copy 2.
  std::vector<std::string> shown(lines.begin(),
                                 lines.begin() + std::min(lines.size(), kMaxToastLines));
  // Nothing to show counts as success, and the layer is not called.
  if (shown.empty()) return {};
  if (shown.size() == 1) return layer.show_simple(app_id, title, shown.front());
  return layer.show_document(app_id, toast_document(title, shown));
}

Result<void> show_plugin_notification(AppHandle& app, const std::string& title,
                                      const std::vector<std::string>& lines,
                                      const std::string& route) {
  std::string body;
  // The separator goes before each line except the first, so {"a", "b"} gives "a\nb" with no
  // trailing break. No cut happens here; a caller that wants a limit passes a shortened list.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) body += '\n';
    body += lines[i];
  }
  if (route.empty()) return app.notify(title, body);
  return app.notify_with_click(title, body, Json{{"route", route}});
}

Result<void> show_message_notifications(AppHandle& app, ToastLayer& layer, const std::string& title,
                                        const std::vector<std::string>& lines,
                                        const std::string& route) {
  // Checked before either path, since the plugin path would otherwise show a title with an empty
  // body.
  if (lines.empty()) return {};
  if (!layer.available()) {
    // The desktop's notification is this system's toast: the same first five lines.
    const std::vector<std::string> shown(lines.begin(),
                                         lines.begin() + std::min(lines.size(), kMaxToastLines));
    return show_plugin_notification(app, title, shown, route);
  }
  auto shown = show_toast(layer, app.identity().identifier, title, lines);
  if (shown) return {};
  // The toast's error is only logged. From here the caller sees the plugin's result, so a failed
  // toast followed by a shown notification is a success.
  log()->warn("[notify] toast failed: {}", shown.error());
  return show_plugin_notification(app, title, lines, route);
}

Result<void> show_message_notifications(AppHandle& app, const std::string& title,
                                        const std::vector<std::string>& lines,
                                        const std::string& route) {
  return show_message_notifications(app, default_toast_layer(), title, lines, route);
}

AppUserModelLayer& default_app_user_model_layer() {
  // Built on first use and kept until the program ends, so the returned reference stays valid for
  // callers that hold it.
  static SetupLayer layer;
  return layer;
}

std::filesystem::path toast_icon_path() { return std::filesystem::path(KAVRO_TOAST_ICON_PATH); }

Result<void> setup_notifications(AppHandle& app, AppUserModelLayer& layer) {
  const auto& identity = app.identity();
  // The default replaces only a missing product name; a name that is present but empty is used as
  // it is.
  const std::string display_name = identity.product_name.value_or(kDefaultDisplayName);
  // Without an executable path the registration is skipped silently, and the process ID is still
  // set.
  if (auto exe = layer.current_exe()) {
    auto registered =
        layer.register_app_user_model(identity.identifier, display_name, *exe, toast_icon_path());
    if (!registered) log()->warn("[notify] registration failed: {}", registered.error());
  }
  return layer.set_process_app_user_model_id(identity.identifier);
}

Result<void> setup_notifications(AppHandle& app) {
  return setup_notifications(app, default_app_user_model_layer());
}

}  // namespace kavro::notifications
