#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for download tests and benchmarks: one thread per
// connection, one answer per connection (closed after it), bodies paced or held at a gate.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavro::downloads::testing {

struct Answer {
  int status = 200;
  std::string body;
  bool send_length = true;             // without it the body ends when the connection closes
  std::size_t chunk = 64 * 1024;       // bytes per write
  std::chrono::milliseconds pause{0};  // between writes
  std::function<void()> between;       // called between writes, on the connection's thread
  std::size_t hold_after = std::string::npos;  // stop after this many bytes until release(gate)
  int gate = 0;
  bool silent = false;  // read the request, then send nothing at all until release(gate)
};

class HttpTestServer {
 public:
  // `answer` is called with the request path ("/file.bin") on the connection's thread.
  explicit HttpTestServer(std::function<Answer(const std::string& path)> answer);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::string url(const std::string& path) const;
  // Lets the answers held at `gate` go on.
  void release(int gate = 0);
  // Waits until `count` answers in all reached their hold points.
  bool wait_held(int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void accept_loop();
  void serve(int fd);
  // Counts a held answer and waits for its gate; false when the server is stopping.
  bool hold(int gate);

  std::function<Answer(const std::string&)> answer_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> released_;
  bool stopping_ = false;
  int held_ = 0;
  std::vector<std::thread> connections_;
};

}  // namespace kavro::downloads::testing
