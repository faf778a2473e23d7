// Installing on Linux and other POSIX systems: the package is the new executable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "kavro/plugins/updater.hpp"

namespace kavro::plugins {

namespace {

namespace fs = std::filesystem;

// Must be called before another system call can change errno. In fail(errno_text()) the argument
// is evaluated before fail closes and unlinks.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

class FileReplacingInstaller final : public Installer {
 public:
  explicit FileReplacingInstaller(fs::path target) : target_(std::move(target)) {}

  Result<void> install(const fs::path& package) override {
    // The target must already exist, because its permission bits are copied to the new file.
    struct stat target_stat {};
    if (::stat(target_.c_str(), &target_stat) != 0) {
      return make_error("cannot install over " + target_.string() + ": " + errno_text());
    }
    // The new file is written beside the target so that the final rename stays on one file system
    // and is atomic: a crash leaves the old or the new program, never half of one.
    std::string temp =
        (target_.parent_path() / ("." + target_.filename().string() + ".update-XXXXXX")).string();
    // mkstemp writes the chosen name into temp and creates the file, readable and writable by its
    // owner alone until fchmod.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return make_error("cannot install over " + target_.string() + ": " + errno_text());
    auto fail = [&](const std::string& what) {
      std::string text = "cannot install over " + target_.string() + ": " + what;
      // fd is captured by reference: once it is set to -1, a later failure does not close the
      // descriptor again.
      if (fd >= 0) ::close(fd);
      ::unlink(temp.c_str());
      return make_error(text);
    };

    std::ifstream in(package, std::ios::binary);
    if (!in) return fail("cannot read the package");
    std::vector<char> chunk(1 << 16);
    // The last short read fails but still delivers bytes, hence the gcount test. A package of
    // 150000 bytes arrives as 65536, 65536 and 18928.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      const char* data = chunk.data();
      auto left = static_cast<std::size_t>(in.gcount());
      while (left > 0) {
        // write may take fewer bytes than asked, so the loop continues from where it stopped; an
        // interrupted call is repeated.
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text());
        data += n;
        left -= static_cast<std::size_t>(n);
      }
    }
    if (in.bad()) return fail("cannot read the package");
    // The mask drops the file type, so 0100755 becomes 0755. The data must be on disk before the
    // rename, or a crash could leave the new name on incomplete contents.
    if (::fchmod(fd, target_stat.st_mode & 07777) != 0 || ::fsync(fd) != 0)
      return fail(errno_text());
    if (::close(fd) != 0) {
      fd = -1;
      return fail(errno_text());
    }
    fd = -1;
    if (::rename(temp.c_str(), target_.c_str()) != 0) return fail(errno_text());
    // Syncing the folder makes the rename itself durable. Failure is ignored, since the new
    // program is already in place.
    int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    std::error_code ec;
    fs::remove(package, ec);
    return {};
  }

 private:
  fs::path target_;
};

}  // namespace

std::unique_ptr<Installer> make_file_replacing_installer(fs::path target) {
  return std::make_unique<FileReplacingInstaller>(std::move(target));
}

std::unique_ptr<Installer> make_platform_installer() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // Where the link cannot be read the path is empty, and the error appears when install calls
  // stat, not here.
  return make_file_replacing_installer(ec ? fs::path() : self);
}

}  // namespace kavro::plugins
