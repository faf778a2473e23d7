/*
 * Fills the router's table of callable commands with lambdas that forward to the capture,
 * download, notification and global key modules. The lambdas capture nothing: the capture layers
 * they share come from capture_services, and the app and capture state arrive as arguments on each
 * call. Saving a file is the one command that does more than forward, since its path is checked
 * first.
 */
#include "command_handlers.hpp"

#include <QStandardPaths>
#include <filesystem>

#include "kavro/downloads/downloads.hpp"
#include "kavro/downloads/reveal.hpp"
#include "kavro/downloads/save_target.hpp"
#include "kavro/framework/chosen_paths.hpp"
#include "kavro/global_keys/global_keys.hpp"
#include "kavro/native_capture/commands.hpp"
#include "kavro/native_capture/diagnostics.hpp"
#include "kavro/native_capture/platform_layers.hpp"
#include "kavro/notifications/notifications.hpp"
#if KAVRO_HAVE_MEDIA_ROOM_CLIENT
#include "kavro/media_room_client/module.hpp"
#endif

namespace kavro::shell {
namespace {

namespace nc = native_capture;

// The screen share's layers of this build, made once on first use and kept for the whole run
// (commands may use them from any runtime thread). The room client's module is opened only when
// the share first asks the client anything.
struct CaptureLayers {
  // Members are initialised in declaration order, and services is built by dereferencing the four
  // pointers, so it has to stay last.
  std::unique_ptr<nc::DesktopSources> desktop = nc::make_desktop_sources();
  std::unique_ptr<nc::ScreenCapture> capture = nc::make_screen_capture();
#if KAVRO_HAVE_MEDIA_ROOM_CLIENT
  std::unique_ptr<nc::RoomClient> rooms = media_room::make_on_demand_room_client();
#else
  std::unique_ptr<nc::RoomClient> rooms = nc::make_unavailable_room_client();
#endif
  std::unique_ptr<nc::Registry> registry = nc::make_system_registry();
  nc::CaptureServices services{*desktop, *capture, *rooms, *registry};
};

// The function-local static is built by the first caller, while concurrent callers wait for it.
// Stopping a share or preview does not come through here, so neither creates the layers.
const nc::CaptureServices& capture_services() {
  static CaptureLayers layers;
  return layers.services;
}

}  // namespace

CommandHandlers make_command_handlers() {
  CommandHandlers h;
  // The services are fetched inside the lambda, so filling the table creates no capture layers;
  // the first command that needs them does.
  h.start_native_screen_share = [](App& app, NativeCaptureState& state,
                                   const ScreenShareRequest& request) {
    return nc::commands::start_native_screen_share(app, capture_services(), state, request);
  };
  h.stop_native_screen_share = [](NativeCaptureState& state) {
    return nc::commands::stop_native_screen_share(state);
  };
  h.start_native_preview = [](App& app, NativeCaptureState& state, const std::string& source_id) {
    return nc::commands::start_native_preview(app, capture_services(), state, source_id);
  };
  h.stop_native_preview = [](NativeCaptureState& state) {
    return nc::commands::stop_native_preview(state);
  };
  // The state is part of the handler's signature but is not used for listing.
  h.list_capturable_windows = [](NativeCaptureState&) {
    return nc::commands::list_capturable_windows(capture_services());
  };
  h.collect_screen_share_diagnostics = [](App& app) {
    return nc::commands::collect_screen_share_diagnostics(app, capture_services());
  };
  // The window argument is ignored.
  h.save_remote_file = [](framework::App& app, framework::Window*, const std::string& url,
                          const std::string& path, const std::string& download_id) -> Result<void> {
    // The page names the file; only one the user picked, or one in the downloads folder, is taken.
    const auto downloads_folder = std::filesystem::path(
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdU16String());
    // The folder is passed on as UTF-16, so names outside the system code page survive. The check
    // must come before the download, and its result, not the page's raw path, is what
    // save_remote_file receives. On refusal the error goes back and no download starts.
    auto target =
        downloads::check_save_target(path, framework::is_chosen_save_path(path), downloads_folder);
    if (!target) return Error{target.error()};
    return downloads::save_remote_file(app, url, std::move(target.value()), download_id);
  };
  // This handler and the reveal one return nothing, so the router resolves the call whatever came
  // of it.
  h.cancel_download = [](const std::string& id) { downloads::cancel_download(id); };
  h.reveal_in_folder = [](const std::string& path) { downloads::reveal_in_folder(path); };
  h.show_message_notifications = [](framework::App& app, const std::string& title,
                                    const std::vector<std::string>& lines,
                                    const std::string& route) {
    return notifications::show_message_notifications(app, title, lines, route);
  };
  h.register_global_key = [](framework::App& app, std::uint32_t id, const std::string& shortcut) {
    return global_keys::register_global_key(app, id, shortcut);
  };
  // Also without a result; the page gets a plain success once the call returns.
  h.unregister_all_global_keys = [] { global_keys::unregister_all_global_keys(); };
  return h;
}

Result<void> setup_notifications_for(framework::App& app) {
  return notifications::setup_notifications(app);
}

}  // namespace kavro::shell
