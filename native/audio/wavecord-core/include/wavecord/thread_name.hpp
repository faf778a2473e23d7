#pragma once
// Named engine threads. The program keeps the full role name ("wavecord-watchdog"); the
// operating system gets as much of it as it allows (Linux: 15 bytes).

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace wavecord {

inline constexpr std::size_t kOsThreadNameMax = 15;

// The role name cut to what the OS accepts, never inside a UTF-8 sequence.
std::string os_thread_name(std::string_view role);

// Names the calling thread: the full role for current_thread_role(), the cut one for the OS.
void name_current_thread(std::string_view role);

// The role given to name_current_thread() on this thread; empty when none was.
std::string_view current_thread_role() noexcept;

// Starts a thread that names itself `role` and runs `body`. An exception escaping `body` ends
// the thread only (it is discarded). Throws std::system_error when the thread cannot be made.
std::thread spawn_named(std::string role, std::function<void()> body);

}  // namespace wavecord
