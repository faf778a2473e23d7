// The one place where the platform's input hook is chosen.
#include "kavro/global_keys/input_hook.hpp"

#if defined(_WIN32)
#include "win32_input_hook.hpp"
#elif defined(KAVRO_HAVE_X11)
#include "x11_input_hook.hpp"
#endif

namespace kavro::global_keys {

#if !defined(_WIN32) && !defined(KAVRO_HAVE_X11)
namespace {

// Where the build has no desktop-wide input source: the listener fails and says why.
class UnavailableInputHook final : public InputHook {
 public:
  std::string_view short_name() const override { return "none"; }
  Result<void> run(const InputReceiver&) override {
    return make_error("no desktop-wide input hook in this build");
  }
  void request_stop() override {}
};

}  // namespace
#endif

std::unique_ptr<InputHook> make_default_input_hook() {
#if defined(_WIN32)
  return std::make_unique<detail::Win32InputHook>();
#elif defined(KAVRO_HAVE_X11)
  return std::make_unique<detail::X11InputHook>();
#else
  return std::make_unique<UnavailableInputHook>();
#endif
}

}  // namespace kavro::global_keys
