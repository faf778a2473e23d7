/*
 * Serves scripted answers over loopback sockets. An acceptor thread gives each accepted connection
 * its own thread, which reads the request head, asks the callback for an answer and writes it in
 * paced pieces. Held answers meet the test through one mutex and condition variable: the
 * connection thread raises the held count and sleeps, wait_held sees the count, and release wakes
 * the thread. Destruction sets the stop flag, unblocks accept, joins the acceptor and only then
 * joins the connection threads.
 */
#include "http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace kavro::downloads::testing {

namespace {

// One send may take only part of the buffer, so the loop moves on by what was accepted: 10 bytes
// with 4 taken leave 6 for the next call.
bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a write to a client that hung up return an error; otherwise SIGPIPE could
    // end the test process.
    ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

HttpTestServer::HttpTestServer(std::function<Answer(const std::string&)> answer)
    : answer_(std::move(answer)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int yes = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    // The acceptor is joined, so the list can no longer grow. The joins happen outside the lock
    // because a thread leaving hold() needs the mutex.
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::release(int gate) {
  {
    std::lock_guard lock(mutex_);
    // A gate stays in the list, so a release that comes before the hold lets that hold pass at
    // once.
    released_.push_back(gate);
  }
  cv_.notify_all();
}

bool HttpTestServer::wait_held(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // held_ does not go down when a gate opens, so count is a running total: waiting for a second
  // hold takes 2. The result is false on timeout.
  return cv_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

void HttpTestServer::accept_loop() {
  while (true) {
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

bool HttpTestServer::hold(int gate) {
  std::unique_lock lock(mutex_);
  ++held_;
  cv_.notify_all();
  cv_.wait(lock, [&] {
    return stopping_ || std::find(released_.begin(), released_.end(), gate) != released_.end();
  });
  return !stopping_;
}

void HttpTestServer::serve(int fd) {
  timeval limit{10, 0};  // a client that never reads or closes does not keep the server up
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  std::string path = "/";
  // In "GET /file.bin HTTP/1.1" the spaces are at 3 and 13, so 9 characters are taken from
  // position 4.
  if (auto sp = request.find(' '); sp != std::string::npos) {
    auto end = request.find(' ', sp + 1);
    path = request.substr(sp + 1, end - sp - 1);
  }
  Answer a = answer_(path);
  if (a.silent && !hold(a.gate)) {
    ::close(fd);
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
  head += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
  if (a.send_length) head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
  head += "\r\n";
  bool ok = send_all(fd, head.data(), head.size());
  std::size_t sent = 0;
  while (ok && sent < a.body.size()) {
    if (sent == a.hold_after && !hold(a.gate)) break;
    std::size_t n = std::min(a.chunk, a.body.size() - sent);
    // Trims the write so that sent lands exactly on hold_after, which the equality test above
    // relies on: a hold at 100 with chunks of 64 writes 64, then 36.
    if (a.hold_after > sent) n = std::min(n, a.hold_after - sent);
    ok = send_all(fd, a.body.data() + sent, n);
    sent += n;
    if (a.pause.count() > 0 && sent < a.body.size()) std::this_thread::sleep_for(a.pause);
    if (a.between && sent < a.body.size()) a.between();
  }
  ::shutdown(fd, SHUT_WR);
  // Drain until the client closes, so the last bytes are not reset away.
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace kavro::downloads::testing
