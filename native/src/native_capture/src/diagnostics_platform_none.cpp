// Systems without a registry or remote-desktop sessions: the version reads "Unknown".
#include "kavro/native_capture/diagnostics.hpp"

namespace kavro::native_capture {
namespace {

class NoRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open_local_machine(const std::string&) override { return nullptr; }
};

}  // namespace

std::unique_ptr<Registry> make_system_registry() { return std::make_unique<NoRegistry>(); }

bool system_remote_session() { return false; }

}  // namespace kavro::native_capture
