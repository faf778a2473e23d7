#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "kavro/downloads/downloads.hpp"
#include "kavro/framework/json.hpp"

namespace kavro::downloads {

namespace {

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

void global_curl_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string os_error_text(int err) { return std::generic_category().message(err); }

std::FILE* open_for_writing(const std::string& path) {
#ifdef _WIN32
  std::filesystem::path p(std::u8string(path.begin(), path.end()));
  return _wfopen(p.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

void remove_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
}

}  // namespace

struct Downloads::State {
  explicit State(Clock c) : clock(std::move(c)) {}
  const Clock clock;
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<Entry>> table;
};

namespace {

using State = Downloads::State;

// One download: the request, the file and the events.
class Transfer {
 public:
  Transfer(State& state, AppHandle& app, std::string url, std::string path, std::string id,
           std::shared_ptr<Entry> entry)
      : state_(state),
        app_(app),
        url_(std::move(url)),
        path_(std::move(path)),
        id_(std::move(id)),
        entry_(std::move(entry)) {}

  void run() {
    global_curl_init();
    CURL* curl = curl_easy_init();
    if (!curl) {
      fail("could not create the HTTP client");
      return;
    }
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    // The page names a remote file: only the web's protocols, also for redirects.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 128L * 1024L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_ = curl;

    CURLcode res = curl_easy_perform(curl);
    if (res == CURLE_OK && !error_ && !begun_) begin();  // an empty body
    curl_easy_cleanup(curl);
    curl_ = nullptr;

    if (entry_->is_cancelled()) {
      close_and_remove();
      return;
    }
    if (!error_ && res != CURLE_OK) {
      error_ = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(res));
    }
    if (!error_ && file_) {
      bool flushed = std::fflush(file_) == 0;
      int err = errno;
      bool closed = std::fclose(file_) == 0;
      if (!closed && flushed) err = errno;
      file_ = nullptr;
      if (!flushed || !closed) error_ = os_error_text(err);
    }
    if (error_) {
      close_and_remove();
      fail(*error_);
      return;
    }
    send("done", downloaded_, total_);
  }

 private:
  // The answer's head is in: check the status, announce the start, create the file.
  bool begin() {
    begun_ = true;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      error_ = "HTTP status " + std::to_string(status);
      return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    send("start", 0, total_);
    file_ = open_for_writing(path_);
    if (!file_) {
      error_ = os_error_text(errno);
      return false;
    }
    opened_ = true;
    last_report_ = state_.clock();
    return true;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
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

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->entry_->is_cancelled() ? 1 : 0;
  }

  void send(const char* status, std::uint64_t downloaded, std::uint64_t total,
            std::optional<std::string> message = std::nullopt) {
    std::string payload = to_json({id_, downloaded, total, status, std::move(message)});
    std::lock_guard lock(entry_->mutex);
    if (entry_->cancelled) return;
    (void)app_.emit_raw(kProgressEvent, std::move(payload));  // a refused event is not retried
  }

  void fail(const std::string& message) { send("error", 0, 0, message); }

  void close_and_remove() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (opened_) remove_file(path_);
  }

  State& state_;
  AppHandle& app_;
  const std::string url_;
  const std::string path_;
  const std::string id_;
  const std::shared_ptr<Entry> entry_;

  CURL* curl_ = nullptr;
  std::FILE* file_ = nullptr;
  bool begun_ = false;
  bool opened_ = false;
  std::uint64_t downloaded_ = 0;
  std::uint64_t total_ = 0;
  std::chrono::steady_clock::time_point last_report_{};
  std::optional<std::string> error_;
};

}  // namespace

std::string to_json(const DownloadProgress& p) {
  OrderedJson j;
  j["download_id"] = p.download_id;
  j["downloaded"] = p.downloaded;
  j["total"] = p.total;
  j["status"] = p.status;
  j["message"] = p.message ? OrderedJson(*p.message) : OrderedJson(nullptr);
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Downloads::Downloads(Clock clock) : state_(std::make_shared<State>(std::move(clock))) {}

Downloads::~Downloads() = default;

Downloads& Downloads::global() {
  // Never destroyed: download tasks may still run while the process exits.
  static auto* downloads = new Downloads();
  return *downloads;
}

void Downloads::save_remote_file(AppHandle& app, Runtime& runtime, const std::string& url,
                                 const std::string& path, const std::string& download_id) {
  auto entry = std::make_shared<Entry>();
  {
    // Filed before the task starts, so the task's own removal can never come first.
    std::lock_guard lock(state_->mutex);
    state_->table[download_id] = entry;
  }
  runtime.spawn([state = state_, &app, url, path, download_id, entry] {
    Transfer(*state, app, url, path, download_id, entry).run();
    std::lock_guard lock(state->mutex);
    auto it = state->table.find(download_id);
    if (it != state->table.end() && it->second == entry) state->table.erase(it);
  });
}

void Downloads::cancel_download(const std::string& download_id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->table.find(download_id);
  if (it == state_->table.end()) return;
  {
    std::lock_guard entry_lock(it->second->mutex);
    it->second->cancelled = true;
  }
  state_->table.erase(it);
}

bool Downloads::is_filed(const std::string& download_id) const {
  std::lock_guard lock(state_->mutex);
  return state_->table.count(download_id) != 0;
}

Result<void> save_remote_file(AppHandle& app, Runtime& runtime, const std::string& url,
                              const std::string& path, const std::string& download_id) {
  Downloads::global().save_remote_file(app, runtime, url, path, download_id);
  return {};
}

void cancel_download(const std::string& download_id) {
  Downloads::global().cancel_download(download_id);
}

}  // namespace kavro::downloads
