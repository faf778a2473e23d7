/*
 * Creates the folders leading to a database and the database file, then answers its path under the
 * folder's real location. The POSIX version walks down by folder handles, each step relative to
 * the one before, so a part renamed midway cannot redirect the walk. The Windows version checks
 * each part by name before it creates anything.
 */
#include "database_location.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavro::plugins::sql {

namespace fs = std::filesystem;

namespace {

Error os_error(int err) { return make_error(std::generic_category().message(err)); }
Error through_link() { return make_error(kThroughLink); }

}  // namespace

#ifndef _WIN32

Result<fs::path> prepare_database_file(const fs::path& folder, const fs::path& relative) {
  std::error_code ec;
  fs::create_directories(folder, ec);  // the program's own folder, named by no page
  // Needs the folder to exist, so a failed creation above surfaces here as this call's error.
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return make_error(ec.message());
  std::vector<std::string> names;
  for (const auto& part : relative) names.push_back(part.string());
  if (names.empty()) return os_error(EISDIR);
  int at = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return os_error(errno);
  auto fail = [&at](Error e) {
    ::close(at);
    return e;
  };
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const char* name = names[i].c_str();
    if (::mkdirat(at, name, 0777) != 0 && errno != EEXIST) return fail(os_error(errno));
    const int next = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A plain file in place of a folder also gives ENOTDIR, so it gets the same answer as a link.
    if (next < 0)
      return fail(errno == ELOOP || errno == ENOTDIR ? through_link() : os_error(errno));
    ::close(at);
    at = next;
  }
  // Without O_TRUNC, an existing database keeps its contents.
  const int file =
      ::openat(at, names.back().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (file < 0) return fail(errno == ELOOP ? through_link() : os_error(errno));
  ::close(file);
  ::close(at);
  return real / relative;
}

#else

Result<fs::path> prepare_database_file(const fs::path& folder, const fs::path& relative) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(folder, ec);
  fs::path at = real;
  for (const auto& part : relative) {
    at /= part;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return through_link();
  }
  fs::create_directories(at.parent_path(), ec);
  if (ec) return make_error(ec.message());
  return at;
}

#endif

}  // namespace kavro::plugins::sql
