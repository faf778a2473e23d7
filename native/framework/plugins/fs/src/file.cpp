#include "file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace kavro::plugins::fs_detail {

namespace {

#ifdef _WIN32
int os_open(const std::filesystem::path& path, int flags) {
  return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long long os_write(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size));
}
int os_close(int fd) { return ::_close(fd); }
constexpr int kReadOnly = _O_RDONLY, kWriteOnly = _O_WRONLY, kReadWrite = _O_RDWR,
              kAppend = _O_APPEND, kCreate = _O_CREAT, kExclusive = _O_EXCL, kTruncate = _O_TRUNC;
constexpr int kNoFollow = 0;  // no such flag: the path guard's check of the final link stands alone
#else
int os_open(const std::filesystem::path& path, int flags) {
  return ::open(path.c_str(), flags | O_CLOEXEC, 0666);
}
long long os_write(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int os_close(int fd) { return ::close(fd); }
constexpr int kReadOnly = O_RDONLY, kWriteOnly = O_WRONLY, kReadWrite = O_RDWR, kAppend = O_APPEND,
              kCreate = O_CREAT, kExclusive = O_EXCL, kTruncate = O_TRUNC, kNoFollow = O_NOFOLLOW;
#endif

}  // namespace

std::string last_error_text() { return std::error_code(errno, std::generic_category()).message(); }

Result<File> File::open(const std::filesystem::path& path, const OpenOptions& o) {
  const bool writes = o.write || o.append;
  if ((o.truncate || o.create || o.create_new) && !writes) {
    return make_error("invalid open options: create and truncate need write or append");
  }
  if (o.truncate && o.append)
    return make_error("invalid open options: truncate and append exclude each other");
  int flags = o.read && writes ? kReadWrite : writes ? kWriteOnly : kReadOnly;
  if (o.append) flags |= kAppend;
  if (o.create_new) {
    flags |= kCreate | kExclusive;
  } else if (o.create) {
    flags |= kCreate;
  }
  if (o.truncate) flags |= kTruncate;
  // A write never goes through a link at the last step, even one put there after the path was
  // checked.
  if (writes) flags |= kNoFollow;
  int fd = os_open(path, flags);
  if (fd < 0) {
    if (writes && std::error_code(errno, std::generic_category()) ==
                      std::errc::too_many_symbolic_link_levels) {
      return make_error(std::string(kThroughLink));
    }
    return make_error(last_error_text());
  }
  return File(fd, writes);
}

File::~File() {
  if (fd_ >= 0) os_close(fd_);
}

Result<std::uint64_t> File::write_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    long long n = os_write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(last_error_text());
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::uint64_t>(done);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return make_error(std::make_error_code(std::errc::is_a_directory).message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error(last_error_text());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return make_error(last_error_text());
  return std::move(out).str();
}

}  // namespace kavro::plugins::fs_detail
