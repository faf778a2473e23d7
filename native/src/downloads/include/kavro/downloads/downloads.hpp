#pragma once
// Downloads of remote files with progress events and cancellation (libcurl).
//
// Commands (the router injects the application handle):
//   save_remote_file(app, url, path, download_id) -> null at once; the download runs on the
//       downloads' own I/O thread and reports through "download-progress" events
//   cancel_download(download_id)                 -> null (also for unknown ids)
// Events for one download: "start", any "progress" (at most one per 100 ms), then "done"; or
// "error" alone (no answer, or a status that is not a success); or "start", maybe "progress",
// then "error". A download that receives nothing for kStallLimit ends with "error". A cancelled
// download sends nothing more. The body is written to a new file beside the path that takes the
// path's name only when complete: after an error, a cancel or the end of the program it is removed,
// and a file that was at the path before stays as it was. Partial files are listed on disk
// (keep_part_journal), so those of a run that was killed go at the next start. The folder that
// holds the file is opened when the body starts (open_target_folder: a link on the way or at the
// name ends the download with kLinkRefused); the partial file is made and renamed in that folder,
// so nothing done to the path afterwards moves where the file goes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kavro/downloads/save_target.hpp"
#include "kavro/framework/app_handle.hpp"
#include "kavro/framework/result.hpp"

namespace kavro::downloads {

using framework::AppHandle;

inline constexpr const char* kProgressEvent = "download-progress";
inline constexpr std::chrono::milliseconds kProgressInterval{100};
inline constexpr std::chrono::milliseconds kStallLimit{60'000};

struct DownloadProgress {
  std::string download_id;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // the announced length, 0 when none
  std::string status;       // "start", "progress", "done", "error"
  std::optional<std::string> message;
};

// {"download_id":..,"downloaded":..,"total":..,"status":..,"message":..}: compact, this order.
std::string to_json(const DownloadProgress& progress);

// The table of running downloads by id and the thread that runs their transfers (curl's multi
// interface), apart from the application's runtime. The program uses the process-wide one
// (global()); tests make their own, with a clock of their choosing for the progress limit and a
// shorter stall limit.
class Downloads {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit Downloads(Clock clock = std::chrono::steady_clock::now,
                     std::chrono::milliseconds stall_limit = kStallLimit);
  // Stops what still runs without further events, removing its partial files.
  ~Downloads();
  // The same, leaving the table in place: later downloads end at once with an error.
  void stop();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  static Downloads& global();

  // Files the download under `download_id` (a download filed earlier under that id keeps
  // running but can no longer be cancelled) and starts it. `app` must outlive it.
  void save_remote_file(AppHandle& app, const std::string& url, SaveTarget target,
                        const std::string& download_id);
  void cancel_download(const std::string& download_id);

  bool is_filed(const std::string& download_id) const;
  // Waits until every download started so far has ended (tests and benchmarks).
  void wait_until_idle();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The commands, on the process-wide table.
Result<void> save_remote_file(AppHandle& app, const std::string& url, SaveTarget target,
                              const std::string& download_id);
void cancel_download(const std::string& download_id);
// At the end of the program: every running download stops and its partial file goes.
void stop_all_downloads();

}  // namespace kavro::downloads
