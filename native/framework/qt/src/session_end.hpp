#pragma once
// The ways the system asks the program to end, besides its own "quit": SIGTERM (a logout or a
// shutdown) and SIGINT (Ctrl+C in a terminal) elsewhere, the session-end messages on Windows. Each
// calls `request_exit` on the UI thread, so the program ends through its normal shutdown, which
// writes out the pages' storage.

#include <functional>

class QObject;

namespace kavro::qt {

// Installs the handling for the rest of the process; `owner` (the application object) lives as
// long as requests may arrive. `request_exit` may be called more than once.
void on_session_end(QObject* owner, std::function<void(const char* why)> request_exit);

}  // namespace kavro::qt
