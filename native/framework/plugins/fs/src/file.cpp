/*
 * Wraps operating system file descriptors. File::open turns options into flags and has RootedDir
 * open the path; the File then owns the descriptor until its destructor closes it. The loops hide
 * partial writes and interrupted calls, and both read_whole_file and LineReader build on
 * read_some. Nothing here locks, so callers must keep calls on one File or LineReader from
 * overlapping.
 */
#include "file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kavro::plugins::fs_detail {

namespace {

#ifdef _WIN32
// _write takes an unsigned count but returns an int, so a large request is capped to keep the
// result positive; write_all sends the rest in further rounds.
long long os_write(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size));
}
long long os_read(int fd, char* data, std::size_t size) {
  return ::_read(fd, data, static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size));
}
int os_close(int fd) { return ::_close(fd); }
constexpr int kReadOnly = _O_RDONLY, kWriteOnly = _O_WRONLY, kReadWrite = _O_RDWR,
              kAppend = _O_APPEND, kCreate = _O_CREAT, kExclusive = _O_EXCL, kTruncate = _O_TRUNC;
#else
long long os_write(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
long long os_read(int fd, char* data, std::size_t size) { return ::read(fd, data, size); }
int os_close(int fd) { return ::close(fd); }
constexpr int kReadOnly = O_RDONLY, kWriteOnly = O_WRONLY, kReadWrite = O_RDWR, kAppend = O_APPEND,
              kCreate = O_CREAT, kExclusive = O_EXCL, kTruncate = O_TRUNC;
#endif

}  // namespace

// Reads errno, so call it right after the failed call, before anything else can change it.
std::string last_error_text() { return std::error_code(errno, std::generic_category()).message(); }

Result<File> File::open(const RootedDir& root, const std::filesystem::path& relative,
                        const OpenOptions& o) {
  // Append counts as writing by itself, so append with create is accepted without write.
  const bool writes = o.write || o.append;
  if ((o.truncate || o.create || o.create_new) && !writes) {
    return make_error("invalid open options: create and truncate need write or append");
  }
  if (o.truncate && o.append)
    return make_error("invalid open options: truncate and append exclude each other");
  int flags = o.read && writes ? kReadWrite : writes ? kWriteOnly : kReadOnly;
  if (o.append) flags |= kAppend;
  // create_new wins over create, and its exclusive flag makes the open fail when the name already
  // exists.
  if (o.create_new) {
    flags |= kCreate | kExclusive;
  } else if (o.create) {
    flags |= kCreate;
  }
  if (o.truncate) flags |= kTruncate;
  auto fd = root.open_file(relative, flags);
  if (!fd) return Error{fd.error()};
  return File(*fd, writes);
}

File::~File() {
  // A moved-from File holds -1, so the descriptor is closed once, by its last owner.
  if (fd_ >= 0) os_close(fd_);
}

// One call may take only part of the data: if 4 of 10 bytes go out, the next round starts at
// offset 4. After an error the bytes already written stay in the file, and the caller gets the
// error without their count.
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

Result<std::size_t> File::read_some(char* into, std::size_t size) {
  while (true) {
    long long n = os_read(fd_, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return make_error(last_error_text());
  }
}

bool File::is_directory() const {
#ifdef _WIN32
  struct _stat64 st {};
  return ::_fstat64(fd_, &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
#else
  // Asks about the open descriptor and not the path, so a rename in between cannot change the
  // answer. A failed query counts as "not a folder".
  struct stat st {};
  return ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

Result<std::string> read_whole_file(const RootedDir& root, const std::filesystem::path& relative) {
  auto file = File::open(root, relative, OpenOptions{.read = true});
  if (!file) return Error{file.error()};
  std::string out;
  char chunk[64 * 1024];
  while (true) {
    auto n = file->read_some(chunk, sizeof chunk);
    if (!n) return Error{n.error()};  // a folder: "Is a directory"
    if (*n == 0) return out;
    out.append(chunk, *n);
  }
}

// Serves lines from buffer_ and reads more only when it holds no newline. "a\r\nb" gives "a", then
// "b" once the end is known, then nullopt. "a\n" gives just "a", and a blank line is an empty
// string, distinct from nullopt.
Result<std::optional<std::string>> LineReader::next() {
  while (true) {
    const auto newline = buffer_.find('\n');
    if (newline != std::string::npos || (at_end_ && !buffer_.empty())) {
      const std::size_t end = newline == std::string::npos ? buffer_.size() : newline;
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, newline == std::string::npos ? end : end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    if (at_end_) return std::optional<std::string>();
    char chunk[16 * 1024];
    auto n = file_.read_some(chunk, sizeof chunk);
    if (!n) return Error{n.error()};
    // The loop goes round once more, so that a last line without a newline is still delivered.
    if (*n == 0) at_end_ = true;
    buffer_.append(chunk, *n);
  }
}

}  // namespace kavro::plugins::fs_detail
