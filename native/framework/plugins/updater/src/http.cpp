/*
 * Performs blocking GETs with libcurl, either into a string with a size limit or into a file with
 * progress callbacks. Both entry points first check that libcurl could be opened, then fill a
 * Sink, let make_easy tie a handle to it and let perform run the transfer. Meanwhile on_data
 * stores the blocks and notes in the Sink why it refused one; perform turns these notes into error
 * text. The Sink and the error buffer must stay alive for the whole transfer, as libcurl holds
 * plain pointers to them.
 */
#include "http.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include "kavro/on_demand/curl.hpp"

namespace kavro::plugins::http {

namespace {

// libcurl, opened by the first transfer; its functions are called only once that succeeded.
const on_demand::CurlApi& curl_api() {
  // Set once per process and dereferenced without a null test, so client_missing must have
  // returned nothing before the first call.
  static const on_demand::CurlApi* const api = on_demand::load_curl().api;
  return *api;
}

// Why no transfer can start (libcurl could not be opened), or nothing.
std::optional<std::string> client_missing() {
  const on_demand::LoadedCurl loaded = on_demand::load_curl();
  if (loaded.api) return std::nullopt;
  return "the HTTP client is not available: " + loaded.error;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_api().easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct FileCloser {
  // The result of fclose is dropped, which is why download flushes beforehand to learn of write
  // errors.
  void operator()(std::FILE* f) const { std::fclose(f); }
};

long status_of(CURL* curl) {
  // Stays 0 until a response has arrived; after redirects it is the status of the latest response.
  long status = 0;
  curl_api().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// A transfer's state shared with the write callback.
struct Sink {
  CURL* curl = nullptr;
  std::string* text = nullptr;  // either text ...
  std::size_t limit = 0;
  std::FILE* file = nullptr;  // ... or a file
  // Borrowed from the caller of download; null when the body goes to a string.
  const DownloadEvents* events = nullptr;
  bool started = false;
  // 0 means that no block was refused for its status.
  long bad_status = 0;
  bool too_large = false;
  bool write_failed = false;

  void start() {
    if (started) return;
    started = true;
    if (events != nullptr && events->started) {
      // libcurl reports -1 for an unknown length, which becomes nullopt; an announced length of 0
      // is passed on as 0.
      curl_off_t length = -1;
      curl_api().easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                  : std::nullopt);
    }
  }
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  // Checked before anything is stored, so an error page reaches neither the string nor the file.
  // Returning 0 for a block with data makes libcurl abort the transfer.
  long status = status_of(sink->curl);
  if (status < 200 || status > 299) {  // an error page is not the package
    sink->bad_status = status;
    return 0;
  }
  sink->start();
  if (sink->text != nullptr) {
    // Tested before appending, so the string never exceeds the limit. With limit 10 and 8 bytes
    // held, a block of 2 fits exactly, while a block of 3 is refused whole.
    if (sink->text->size() + bytes > sink->limit) {
      sink->too_large = true;
      return 0;
    }
    sink->text->append(data, bytes);
    return bytes;
  }
  if (std::fwrite(data, 1, bytes, sink->file) != bytes) {
    sink->write_failed = true;
    return 0;
  }
  // Reported after the write, so a block that failed is not counted as progress.
  if (sink->events != nullptr && sink->events->chunk) sink->events->chunk(bytes);
  return bytes;
}

Easy make_easy(const std::string& url, const std::string& user_agent, Sink& sink,
               char* error_buffer) {
  Easy curl(curl_api().easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  // on_data needs the handle to ask for the status and the length.
  sink.curl = c;
  curl_api().easy_setopt(c, CURLOPT_URL, url.c_str());
  // The first list covers the given URL, the second the targets of redirects; without the second a
  // redirect could lead to another protocol.
  curl_api().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_api().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_api().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_api().easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals, which would affect the whole multithreaded process.
  curl_api().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_api().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // Gives up when the speed stays below 1 byte per second for 60 seconds. There is no limit on
  // total time, so a slow but moving download may finish.
  curl_api().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_api().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_api().easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_api().easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_api().easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_api().easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  return curl;
}

Result<void> perform(CURL* curl, Sink& sink, const std::string& url, const char* error_buffer) {
  CURLcode rc = curl_api().easy_perform(curl);
  long status = status_of(curl);
  // The Sink's notes come before rc, because a refusal by on_data reaches rc as a mere write
  // error. A 404 with a page sets bad_status to 404; a 404 without a body never calls on_data,
  // leaving rc OK and the status to be tested here.
  if (sink.bad_status != 0 || (rc == CURLE_OK && (status < 200 || status > 299))) {
    return make_error("request to " + url + " failed with HTTP status " +
                      std::to_string(sink.bad_status != 0 ? sink.bad_status : status));
  }
  if (sink.too_large)
    return make_error("answer from " + url + " is larger than " + std::to_string(sink.limit) +
                      " bytes");
  if (sink.write_failed) return make_error("cannot write the download to disk");
  if (rc != CURLE_OK) {
    // The buffer is empty when libcurl had no details; the general text for the code then serves.
    return make_error("request to " + url + " failed: " +
                      (error_buffer[0] != '\0' ? error_buffer : curl_api().easy_strerror(rc)));
  }
  // Has an effect only if no block arrived. It comes after the checks, so a failed request without
  // a body never reports a start.
  sink.start();
  return {};
}

}  // namespace

Result<std::string> get_here(const std::string& url, std::size_t limit,
                             const std::string& user_agent) {
  if (auto missing = client_missing()) return make_error(*missing);
  std::string body;
  Sink sink;
  sink.text = &body;
  sink.limit = limit;
  // Zeroed so that perform can tell from the first character whether libcurl wrote a message.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Easy curl = make_easy(url, user_agent, sink, error_buffer);
  if (!curl) return make_error("cannot start an HTTP request");
  auto done = perform(curl.get(), sink, url, error_buffer);
  if (!done) return make_error(done.error());
  return body;
}

Result<void> download(const std::string& url, const std::filesystem::path& file,
                      const std::string& user_agent, const DownloadEvents& events) {
  // Comes before the file is opened, so an existing file is not truncated when no transfer can
  // start.
  if (auto missing = client_missing()) return make_error(*missing);
#ifdef _WIN32
  std::unique_ptr<std::FILE, FileCloser> out(_wfopen(file.c_str(), L"wb"));
#else
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
#endif
  if (!out) return make_error("cannot create " + file.string());
  Sink sink;
  sink.file = out.get();
  sink.events = &events;
  char error_buffer[CURL_ERROR_SIZE] = {};
  Easy curl = make_easy(url, user_agent, sink, error_buffer);
  if (!curl) return make_error("cannot start an HTTP request");
  auto done = perform(curl.get(), sink, url, error_buffer);
  if (!done) return done;
  // fwrite may only have filled the buffer, so a full disk can first show up here.
  if (std::fflush(out.get()) != 0) return make_error("cannot write the download to disk");
  return {};
}

}  // namespace kavro::plugins::http
