#pragma once
// An open file as the page's "open" command makes it: the OS handle with the flags of the options.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kavro/framework/result.hpp"

namespace kavro::plugins::fs_detail {

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
};

// File::open's error for a write whose path ends in a symbolic link.
inline constexpr std::string_view kThroughLink = "the path ends in a symbolic link";

class File {
 public:
  // Refuses combinations that make no sense (truncating or creating without writing, truncating
  // an append-only file) like the page's file API documents, and writes through a symbolic link
  // (kThroughLink).
  static Result<File> open(const std::filesystem::path& path, const OpenOptions& options);
  ~File();
  File(File&& other) noexcept : fd_(other.fd_), writable_(other.writable_) { other.fd_ = -1; }
  File& operator=(File&&) = delete;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Writes all of `bytes`; answers their count.
  Result<std::uint64_t> write_all(std::string_view bytes);
  bool writable() const { return writable_; }

 private:
  File(int fd, bool writable) : fd_(fd), writable_(writable) {}
  int fd_;
  bool writable_;
};

// The whole file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The OS's text for the last error of a file call.
std::string last_error_text();

}  // namespace kavro::plugins::fs_detail
