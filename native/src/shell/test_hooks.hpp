#pragma once
// Test-only control of a running program: with KAVRO_TEST_HOOKS=1 in the environment the program
// reads commands from standard input, one per line, and acts as the user would:
//   tray-menu <id>                       a tray menu item was chosen
//   tray-icon <click|double> <left|right|middle> <up|down>   a tray icon event
//   close <label>                        the user closed that window
//   state                                prints one JSON line: the windows and open message boxes
//   dismiss-dialogs                      closes the open message boxes
// Never active in a normal run.

namespace kavro::qt {
class QtApp;
}

namespace kavro::shell {

void install_test_hooks_if_enabled(qt::QtApp& app);

}  // namespace kavro::shell
