#pragma once
namespace kavro::shell {

// Assembles the application, builds the built-in configuration on its own thread, builds the
// application and runs the event loop. Never returns: the process ends with the application's
// exit code, or 101 on a fatal start-up error.
[[noreturn]] void run(int argc, char** argv);

}  // namespace kavro::shell
