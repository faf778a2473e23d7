#pragma once
// One running copy per profile: the first copy holds a lock file in the profile's folder and
// listens on a local socket named after that folder; a later start finds the lock held, asks the
// running copy to show itself and ends. A copy started by a restart waits for its predecessor to
// let go of the lock instead (the predecessor first closes the web engine's storage).

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>

class QLockFile;
class QLocalServer;

namespace kavro::qt {

// Set on the copy that a restart starts, to the old copy's process id.
inline constexpr const char* kRestartOfVariable = "KAVRO_RESTART_OF";

class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { First, Signalled, NoAnswer };

  explicit SingleInstance(const std::filesystem::path& profile_dir);
  ~SingleInstance() override;

  // Takes the lock, waiting up to `wait_ms` for a copy that is ending; when another copy keeps it,
  // asks that copy to show its window. First: this copy runs (and, holding the lock, listens
  // for later starts).
  Outcome acquire(int wait_ms);
  // Called on the UI thread when a later start asks this copy to show itself.
  void on_activation(std::function<void()> fn) { activate_ = std::move(fn); }
  // Stops answering later starts (they then end without showing anything).
  void stop_listening();
  // Lets go of the lock (a restarted copy waits for this).
  void release();

 private:
  void listen();

  std::filesystem::path dir_;
  QString socket_name_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  std::function<void()> activate_;
};

}  // namespace kavro::qt
