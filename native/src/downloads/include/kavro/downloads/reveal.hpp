#pragma once
// Showing a downloaded file in the desktop's file manager.
//
// Command: reveal_in_folder(path) -> null, always. Windows starts Explorer (by its full path in
// the Windows folder) with "/select," and the path; Linux opens the containing folder with the
// desktop's default handler (xdg-open). The program is not waited for; a failure to start it is
// ignored; the path is not validated.

#include <functional>
#include <string>
#include <vector>

namespace kavro::downloads {

// The program and arguments that reveal `path` on this platform.
std::vector<std::string> reveal_command(const std::string& path);

// Starts argv[0] (a full path as it is, a bare name looked up on the search path) with the other
// arguments, without a shell and without waiting; false when it could not be started.
bool launch_detached(const std::vector<std::string>& argv);

#ifdef _WIN32
// The Windows folder (GetWindowsDirectoryW, else %SystemRoot%), without a trailing separator.
std::string windows_directory();
#endif

using Launcher = std::function<bool(const std::vector<std::string>& argv)>;

void reveal_in_folder(const std::string& path);
void reveal_in_folder(const std::string& path, const Launcher& launch);

// One argument as the Windows C runtime splits a command line back: quoted when it is empty or
// holds a space or tab, with backslashes doubled only before a quote.
std::string quote_windows_argument(const std::string& arg);
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace kavro::downloads
