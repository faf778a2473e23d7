#pragma once
// The framework's plugins that need the desktop: dialogs, process restart, opening links and files,
// and global shortcuts (registered without shortcuts).

#include <memory>
#include <string>

#include "kavro/framework/plugin.hpp"

namespace kavro::qt {

std::unique_ptr<framework::Plugin> make_dialog_plugin();
std::unique_ptr<framework::Plugin> make_process_plugin();
std::unique_ptr<framework::Plugin> make_shell_plugin();
std::unique_ptr<framework::Plugin> make_global_shortcut_plugin();
std::unique_ptr<framework::Plugin> make_notification_plugin();
// Logging at level Info to standard output, "<product>.log" in the log folder and the pages'
// consoles.
std::unique_ptr<framework::Plugin> make_log_plugin();

// What the shell plugin opens: http, https, mailto and tel addresses, and absolute paths of
// existing files. Every other scheme (file:, smb:, javascript:, ...) is refused.
Result<void> check_openable(const std::string& target);
// What the log says of a link the shell opens or refuses: its scheme and host, nothing of its path
// or query ("https://example.org", "mailto: address", "a file").
std::string link_origin(const std::string& target);

}  // namespace kavro::qt
