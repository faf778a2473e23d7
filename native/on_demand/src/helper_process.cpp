/*
 * Runs a program with its output and error streams on two pipes, gathers both, and then collects
 * its exit status. The order matters: the parent gives up its write ends right after the start,
 * reads until both streams are finished, and only then waits for the process.
 */
#include "kavro/on_demand/helper_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace kavro::on_demand {
namespace {

constexpr std::size_t kErrLimit = 64 * 1024;

// Sole owner of a descriptor, so each early return in run_helper closes what was opened; a copy
// would close the same number twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A pipe whose ends are closed in every other program this process starts meanwhile.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

std::string errno_text(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

}  // namespace

std::optional<std::filesystem::path> find_helper(
    const std::string& name, const std::vector<std::filesystem::path>& folders) {
  for (const auto& folder : folders) {
    const auto path = folder / name;
    std::error_code ec;
    // The execute check alone would also accept a folder, since a searchable directory passes
    // X_OK.
    if (std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0)
      return path;
  }
  return std::nullopt;
}

HelperRun run_helper(const std::filesystem::path& program, const std::vector<std::string>& args,
                     std::size_t out_limit) {
  HelperRun run;
  Fd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    run.error = errno_text("cannot make a pipe for " + program.filename().string(), errno);
    return run;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates at 1 and 2 do not carry O_CLOEXEC, so they survive the exec while the original
  // pipe ends close in the helper.
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  // The program's own signal dispositions (SIGPIPE ignored, say) are not the helper's.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A signal mask is inherited across exec; without the empty one, signals blocked in the calling
  // thread would stay blocked in the helper.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_text, which must therefore be complete before this loop and stay
  // unchanged until the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While the parent still held a write end, the reads below would never see end of file and the
  // loop would not finish.
  out_write.reset();
  err_write.reset();
  // posix_spawn returns its error code, so errno is not consulted here.
  if (spawned != 0) {
    run.error = errno_text("cannot start " + program.string(), spawned);
    return run;
  }

  // Both pipes are read together: a helper that fills one while we wait on the other would stall.
  std::array<char, 16384> chunk{};
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    // poll skips an entry whose descriptor is -1 and sets its revents to 0, which retires a
    // finished stream.
    pollfd fds[2] = {{out_open ? out_read.fd : -1, POLLIN, 0},
                     {err_open ? err_read.fd : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
        continue;
      }
      std::string& text = i == 0 ? run.out : run.err;
      const std::size_t limit = i == 0 ? out_limit : kErrLimit;
      // With a limit of 100 and 90 bytes held, room is 10: a read of 30 adds 10 and, on standard
      // output, ends the helper. Output of exactly 100 passes. Excess standard error is read and
      // dropped, so the helper does not block on a full pipe.
      const std::size_t room = limit - std::min(limit, text.size());
      text.append(chunk.data(), std::min(room, static_cast<std::size_t>(n)));
      if (i == 0 && static_cast<std::size_t>(n) > room) {
        run.out_over_limit = true;
        ::kill(pid, SIGKILL);
        out_open = false;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      run.error = errno_text("cannot wait for " + program.filename().string(), errno);
      return run;
    }
  }
  if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  } else if (!run.out_over_limit) {
    run.error = program.filename().string() + " ended by signal " +
                std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  return run;
}

}  // namespace kavro::on_demand
