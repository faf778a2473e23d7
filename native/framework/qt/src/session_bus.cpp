#include "session_bus.hpp"

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kavro::qt {
namespace {

#ifndef _WIN32

constexpr int kProbeMs = 1000;

// Whether a bus answers on this unix socket: it accepts the connection and rejects an empty
// authentication request, as every bus does, within a second. A listener that never answers
// would otherwise hold the start for ever.
bool unix_socket_answers(const std::string& path, bool abstract) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.empty() || path.size() + offset >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path + offset, path.data(), path.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                          (abstract ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
    static constexpr char kAuth[] = "\0AUTH\r\n";
    if (::send(fd, kAuth, sizeof kAuth - 1, MSG_NOSIGNAL) ==
        static_cast<ssize_t>(sizeof kAuth - 1)) {
      pollfd p{fd, POLLIN, 0};
      char reply[64] = {};
      if (::poll(&p, 1, kProbeMs) == 1 && ::recv(fd, reply, sizeof reply - 1, 0) > 0) {
        answered = std::strncmp(reply, "REJECTED", 8) == 0;
      }
    }
  }
  ::close(fd);
  return answered;
}

// True unless every entry of the address list is a unix socket that does not answer.
bool address_may_answer(const QByteArray& address) {
  for (const QByteArray& entry : address.split(';')) {
    if (entry.isEmpty()) continue;
    if (!entry.startsWith("unix:")) return true;  // another transport: left to libdbus
    for (const QByteArray& kv : entry.mid(5).split(',')) {
      if (kv.startsWith("path=")) {
        if (unix_socket_answers(QByteArray::fromPercentEncoding(kv.mid(5)).toStdString(), false))
          return true;
      } else if (kv.startsWith("abstract=")) {
        if (unix_socket_answers(QByteArray::fromPercentEncoding(kv.mid(9)).toStdString(), true))
          return true;
      } else if (kv.startsWith("dir=") || kv.startsWith("tmpdir=") || kv.startsWith("runtime=")) {
        return true;  // listening forms; not for a client to judge
      }
    }
  }
  return false;
}

#endif

}  // namespace

void avoid_unreachable_session_bus() {
#ifndef _WIN32
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address.isEmpty()) {
    if (address == "disabled:" || address_may_answer(address)) return;
  } else {
    // libdbus's own default when the variable is unset: the runtime folder's bus socket.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && unix_socket_answers(runtime.toStdString() + "/bus", false)) return;
  }
  qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
#endif
}

}  // namespace kavro::qt
