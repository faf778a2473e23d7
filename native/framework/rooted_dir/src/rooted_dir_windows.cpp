// The Windows build walks by name under the configured folder: it has no openat. Its links need
// an administrator or developer mode to be made at all; under kFollowInside the caller's check of
// the path has judged each one the call meets, and under kRefuse every name on the way is looked
// at here (a reparse point: a link or a junction). The handle walk of the other platforms is what
// closes the moment between the look and the open.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "kavro/framework/rooted_dir.hpp"

namespace kavro::framework {

namespace fs = std::filesystem;

namespace {

Error os_error(const std::error_code& ec) { return make_error(ec.message()); }

bool is_reparse_point(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

struct RootedDir::Walker {
  const RootedDir& dir;

  // The path of `relative` under the folder; under kRefuse refused when a name on the way (the
  // last one too, unless `last_may_be_link`: the caller looks at it) is a link.
  Result<fs::path> full(const fs::path& relative, bool last_may_be_link) const {
    if (relative.empty()) return dir.root_;
    fs::path at = dir.root_;
    if (dir.links_ == Links::kRefuse) {
      for (auto it = relative.begin(); it != relative.end(); ++it) {
        at /= *it;
        const bool last = std::next(it) == relative.end();
        if ((!last || !last_may_be_link) && is_reparse_point(at))
          return make_error(std::string(kLinkOnPath));
      }
      return at;
    }
    return dir.root_ / relative;
  }
};

Result<RootedDir> RootedDir::open(const fs::path& root, Links links) {
  const fs::path normal = root.lexically_normal();
  std::error_code ec;
  if (!fs::is_directory(normal, ec)) return make_error(std::string(kOutsideFolder));
  return RootedDir(-1, normal, fs::weakly_canonical(normal, ec), links);
}

RootedDir::~RootedDir() = default;

RootedDir::RootedDir(RootedDir&& other) noexcept
    : fd_(other.fd_),
      root_(std::move(other.root_)),
      real_root_(std::move(other.real_root_)),
      links_(other.links_) {}

Result<int> RootedDir::open_file(const fs::path& relative, int flags) const {
  const bool writes = (flags & (_O_WRONLY | _O_RDWR | _O_CREAT | _O_TRUNC)) != 0;
  auto path = Walker{*this}.full(relative, writes);
  if (!path) return Error{path.error()};
  std::error_code ec;
  if (writes && (fs::is_symlink(fs::symlink_status(*path, ec)) || is_reparse_point(*path))) {
    return make_error(std::string(kThroughLink));
  }
  const int fd = ::_wopen(path->c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return os_error(std::error_code(errno, std::generic_category()));
  return fd;
}

Result<std::optional<DirEntry>> RootedDir::entry(const fs::path& relative) const {
  auto path = Walker{*this}.full(relative, true);
  if (!path) return Error{path.error()};
  std::error_code ec;
  const auto status = fs::symlink_status(*path, ec);
  if (!fs::exists(status)) return std::optional<DirEntry>();
  const std::u8string name = relative.filename().u8string();
  return std::optional<DirEntry>(DirEntry{std::string(name.begin(), name.end()),
                                          fs::is_directory(status), fs::is_regular_file(status),
                                          fs::is_symlink(status) || is_reparse_point(*path)});
}

Result<bool> RootedDir::exists(const fs::path& relative) const {
  auto there = entry(relative);
  if (!there) return Error{there.error()};
  return there->has_value();
}

Result<void> RootedDir::make_dir(const fs::path& relative, bool recursive) const {
  auto path = Walker{*this}.full(relative, false);
  if (!path) return Error{path.error()};
  std::error_code ec;
  if (recursive) {
    fs::create_directories(*path, ec);
  } else if (!fs::create_directory(*path, ec) && !ec) {
    ec = std::make_error_code(std::errc::file_exists);
  }
  if (ec) return os_error(ec);
  return {};
}

Result<std::vector<DirEntry>> RootedDir::list(const fs::path& relative) const {
  auto path = Walker{*this}.full(relative, false);
  if (!path) return Error{path.error()};
  std::error_code ec;
  std::vector<DirEntry> entries;
  fs::directory_iterator it(*path, ec), end;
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
  auto path = Walker{*this}.full(relative, true);
  if (!path) return Error{path.error()};
  std::error_code ec;
  if (recursive) {
    fs::remove_all(*path, ec);
  } else {
    fs::remove(*path, ec);
  }
  if (ec) return os_error(ec);
  return {};
}

Result<void> RootedDir::rename(const fs::path& from, const fs::path& to) const {
  auto source = Walker{*this}.full(from, true);
  if (!source) return Error{source.error()};
  auto target = Walker{*this}.full(to, true);
  if (!target) return Error{target.error()};
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(*target, ec)) || is_reparse_point(*target))
    return make_error(std::string(kThroughLink));
  fs::rename(*source, *target, ec);  // replaces a file there (MoveFileEx)
  if (ec) return os_error(ec);
  return {};
}

Result<RootedDir> RootedDir::open_folder(const fs::path& relative) const {
  auto path = Walker{*this}.full(relative, false);
  if (!path) return Error{path.error()};
  std::error_code ec;
  if (!fs::is_directory(*path, ec)) {
    return os_error(ec ? ec : std::make_error_code(std::errc::not_a_directory));
  }
  return RootedDir(-1, path->lexically_normal(), (real_root_ / relative).lexically_normal(),
                   links_);
}

}  // namespace kavro::framework
