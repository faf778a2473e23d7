#pragma once
// Test-only control of a running program, built only with the CMake option KAVRO_TEST_HOOKS: with
// KAVRO_TEST_HOOKS=1 in the environment the program reads commands from standard input, one per
// line, and acts as the user would:
//   tray-menu <id>                       a tray menu item was chosen
//   tray-icon <click|double> <left|right|middle> <up|down>   a tray icon event
//   close <label>                        the user closed that window
//   state                                prints one JSON line: the windows, open message boxes,
//                                        the titles of open file dialogs and open context menus
//   file-dialog [path]                   chooses the path in the open file dialogs; no path cancels
//   dismiss-dialogs                      closes the open message boxes
//   dismiss-menus                        closes the open context menus
//   foreign-page <url>                   opens <url> in a bare view of the program's profile,
//                                        with the windows' answer to device requests
// A build without the option has none of this (the file is not compiled in).

namespace kavro::qt {
class QtApp;
}

namespace kavro::shell {

#if KAVRO_TEST_HOOKS
void install_test_hooks_if_enabled(qt::QtApp& app);
#else
inline void install_test_hooks_if_enabled(qt::QtApp&) {}
#endif

}  // namespace kavro::shell
