/*
 * Shows a saved file in the desktop's file manager. reveal_command builds the argument list:
 * Explorer with the file selected on Windows, xdg-open on the containing folder elsewhere.
 * reveal_in_folder passes that list to a launcher, by default launch_detached, which starts the
 * program and does not wait for it to finish. On Windows the list is first joined into one command
 * line, quoted so that the started program can split it into the same arguments again.
 */
#include "kavro/downloads/reveal.hpp"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;
#endif

namespace kavro::downloads {

std::string quote_windows_argument(const std::string& arg) {
  // An empty argument must still be quoted, or it would vanish from the line. Backslashes alone
  // need no quoting, as they are literal unless a quote follows.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // For a\"b one backslash is pending, so three are written before the quote: a\\\"b.
      out.append(backslashes * 2 + 1, '\\');  // the backslashes and the quote, escaped
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');  // before the closing quote
  out += '"';
  return out;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) line += ' ';
    line += quote_windows_argument(argv[i]);
  }
  return line;
}

#ifdef _WIN32
namespace {

std::string utf8_from_wide(const wchar_t* text, int length) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string windows_directory() {
  wchar_t buffer[MAX_PATH + 1];
  UINT n = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  // When the buffer is too small the call returns the size it needs, so a larger n means there is
  // no text to use.
  if (n > 0 && n <= MAX_PATH) return utf8_from_wide(buffer, static_cast<int>(n));
  n = GetEnvironmentVariableW(L"SystemRoot", buffer, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) return utf8_from_wide(buffer, static_cast<int>(n));
  return "C:\\Windows";
}
#endif

std::vector<std::string> reveal_command(const std::string& path) {
#ifdef _WIN32
  // By its full path: a bare name is searched for in the program's and the current folder first.
  std::string folder = windows_directory();
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return {folder + "explorer.exe", "/select,", path};
#else
  // File managers differ in how they select a file; every desktop opens a folder.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::filesystem::path folder = absolute.parent_path();
  if (folder.empty()) folder = "/";
  return {"xdg-open", folder.string()};
#endif
}

bool launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
#ifdef _WIN32
  std::string line = windows_command_line(argv);
  int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
  // The conversion is given a length and writes no terminator; the extra zero supplies it.
  // CreateProcessW may change this buffer, so it cannot be a constant string.
  std::wstring wide(static_cast<std::size_t>(n) + 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), n);
  // A full path is started as it is, never looked up.
  std::wstring program;
  const std::string& first = argv[0];
  const bool absolute =
      first.size() > 2 && first[1] == ':' && (first[2] == '\\' || first[2] == '/');
  if (absolute) {
    int m =
        MultiByteToWideChar(CP_UTF8, 0, first.data(), static_cast<int>(first.size()), nullptr, 0);
    program.assign(static_cast<std::size_t>(m), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, first.data(), static_cast<int>(first.size()), program.data(),
                        m);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(absolute ? program.c_str() : nullptr, wide.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &process)) {
    return false;
  }
  // Closing the handles does not end the process; keeping them would leak two per launch.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
#else
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  // The pointers lead into copy, which must stay unchanged until the spawn returns.
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // True means only that the program was started, not that it succeeded.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  // Not waited for by the caller; reaped in the background so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
#endif
}

void reveal_in_folder(const std::string& path, const Launcher& launch) {
  (void)launch(reveal_command(path));  // a failure to start it is ignored
}

void reveal_in_folder(const std::string& path) { reveal_in_folder(path, launch_detached); }

}  // namespace kavro::downloads
