#include "session_end.hpp"

#include <QGuiApplication>
#include <QObject>
#include <QSessionManager>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#endif

namespace kavro::qt {

#ifndef _WIN32
namespace {

// The handler may do nothing but write: the UI thread reads the signal's number from the other end.
int signal_pipe[2] = {-1, -1};

void on_signal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  (void)!::write(signal_pipe[0], &number, 1);
  errno = saved;
}

}  // namespace
#endif

void on_session_end(QObject* owner, std::function<void(const char* why)> request_exit) {
  // Windows asks at WM_QUERYENDSESSION, which the toolkit turns into this request; so does a
  // session manager elsewhere. Ending now, rather than answering later, keeps the pages' storage.
  QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, owner,
                   [request_exit](QSessionManager&) { request_exit("the session ends"); });
#ifndef _WIN32
  if (signal_pipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_pipe) != 0)
    return;
  auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [request_exit] {
    unsigned char number = 0;
    while (::read(signal_pipe[1], &number, 1) == 1) {
      request_exit(number == SIGINT ? "SIGINT" : "SIGTERM");
    }
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
#endif
}

}  // namespace kavro::qt
