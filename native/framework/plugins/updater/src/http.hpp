#pragma once
// The updater's HTTP client (libcurl, opened at the first transfer): http and https only, redirects
// followed, a stalled transfer given up after a minute.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavro/framework/result.hpp"

namespace kavro::plugins::http {

// The helper program that runs `get` (http_get_main.cpp): beside the program or its modules.
inline constexpr const char* kGetHelper = "kavro-http-get";

// The body of a 2xx answer to a GET of `url`, at most `limit` bytes. Where the helper program is
// found in `helper_folders` it makes the request, so that libcurl and its TLS tree are never mapped
// by the program for an update check; else (and on Windows) the request is made here. The errors
// are the same either way.
Result<std::string> get(const std::string& url, std::size_t limit, const std::string& user_agent);
Result<std::string> get(const std::string& url, std::size_t limit, const std::string& user_agent,
                        const std::vector<std::filesystem::path>& helper_folders);

// `get` in this process.
Result<std::string> get_here(const std::string& url, std::size_t limit,
                             const std::string& user_agent);

struct DownloadEvents {
  // Once, before the first chunk (or at the end of an empty body): the announced length, if any.
  std::function<void(std::optional<std::uint64_t>)> started;
  // For each chunk written to the file.
  std::function<void(std::size_t)> chunk;
};

// Streams the body of a 2xx answer to `file` (created or truncated).
Result<void> download(const std::string& url, const std::filesystem::path& file,
                      const std::string& user_agent, const DownloadEvents& events);

}  // namespace kavro::plugins::http
