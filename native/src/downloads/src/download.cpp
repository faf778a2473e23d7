#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "kavro/downloads/downloads.hpp"
#include "kavro/framework/json.hpp"
#include "kavro/on_demand/curl.hpp"
#include "part_files.hpp"

namespace kavro::downloads {

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// One filed download. The lock makes "cancelled" and "send an event" exclusive, so nothing is
// sent once cancel_download has returned.
struct Entry {
  std::mutex mutex;
  bool cancelled = false;

  bool is_cancelled() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
};

// libcurl, opened with the first table of downloads (at the first download, not at start-up).
// Its functions are called only through a table whose multi handle exists, so once it opened.
const on_demand::CurlApi& curl_api() {
  static const on_demand::CurlApi* const api = on_demand::load_curl().api;
  return *api;
}

std::string os_error_text(int err) { return std::generic_category().message(err); }

// A stream over an open file handle; the handle is closed when that fails.
std::FILE* stream_of(int fd) {
#ifdef _WIN32
  std::FILE* file = ::_fdopen(fd, "wb");
  if (!file) ::_close(fd);
#else
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) ::close(fd);
#endif
  return file;
}

std::string stall_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return "no data received for " +
         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

}  // namespace

class Transfer;

// The table of filed downloads and the one thread that runs every transfer. The transfers never
// touch the application's runtime: a server that stalls holds only its own connection.
struct Downloads::State {
  State(Clock c, std::chrono::milliseconds stall) : clock(std::move(c)), stall_limit(stall) {
    const on_demand::LoadedCurl curl = on_demand::load_curl();
    if (curl.api) {
      multi = curl_api().multi_init();
    } else {
      unavailable = "could not load the HTTP client (" + curl.error + ")";
    }
  }

  const Clock clock;
  const std::chrono::milliseconds stall_limit;

  mutable std::mutex mutex;  // the table
  std::map<std::string, std::shared_ptr<Entry>> table;

  CURLM* multi = nullptr;
  std::string unavailable = "could not create the HTTP client";  // the error without a multi
  std::mutex queue_mutex;                                        // what follows
  std::condition_variable idle;
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::size_t unfinished = 0;  // queued or running
  bool stopping = false;
  std::thread io;

  void run();
  void retire(const std::string& id, const std::shared_ptr<Entry>& entry);
};

namespace {

using State = Downloads::State;

}  // namespace

// One download: the request, the file and the events. Lives on the I/O thread once queued.
class Transfer {
 public:
  Transfer(State& state, AppHandle& app, std::string url, SaveTarget target, std::string id,
           std::shared_ptr<Entry> entry)
      : state_(state),
        app_(app),
        url_(std::move(url)),
        target_(std::move(target)),
        id_(std::move(id)),
        entry_(std::move(entry)) {}

  ~Transfer() {
    if (curl_) {
      if (added_) curl_api().multi_remove_handle(state_.multi, curl_);
      curl_api().easy_cleanup(curl_);
    }
    discard();
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  const std::string& id() const { return id_; }
  const std::shared_ptr<Entry>& entry() const { return entry_; }
  CURL* handle() const { return curl_; }

  // Builds the request and hands it to the I/O thread's multi handle; false after the error
  // event when that is not possible.
  bool start() {
    last_data_ = SteadyClock::now();
    CURL* curl = curl_api().easy_init();
    if (!curl) {
      fail("could not create the HTTP client");
      return false;
    }
    curl_ = curl;
    curl_api().easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf_);
    curl_api().easy_setopt(curl, CURLOPT_URL, url_.c_str());
    // The page names a remote file: only the web's protocols, also for redirects.
    curl_api().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_api().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_api().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_api().easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_api().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_api().easy_setopt(curl, CURLOPT_BUFFERSIZE, 128L * 1024L);
    curl_api().easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_api().easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_api().easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_api().easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_api().easy_setopt(curl, CURLOPT_PRIVATE, this);
    if (curl_api().multi_add_handle(state_.multi, curl) != CURLM_OK) {
      fail("could not start the request");
      return false;
    }
    added_ = true;
    return true;
  }

