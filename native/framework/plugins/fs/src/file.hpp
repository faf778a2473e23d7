#pragma once
// An open file as the page's "open" command makes it: the OS handle with the flags of the options,
// opened from the data folder's handle (kavro/framework/rooted_dir.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/framework/result.hpp"
#include "kavro/framework/rooted_dir.hpp"

namespace kavro::plugins::fs_detail {

using framework::RootedDir;

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
};

class File {
 public:
  // Refuses combinations that make no sense (truncating or creating without writing, truncating
  // an append-only file) like the page's file API documents, and writes through a symbolic link
  // (kThroughLink).
  static Result<File> open(const RootedDir& root, const std::filesystem::path& relative,
                           const OpenOptions& options);
  ~File();
  File(File&& other) noexcept : fd_(other.fd_), writable_(other.writable_) { other.fd_ = -1; }
  File& operator=(File&&) = delete;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Writes all of `bytes`; answers their count.
  Result<std::uint64_t> write_all(std::string_view bytes);
  // Up to `size` bytes into `into`; 0 at the end.
  Result<std::size_t> read_some(char* into, std::size_t size);
  bool writable() const { return writable_; }
  bool is_directory() const;

 private:
  File(int fd, bool writable) : fd_(fd), writable_(writable) {}
  int fd_;
  bool writable_;
};

// The whole file at `relative`.
Result<std::string> read_whole_file(const RootedDir& root, const std::filesystem::path& relative);

// Lines of an open file, without "\n" or "\r\n".
class LineReader {
 public:
  explicit LineReader(File file) : file_(std::move(file)) {}
  // The next line, nullopt at the end.
  Result<std::optional<std::string>> next();

 private:
  File file_;
  std::string buffer_;
  bool at_end_ = false;
};

// The OS's text for the last error of a file call.
std::string last_error_text();

}  // namespace kavro::plugins::fs_detail
