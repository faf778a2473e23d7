#include "command_handlers.hpp"

#include "kavro/downloads/downloads.hpp"
#include "kavro/downloads/reveal.hpp"
#include "kavro/global_keys/global_keys.hpp"
#include "kavro/notifications/notifications.hpp"

namespace kavro::shell {

CommandHandlers make_command_handlers() {
  CommandHandlers h;
  h.save_remote_file = [](framework::App& app, framework::Window*, const std::string& url,
                          const std::string& path, const std::string& download_id) {
    return downloads::save_remote_file(app, url, path, download_id);
  };
  h.cancel_download = [](const std::string& id) { downloads::cancel_download(id); };
  h.reveal_in_folder = [](const std::string& path) { downloads::reveal_in_folder(path); };
  h.show_message_notifications = [](framework::App& app, const std::string& title,
                                    const std::vector<std::string>& lines) {
    return notifications::show_message_notifications(app, title, lines);
  };
  h.register_global_key = [](framework::App& app, std::uint32_t id, const std::string& shortcut) {
    return global_keys::register_global_key(app, id, shortcut);
  };
  h.unregister_all_global_keys = [] { global_keys::unregister_all_global_keys(); };
  return h;
}

Result<void> setup_notifications_for(framework::App& app) {
  return notifications::setup_notifications(app);
}

}  // namespace kavro::shell