  // When the transfer counts as stalled: nothing received for the limit.
  SteadyClock::time_point stall_deadline() const { return last_data_ + state_.stall_limit; }

  // curl is done with the request.
  void finish(CURLcode res) {
    curl_api().multi_remove_handle(state_.multi, curl_);
    added_ = false;
    if (entry_->is_cancelled()) return;
    if (res == CURLE_OK && !error_ && !begun_) begin();  // an empty body
    if (!error_ && res != CURLE_OK) {
      error_ = errbuf_[0] ? std::string(errbuf_) : std::string(curl_api().easy_strerror(res));
    }
    if (!error_ && file_) {
      bool flushed = std::fflush(file_) == 0;
      int err = errno;
      bool closed = std::fclose(file_) == 0;
      if (!closed && flushed) err = errno;
      file_ = nullptr;
      if (!flushed || !closed) error_ = os_error_text(err);
    }
    if (!error_ && opened_) {
      // Only a complete file takes the name; a file that was there stays until then. The rename
      // is made in the folder held since the start, whatever has become of its path meanwhile.
      auto renamed = folder_->rename(part_name_, target_.below.filename());
      if (!renamed) {
        error_ = target_failure(renamed.error());
      } else {
        opened_ = false;
        detail::part_journal().remove(temp_);
      }
    }
    if (error_) return fail(*error_);
    send("done", downloaded_, total_);
  }

  // Nothing arrived for the limit: the transfer ends with an error.
  void stall() {
    curl_api().multi_remove_handle(state_.multi, curl_);
    added_ = false;
    fail(stall_text(state_.stall_limit));
  }

 private:
  // The answer's head is in: check the status, announce the start, create the file.
  bool begin() {
    begun_ = true;
    long status = 0;
    curl_api().easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      error_ = "HTTP status " + std::to_string(status);
      return false;
    }
    curl_off_t length = -1;
    curl_api().easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    send("start", 0, total_);
    // The body goes to a new file beside the target, in the folder opened once here, and takes
    // the target's name when complete.
    auto folder = open_target_folder(target_);
    if (!folder) {
      error_ = folder.error();
      return false;
    }
    folder_.emplace(std::move(folder.value()));
    const std::string exists = os_error_text(EEXIST);
    std::random_device random;
    Result<int> fd = make_error(exists);
    for (int attempt = 0; attempt < 8; ++attempt) {
      part_name_ = detail::part_path_for(target_.below.filename(), random());
      // A new file that did not exist before: never one of somebody else's, never through a link.
      fd = folder_->open_file(part_name_, O_WRONLY | O_CREAT | O_EXCL);
      if (fd || fd.error() != exists) break;  // else the name is taken: another tag
    }
    if (!fd) {
      error_ = target_failure(fd.error());
      return false;
    }
    file_ = stream_of(*fd);
    if (!file_) {
      error_ = os_error_text(errno);
      (void)folder_->remove(part_name_, false);
      return false;
    }
    temp_ = folder_->path() / part_name_;
    opened_ = true;
    detail::part_journal().add(temp_);
    last_report_ = state_.clock();
    return true;
  }

  static std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->last_data_ = SteadyClock::now();
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    self->last_data_ = SteadyClock::now();
    if (self->entry_->is_cancelled()) return 0;
    if (!self->begun_ && !self->begin()) return 0;
    if (n > 0 && std::fwrite(data, 1, n, self->file_) != n) {
      self->error_ = os_error_text(errno);
      return 0;
    }
    self->downloaded_ += n;
    const auto now = self->state_.clock();
    if (now - self->last_report_ >= kProgressInterval) {
      self->send("progress", self->downloaded_, self->total_);
      self->last_report_ = now;
    }
    return n;
  }

  void send(const char* status, std::uint64_t downloaded, std::uint64_t total,
            std::optional<std::string> message = std::nullopt) {
    std::string payload = to_json({id_, downloaded, total, status, std::move(message)});
    std::lock_guard lock(entry_->mutex);
    if (entry_->cancelled) return;
    (void)app_.emit_raw(kProgressEvent, std::move(payload));  // a refused event is not retried
  }

  // The partial file goes before the error is told.
  void fail(const std::string& message) {
    discard();
    send("error", 0, 0, message);
  }

  void discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (opened_) {
      (void)folder_->remove(part_name_, false);
      opened_ = false;
      detail::part_journal().remove(temp_);
    }
  }

  State& state_;
  AppHandle& app_;
  const std::string url_;
  const SaveTarget target_;
  const std::string id_;
  const std::shared_ptr<Entry> entry_;

  CURL* curl_ = nullptr;
  bool added_ = false;
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::FILE* file_ = nullptr;
  std::optional<framework::RootedDir> folder_;  // the target's folder, from the body's start on
  fs::path part_name_;                          // the partial file's name in it
  fs::path temp_;                               // and its path, for the list of partial files
  bool begun_ = false;
  bool opened_ = false;  // temp_ exists and is ours
  std::uint64_t downloaded_ = 0;
  std::uint64_t total_ = 0;
  std::chrono::steady_clock::time_point last_report_{};
  SteadyClock::time_point last_data_{};
  std::optional<std::string> error_;
};

