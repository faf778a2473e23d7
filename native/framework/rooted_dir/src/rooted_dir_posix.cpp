/*
 * Path operations run in two phases on POSIX: Walker::locate turns a relative path into a parent
 * folder handle plus one last name, and the operation then issues a single *at system call on that
 * pair. Reads, listings and folder opens go through Walker::open, which repeats the walk when the
 * last name turns into a link between the two phases. Handles met on the way belong to UniqueFd,
 * so an early return closes them; a handle handed to a caller is a plain int or sits in a new
 * RootedDir. Failures travel as message text, which entry() compares to tell "nothing there" from
 * a real error.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <system_error>

#include "kavro/framework/path_rules.hpp"
#include "kavro/framework/rooted_dir.hpp"

namespace kavro::framework {

namespace fs = std::filesystem;

namespace {

// Sole owner of one descriptor, closed on destruction; -1 means it holds none. The default
// constructor is needed by chain.resize(1) in the walk.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Without this test a self-move would close the descriptor and leave -1 behind.
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Error os_error(int err) { return make_error(std::generic_category().message(err)); }
// An Error is judged here by its text, so this works only while os_error builds its message from
// the same generic category. ENOTDIR counts as missing too: nothing can lie below a plain file.
bool is_missing(const std::string& error) {
  return error == std::generic_category().message(ENOENT) ||
         error == std::generic_category().message(ENOTDIR);
}
Error outside() { return make_error(std::string(kOutsideFolder)); }
Error link_on_path() { return make_error(std::string(kLinkOnPath)); }
Error through_link() { return make_error(std::string(kThroughLink)); }

// Puts the names of `path` ahead of those still to walk, in their order: with {f} waiting,
// "media/b" gives {media, b, f}. A leading "/" is dropped by relative_path().
void push_front_parts(std::deque<std::string>& parts, const fs::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path.relative_path()) names.push_back(part.string());
  parts.insert(parts.begin(), names.begin(), names.end());
}

Result<std::string> read_link_at(int dir, const std::string& name) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) return os_error(errno);
    // readlinkat neither ends the text with a zero nor reports that it cut it short. A result that
    // fills the buffer may be cut, so it is read again at double the size: 256, then 512, and so
    // on.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

// Where a name lies: the handle of the folder holding it and the name in that folder (empty for
// the root itself, whose own handle `parent` then is).
struct Located {
  UniqueFd parent;
  std::string name;
};

// Walks `relative` from the root. Each folder on the way is opened with O_NOFOLLOW from the one
// before, so what a name means is fixed by the handle in hand; a link is read and its target walked
// the same way (an absolute target only when it names a place inside the root), ".." of a target
// going back along the folders walked so far and never above the root.
struct RootedDir::Walker {
  const RootedDir& dir;

  // Gives the parent handle and last name without opening what that name stands for. A missing
  // last name is still a success, so callers can create it; a missing name earlier is ENOENT
  // unless `create_folders` makes it. With `follow_last` false a final link is returned as itself.
  Result<Located> locate(const fs::path& relative, bool create_folders, bool follow_last) const {
    std::deque<std::string> parts;
    push_front_parts(parts, relative);
    std::vector<UniqueFd> chain;
    // The chain starts with a duplicate of the root's handle, since its members are closed or
    // moved out to the caller while dir.fd_ must stay open.
    chain.emplace_back(::fcntl(dir.fd_, F_DUPFD_CLOEXEC, 0));
    if (chain.back().get() < 0) return os_error(errno);
    int links = 0;
    while (!parts.empty()) {
      const std::string name = std::move(parts.front());
      parts.pop_front();
      if (name.empty() || name == ".") continue;
      if (name == "..") {
        // Only the root is left, so one more step up would leave it. A link in the root to
        // "../outside" ends here, while a link in "a" to "../media/f" just drops "a" and goes on
        // to "media".
        if (chain.size() == 1) return outside();
        chain.pop_back();
        continue;
      }
      // Judged anew on each turn, because a followed link puts its target's names in front: the
      // last name of the path may become several.
      const bool last = parts.empty();
      const int at = chain.back().get();
      struct stat st {};
      if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        if (err == ENOENT && last) return Located{std::move(chain.back()), name};
        if (err == ENOENT && create_folders) {
          if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return os_error(errno);
          parts.push_front(name);  // made (or made meanwhile by another): look again
          continue;
        }
        return os_error(err);
      }
      if (S_ISLNK(st.st_mode)) {
        // Stands before the kRefuse test so that remove, rename and entry can still deal with a
        // link itself under that rule.
        if (last && !follow_last) return Located{std::move(chain.back()), name};
        if (dir.links_ == Links::kRefuse) return link_on_path();
        // Bounds link cycles such as a -> b -> a. Names swapped during the walk draw on the same
        // count below.
        if (++links > kMaxLinks) return os_error(ELOOP);
        auto target = read_link_at(at, name);
        if (!target) return Error{target.error()};
        fs::path to = fs::path(*target).lexically_normal();
        if (to.is_absolute()) {
          // Judged by the folder's configured name and by its real one: either may be written.
          const fs::path* base = nullptr;
          for (const fs::path* root : {&dir.root_, &dir.real_root_}) {
            if (!base && (to == *root || is_inside(to, *root))) base = root;
          }
          if (!base) return outside();
          // With a root configured as /data and really at /mnt/data, a target /mnt/data/media/f
          // becomes "media/f". A target equal to the root becomes ".", which the loop skips.
          to = to.lexically_relative(*base);
          // An absolute target starts again at the root, so the folders walked so far are closed.
          // `at` refers to a closed handle from here on if the walk was below the root.
          chain.resize(1);
        }
        push_front_parts(parts, to);
        continue;
      }
      if (last) return Located{std::move(chain.back()), name};
      if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
      // O_NOFOLLOW makes a link put here since fstatat fail the open instead of being followed.
      UniqueFd next(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) {
        const int err = errno;
        // Swapped for a link (or a file) since it was examined: examine it again.
        if ((err == ELOOP || err == ENOTDIR) && ++links <= kMaxLinks) {
          parts.push_front(name);
          continue;
        }
        return os_error(err);
      }
      chain.push_back(std::move(next));
    }
    // Reached when no last name remains: an empty path, or one whose final step was "." or "..".
    // The handle is then the folder itself.
    return Located{std::move(chain.back()), std::string()};
  }

  // Opens what `relative` names; a final link swapped in after the walk makes it walk again.
  Result<int> open(const fs::path& relative, int flags) const {
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
    for (int attempt = 0; attempt < kMaxLinks; ++attempt) {
      // For a write the final link is left in place, so the O_NOFOLLOW open below fails with ELOOP
      // and is reported as kThroughLink.
      auto where = locate(relative, false, !writes);
      if (!where) return Error{where.error()};
      const char* name = where->name.empty() ? "." : where->name.c_str();
      const int fd = ::openat(where->parent.get(), name, flags | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) return fd;
      const int err = errno;
      // A folder asked for with O_DIRECTORY answers ENOTDIR, not ELOOP, when a link has been
      // swapped in: look again unless what is there now is a file.
      bool swapped = err == ELOOP;
      if (err == ENOTDIR && (flags & O_DIRECTORY) != 0) {
        struct stat st {};
        // A link, a folder or nothing at all there now means the name changed after the open
        // failed, so the walk is worth repeating. A plain file keeps its ENOTDIR.
        swapped = ::fstatat(where->parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                  S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode);
      }
      if (!swapped) return os_error(err);
      if (writes) return through_link();
    }
    return os_error(ELOOP);
  }
};

namespace {

// Removes `name` in the folder `dir` and, for a folder, everything in it; links are removed, never
// followed.
Result<void> remove_tree_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) {
    // Opened with O_NOFOLLOW, so a folder replaced by a link after the look above gives an error
    // and the link's target is not entered.
    UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) return os_error(errno);
    // closedir closes the descriptor its stream was made from; the duplicate leaves `sub` usable
    // for removing the children.
    DIR* stream = ::fdopendir(::fcntl(sub.get(), F_DUPFD_CLOEXEC, 0));
    if (stream == nullptr) return os_error(errno);
    // Names are gathered before anything is deleted, because what readdir returns from a folder
    // being changed is unspecified.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(stream)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") names.push_back(child);
    }
    ::closedir(stream);
    for (const auto& child : names) {
      // The first failure ends the removal; entries already deleted stay deleted.
      if (auto r = remove_tree_at(sub.get(), child); !r) return r;
    }
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return os_error(errno);
    return {};
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0) return os_error(errno);
  return {};
}

}  // namespace

Result<RootedDir> RootedDir::open(const fs::path& root, Links links) {
  const fs::path normal = root.lexically_normal();
  // No O_NOFOLLOW here: the root itself may be reached through a link.
  const int fd = ::open(normal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::error_code ec;
  fs::path real = fs::canonical(normal, ec);
  if (ec) real = normal;
  return RootedDir(fd, normal, real, links);
}

RootedDir::~RootedDir() {
  if (fd_ >= 0) ::close(fd_);
}

RootedDir::RootedDir(RootedDir&& other) noexcept
    : fd_(other.fd_),
      root_(std::move(other.root_)),
      real_root_(std::move(other.real_root_)),
      links_(other.links_) {
  // Keeps the moved-from object's destructor from closing the handle now held here.
  other.fd_ = -1;
}

Result<int> RootedDir::open_file(const fs::path& relative, int flags) const {
  return Walker{*this}.open(relative, flags);
}

Result<std::optional<DirEntry>> RootedDir::entry(const fs::path& relative) const {
  auto where = Walker{*this}.locate(relative, false, false);
  if (!where) {
    // A missing or non-folder name on the way also means nothing is there: "a/nothing/x" yields an
    // empty optional, not an error.
    if (is_missing(where.error())) return std::optional<DirEntry>();
    return Error{where.error()};
  }
  struct stat st {};
  const char* name = where->name.empty() ? "." : where->name.c_str();
  if (::fstatat(where->parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<DirEntry>();
    return os_error(errno);
  }
  return std::optional<DirEntry>(
      DirEntry{where->name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), S_ISLNK(st.st_mode)});
}

Result<bool> RootedDir::exists(const fs::path& relative) const {
  auto there = entry(relative);
  if (!there) return Error{there.error()};
  return there->has_value();
}

Result<void> RootedDir::make_dir(const fs::path& relative, bool recursive) const {
  // `recursive` also follows a final link, so a link to an existing inside folder counts as that
  // folder. Without it the link's name is taken and mkdirat answers EEXIST.
  auto where = Walker{*this}.locate(relative, recursive, recursive);
  if (!where) return Error{where.error()};
  if (where->name.empty()) return recursive ? Result<void>{} : os_error(EEXIST);
  if (::mkdirat(where->parent.get(), where->name.c_str(), 0777) == 0) return {};
  const int err = errno;
  struct stat st {};
  if (recursive && err == EEXIST &&
      ::fstatat(where->parent.get(), where->name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
    return {};
  return os_error(err);
}

Result<std::vector<DirEntry>> RootedDir::list(const fs::path& relative) const {
  auto fd = Walker{*this}.open(relative, O_RDONLY | O_DIRECTORY);
  if (!fd) return Error{fd.error()};
  // From here the stream owns the descriptor and closedir closes it; only on failure must it be
  // closed by hand, with errno saved first.
  DIR* stream = ::fdopendir(*fd);
  if (stream == nullptr) {
    const int err = errno;
    ::close(*fd);
    return os_error(err);
  }
  std::vector<DirEntry> entries;
  while (dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry that vanished since readdir named it is left out rather than failing the listing.
    if (::fstatat(::dirfd(stream), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back({name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), S_ISLNK(st.st_mode)});
  }
  ::closedir(stream);
  return entries;
}

Result<void> RootedDir::remove(const fs::path& relative, bool recursive) const {
  auto where = Walker{*this}.locate(relative, false, false);
  if (!where) return Error{where.error()};
  if (where->name.empty()) {
    // The folder itself has no handle above it: it goes by its name, as configured.
    if (recursive) {
      auto entries = list(relative);
      if (!entries) return Error{entries.error()};
      for (const auto& entry : *entries) {
        if (auto r = remove_tree_at(fd_, entry.name); !r) return r;
      }
    }
    if (::rmdir(root_.c_str()) != 0) return os_error(errno);
    return {};
  }
  if (recursive) return remove_tree_at(where->parent.get(), where->name);
  if (::unlinkat(where->parent.get(), where->name.c_str(), 0) == 0) return {};
  // unlinkat without AT_REMOVEDIR refuses a folder with EISDIR on Linux and EPERM on other
  // systems. Either leads to a second try as a folder, which succeeds only if it is empty.
  if (errno != EISDIR && errno != EPERM) return os_error(errno);
  if (::unlinkat(where->parent.get(), where->name.c_str(), AT_REMOVEDIR) != 0)
    return os_error(errno);
  return {};
}

Result<void> RootedDir::rename(const fs::path& from, const fs::path& to) const {
  auto source = Walker{*this}.locate(from, false, false);
  if (!source) return Error{source.error()};
  auto target = Walker{*this}.locate(to, false, false);
  if (!target) return Error{target.error()};
  // An empty name stands for the root itself, which has no parent handle to rename it from or to.
  if (source->name.empty() || target->name.empty()) return os_error(EBUSY);
  struct stat st {};
  if (::fstatat(target->parent.get(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return through_link();
  }
  if (::renameat(source->parent.get(), source->name.c_str(), target->parent.get(),
                 target->name.c_str()) != 0) {
    return os_error(errno);
  }
  return {};
}

Result<RootedDir> RootedDir::open_folder(const fs::path& relative) const {
  auto fd = Walker{*this}.open(relative, O_RDONLY | O_DIRECTORY);
  if (!fd) return Error{fd.error()};
  // Joining an empty path would add a trailing slash to both names, and the walk's comparison of a
  // link target with the root would then miss an exact match.
  if (relative.empty()) return RootedDir(*fd, root_, real_root_, links_);
  return RootedDir(*fd, (root_ / relative).lexically_normal(),
                   (real_root_ / relative).lexically_normal(), links_);
}

}  // namespace kavro::framework
