/*
 * Listens on a free loopback port and answers from a single thread, which takes connections one
 * after another, reads a request's head, looks up its path and writes the reply. Tests add routes
 * and read the requested paths from their own thread, so one mutex guards both. Destruction sets a
 * stop flag and joins the thread before the listening socket is closed.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the updater's tests: fixed answers by path, one request
// per connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kavro::plugins::testing {

struct Route {
  // Not explicit, so tests can pass a braced list such as {410, "gone"} where a route is expected.
  Route(int status = 200, std::string body = {}, bool announce_length = true,
        std::string location = {})
      : status(status),
        body(std::move(body)),
        announce_length(announce_length),
        location(std::move(location)) {}
  int status;
  std::string body;
  bool announce_length;  // false: no Content-Length, the body ends with the connection
  std::string location;  // for redirects
};

class HttpServer {
 public:
  HttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // a free port
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("test HTTP server cannot listen");
    }
    // Port 0 made the system choose one, and getsockname has written the chosen port back into the
    // address.
    port_ = ntohs(address.sin_port);
    // Started last, when the socket is listening, so a test can connect as soon as the constructor
    // returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms timeout lets the loop notice the stop flag. A blocking accept would leave the
      // destructor waiting in join.
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // For "GET /a HTTP/1.1" start is 4 and the next space is at 6, giving "/a". A query would stay
    // part of the path.
    std::size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    Route route{404, "not found"};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(path);
      // The route is copied, so the lock is not held while a slow client receives the answer.
      if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
    if (route.announce_length)
      head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
    if (!route.location.empty()) head += "Location: " + route.location + "\r\n";
    std::string out = head + "\r\n" + route.body;
    for (std::size_t sent = 0; sent < out.size();) {
      // A client may hang up early, for example on a body over its limit. The flag turns that into
      // an error here instead of a SIGPIPE that ends the test program.
      ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace kavro::plugins::testing
