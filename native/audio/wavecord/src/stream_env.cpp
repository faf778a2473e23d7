/*
 * Supplies the real clock, sleep and thread creation behind the StreamEnv interface, and turns
 * spawn failures into message text.
 */
#include "wavecord/stream_env.hpp"

#include <chrono>
#include <system_error>

#include "wavecord/clock.hpp"
#include "wavecord/thread_name.hpp"

namespace wavecord {

namespace {
class SystemEnv final : public StreamEnv {
 public:
  std::uint64_t now_ns() override { return engine_now_ns(); }
  void sleep_ns(std::uint64_t ns) override {
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
  }
  std::thread spawn(std::string role, std::function<void()> body) override {
    return spawn_named(std::move(role), std::move(body));
  }
};
}  // namespace

StreamEnv& StreamEnv::system() {
  // Built on first use, which C++ makes thread-safe, and shared by all callers.
  static SystemEnv env;
  return env;
}

std::string spawn_error_text(const std::exception& e) {
  // For a system_error the code's message gives the bare system text, without any context that
  // what() may add.
  if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
    return system->code().message();
  }
  return e.what();
}

}  // namespace wavecord
