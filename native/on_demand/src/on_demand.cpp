/*
 * Opens shared objects at run time with dlopen and hands back raw symbol addresses. Modules are
 * looked for by path in the given folders, libraries by soname through the system loader's own
 * search. A failed open or lookup goes through failed(), which tells the one process-wide reporter
 * and gives the caller the same text. Handles are not closed here, so the addresses stay usable.
 */
#include "kavro/on_demand/on_demand.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <system_error>

namespace kavro::on_demand {
namespace {

std::mutex& reporter_lock() {
  static std::mutex lock;
  return lock;
}

Reporter& reporter() {
  static Reporter r;
  return r;
}

void report(const std::string& line) {
  // Held while the reporter runs, so it cannot be swapped mid-call; the reporter must not set a
  // reporter or cause another report, as the mutex is not recursive.
  std::lock_guard guard(reporter_lock());
  if (reporter()) {
    reporter()(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

std::string last_dl_error() {
  // dlerror clears its text when read, so it is called once and the result kept.
  const char* text = dlerror();
  return text ? text : "unknown error";
}

Opened failed(std::string error) {
  report(error);
  return {nullptr, std::move(error)};
}

}  // namespace

std::vector<std::filesystem::path> module_folders() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto dir = exe.parent_path();
  // For /opt/k/bin/app these are /opt/k/bin and /opt/k/lib/kavro.
  return {dir, dir.parent_path() / "lib" / "kavro"};
}

Opened open_module(const std::string& file_name, const char* entry,
                   const std::vector<std::filesystem::path>& folders) {
  std::string tried;
  for (const auto& folder : folders) {
    const auto path = folder / file_name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      tried += (tried.empty() ? "" : ", ") + folder.string();
      continue;
    }
    // Its own symbols stay local: the module brings copies of the small libraries it needs.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The first folder holding the file decides: one that will not load ends the search, and later
    // folders are not tried.
    if (!handle) return failed("module " + file_name + " could not be opened: " + last_dl_error());
    void* symbol = dlsym(handle, entry);
    if (!symbol) {
      return failed("module " + path.string() + " has no entry " + entry + ": " + last_dl_error());
    }
    return {symbol, {}};
  }
  return failed("module " + file_name + " not found (looked in " +
                (tried.empty() ? std::string("no folder") : tried) + ")");
}

std::string open_library(const std::string& soname, const std::vector<const char*>& symbols,
                         std::vector<void*>& addresses) {
  addresses.assign(symbols.size(), nullptr);
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    return failed("library " + soname + " could not be opened: " + last_dl_error()).error;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    addresses[i] = dlsym(handle, symbols[i]);
    if (!addresses[i]) {
      // All or nothing: addresses already found are cleared too, leaving one null per requested
      // symbol.
      addresses.assign(symbols.size(), nullptr);
      return failed("library " + soname + " has no " + symbols[i]).error;
    }
  }
  return {};
}

void set_failure_reporter(Reporter r) {
  std::lock_guard guard(reporter_lock());
  reporter() = std::move(r);
}

}  // namespace kavro::on_demand