void State::retire(const std::string& id, const std::shared_ptr<Entry>& entry) {
  {
    std::lock_guard lock(mutex);
    auto it = table.find(id);
    if (it != table.end() && it->second == entry) table.erase(it);
  }
  std::lock_guard lock(queue_mutex);
  if (--unfinished == 0) idle.notify_all();
}

void State::run() {
  std::list<std::unique_ptr<Transfer>> running;
  auto end = [&](std::list<std::unique_ptr<Transfer>>::iterator it) {
    std::string id = (*it)->id();
    std::shared_ptr<Entry> entry = (*it)->entry();
    running.erase(it);  // closes the handle, removes a partial file
    retire(id, entry);
  };
  while (true) {
    std::vector<std::unique_ptr<Transfer>> added;
    {
      std::lock_guard lock(queue_mutex);
      if (stopping) break;
      added.swap(incoming);
    }
    for (auto& transfer : added) {
      running.push_back(std::move(transfer));
      if (!running.back()->start()) end(std::prev(running.end()));
    }

    int active = 0;
    curl_api().multi_perform(multi, &active);
    int left = 0;
    while (CURLMsg* message = curl_api().multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = std::find_if(running.begin(), running.end(),
                             [&](const auto& t) { return t->handle() == message->easy_handle; });
      if (it == running.end()) continue;
      (*it)->finish(message->data.result);
      end(it);
    }

    // Cancelled transfers stop here at once; silent ones end with an error.
    const auto now = SteadyClock::now();
    // Woken early by a new transfer, a cancel or the end (curl_api().multi_wakeup).
    auto wait = std::chrono::milliseconds(running.empty() ? 60'000 : 1'000);
    for (auto it = running.begin(); it != running.end();) {
      auto next = std::next(it);
      if ((*it)->entry()->is_cancelled()) {
        end(it);
      } else if (now >= (*it)->stall_deadline()) {
        (*it)->stall();
        end(it);
      } else {
        wait = std::min(
            wait, std::chrono::ceil<std::chrono::milliseconds>((*it)->stall_deadline() - now));
      }
      it = next;
    }
    long curl_wait = -1;
    curl_api().multi_timeout(multi, &curl_wait);
    if (curl_wait >= 0) wait = std::min(wait, std::chrono::milliseconds(curl_wait));
    curl_api().multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  // Stopping: no more events; each transfer's partial file goes with it.
  while (!running.empty()) end(running.begin());
}

std::string to_json(const DownloadProgress& p) {
  OrderedJson j;
  j["download_id"] = p.download_id;
  j["downloaded"] = p.downloaded;
  j["total"] = p.total;
  j["status"] = p.status;
  j["message"] = p.message ? OrderedJson(*p.message) : OrderedJson(nullptr);
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Downloads::Downloads(Clock clock, std::chrono::milliseconds stall_limit)
    : state_(std::make_unique<State>(std::move(clock), stall_limit)) {
  if (state_->multi) state_->io = std::thread([state = state_.get()] { state->run(); });
}

Downloads::~Downloads() {
  stop();
  if (state_->multi) curl_api().multi_cleanup(state_->multi);
}

void Downloads::stop() {
  {
    std::lock_guard lock(state_->queue_mutex);
    if (state_->stopping) return;
    state_->stopping = true;
  }
  if (!state_->multi) return;
  curl_api().multi_wakeup(state_->multi);
  state_->io.join();
  std::lock_guard lock(state_->queue_mutex);
  state_->unfinished -= state_->incoming.size();
  state_->incoming.clear();  // never started: no file yet
  state_->idle.notify_all();
}

namespace {
// The process-wide table is made by the first download, which opens libcurl; a program that
// downloaded nothing ends without making it.
std::mutex global_mutex;
bool global_made = false;
bool global_stopped = false;
}  // namespace

Downloads& Downloads::global() {
  // Never destroyed: transfers may still run while the process exits.
  static auto* downloads = [] {
    auto* made = new Downloads();
    std::lock_guard lock(global_mutex);
    global_made = true;
    if (global_stopped) made->stop();  // the program was already ending
    return made;
  }();
  return *downloads;
}

void Downloads::save_remote_file(AppHandle& app, const std::string& url, SaveTarget target,
                                 const std::string& download_id) {
  if (!state_->multi) {  // libcurl missing, or out of memory when the table was made
    (void)app.emit_raw(kProgressEvent, to_json({download_id, 0, 0, "error", state_->unavailable}));
    return;
  }
  {
    std::lock_guard lock(state_->queue_mutex);
    if (state_->stopping) {
      (void)app.emit_raw(kProgressEvent,
                         to_json({download_id, 0, 0, "error", "the program is ending"}));
      return;
    }
  }
  auto entry = std::make_shared<Entry>();
  {
    // Filed before the transfer starts, so the transfer's own removal can never come first.
    std::lock_guard lock(state_->mutex);
    state_->table[download_id] = entry;
  }
  {
    std::lock_guard lock(state_->queue_mutex);
    state_->incoming.push_back(std::make_unique<Transfer>(*state_, app, url, std::move(target),
                                                          download_id, std::move(entry)));
    ++state_->unfinished;
  }
  curl_api().multi_wakeup(state_->multi);
}

void Downloads::cancel_download(const std::string& download_id) {
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->table.find(download_id);
    if (it == state_->table.end()) return;
    {
      std::lock_guard entry_lock(it->second->mutex);
      it->second->cancelled = true;
    }
    state_->table.erase(it);
  }
  curl_api().multi_wakeup(state_->multi);  // the transfer stops now, not at its next byte
}

bool Downloads::is_filed(const std::string& download_id) const {
  std::lock_guard lock(state_->mutex);
  return state_->table.count(download_id) != 0;
}

void Downloads::wait_until_idle() {
  std::unique_lock lock(state_->queue_mutex);
  state_->idle.wait(lock, [&] { return state_->unfinished == 0; });
}

Result<void> save_remote_file(AppHandle& app, const std::string& url, SaveTarget target,
                              const std::string& download_id) {
  Downloads::global().save_remote_file(app, url, std::move(target), download_id);
  return {};
}

void cancel_download(const std::string& download_id) {
  {
    std::lock_guard lock(global_mutex);
    if (!global_made) return;  // nothing was ever filed
  }
  Downloads::global().cancel_download(download_id);
}

void stop_all_downloads() {
  {
    std::lock_guard lock(global_mutex);
    global_stopped = true;
    if (!global_made) return;
  }
  Downloads::global().stop();
}

}  // namespace kavro::downloads
