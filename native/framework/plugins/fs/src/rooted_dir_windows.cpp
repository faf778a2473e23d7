// The Windows build walks by name under the configured folder: it has no openat. Its links need
// an administrator or developer mode to be made at all, and the path guard has judged each one
// the call meets; the handle walk of the other platforms is what closes the moment between the
// check and the open.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "rooted_dir.hpp"

namespace kavro::plugins::fs_detail {

namespace fs = std::filesystem;

namespace {

Error os_error(const std::error_code& ec) { return make_error(ec.message()); }

}  // namespace

Result<RootedDir> RootedDir::open(const fs::path& root) {
  const fs::path normal = root.lexically_normal();
  std::error_code ec;
  if (!fs::is_directory(normal, ec)) return make_error(std::string(kOutsideFolder));
  return RootedDir(-1, normal, fs::weakly_canonical(normal, ec));
}

RootedDir::~RootedDir() = default;

RootedDir::RootedDir(RootedDir&& other) noexcept
    : fd_(other.fd_), root_(std::move(other.root_)), real_root_(std::move(other.real_root_)) {}

Result<int> RootedDir::open_file(const fs::path& relative, int flags) const {
  const fs::path path = relative.empty() ? root_ : root_ / relative;
  const bool writes = (flags & (_O_WRONLY | _O_RDWR | _O_CREAT | _O_TRUNC)) != 0;
  std::error_code ec;
  if (writes && fs::is_symlink(fs::symlink_status(path, ec))) {
    return make_error(std::string(kThroughLink));
  }
  const int fd = ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return os_error(std::error_code(errno, std::generic_category()));
  return fd;
}

Result<bool> RootedDir::exists(const fs::path& relative) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(relative.empty() ? root_ : root_ / relative, ec));
}

Result<void> RootedDir::make_dir(const fs::path& relative, bool recursive) const {
  const fs::path path = relative.empty() ? root_ : root_ / relative;
  std::error_code ec;
  if (recursive) {
    fs::create_directories(path, ec);
  } else if (!fs::create_directory(path, ec) && !ec) {
    ec = std::make_error_code(std::errc::file_exists);
  }
  if (ec) return os_error(ec);
  return {};
}

Result<std::vector<DirEntry>> RootedDir::list(const fs::path& relative) const {
  std::error_code ec;
  std::vector<DirEntry> entries;
  fs::directory_iterator it(relative.empty() ? root_ : root_ / relative, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto status = it->symlink_status(ec);
    if (ec) break;
    const std::u8string name = it->path().filename().u8string();
    entries.push_back({std::string(name.begin(), name.end()), fs::is_directory(status),
                       fs::is_regular_file(status), fs::is_symlink(status)});
  }
  if (ec) return os_error(ec);
  return entries;
}

Result<void> RootedDir::remove(const fs::path& relative, bool recursive) const {
  const fs::path path = relative.empty() ? root_ : root_ / relative;
  std::error_code ec;
  if (recursive) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec) return os_error(ec);
  return {};
}

}  // namespace kavro::plugins::fs_detail
