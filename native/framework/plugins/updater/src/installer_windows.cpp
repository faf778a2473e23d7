// Installing on Windows: the verified package is an installer program; it is started and the
// program ends so that the installer can replace its files.
#include <shellapi.h>
#include <windows.h>

#include "kavro/plugins/updater.hpp"

namespace kavro::plugins {

namespace {

class StartingInstaller final : public Installer {
 public:
  Result<void> install(const std::filesystem::path& package) override {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"open";  // "open" lets an installer that asks for elevation get it
    info.lpFile = package.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
      return make_error("cannot start the installer " + package.string() + ": error " +
                        std::to_string(GetLastError()));
    }
    return {};
  }
  bool exits_after_install() const override { return true; }
};

}  // namespace

std::unique_ptr<Installer> make_platform_installer() {
  return std::make_unique<StartingInstaller>();
}

}  // namespace kavro::plugins
