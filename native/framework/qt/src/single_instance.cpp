#include "single_instance.hpp"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "kavro/framework/utf8_path.hpp"

namespace kavro::qt {
namespace {

constexpr char kActivate[] = "activate\n";

}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& profile_dir) : dir_(profile_dir) {
  // Short and per profile: socket paths are limited to about a hundred bytes.
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray::fromStdString(framework::path_to_utf8(dir_)),
                               QCryptographicHash::Sha256)
          .toHex()
          .left(24);
  socket_name_ = QStringLiteral("kavro-") + QString::fromLatin1(hash);
}

SingleInstance::~SingleInstance() { release(); }

SingleInstance::Outcome SingleInstance::acquire(int wait_ms) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  lock_ = std::make_unique<QLockFile>(
      QString::fromStdString(framework::path_to_utf8(dir_ / "instance.lock")));
  // Never stale by age: the running copy holds it for its whole life. A lock whose process has
  // ended is still taken over.
  lock_->setStaleLockTime(0);
  // Polled briefly rather than with tryLock's own back-off, which sleeps up to seconds at a time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (lock_->tryLock(0)) {
      listen();
      return Outcome::First;
    }
    // A folder where no lock can be made at all must not keep the program from running.
    if (lock_->error() != QLockFile::LockFailedError) {
      std::fprintf(stderr, "[kavro] cannot lock %s; running without the one-copy guard\n",
                   framework::path_to_utf8(dir_ / "instance.lock").c_str());
      lock_.reset();
      return Outcome::First;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  lock_.reset();
  QLocalSocket socket;
  socket.connectToServer(socket_name_);
  if (!socket.waitForConnected(2000)) return Outcome::NoAnswer;
  socket.write(kActivate);
  const bool sent = socket.waitForBytesWritten(2000);
  socket.disconnectFromServer();
  return sent ? Outcome::Signalled : Outcome::NoAnswer;
}

void SingleInstance::listen() {
  // Holding the lock, any socket left by a copy that crashed is ours to remove.
  QLocalServer::removeServer(socket_name_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socket_name_)) return;  // later starts then end without showing this copy
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        if (socket->readLine() == kActivate && activate_) activate_();
        socket->disconnectFromServer();
      });
    }
  });
}

void SingleInstance::stop_listening() {
  if (server_) {
    server_->close();
    delete server_;
    server_ = nullptr;
  }
}

void SingleInstance::release() {
  stop_listening();
  if (lock_) {
    lock_->unlock();
    lock_.reset();
  }
}

}  // namespace kavro::qt
