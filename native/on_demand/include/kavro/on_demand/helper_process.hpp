#pragma once
// A helper program of ours run for one job and ended with it, so that what the job needs (libcurl
// and its TLS tree for an update check, say) is mapped by the helper, never by the program, and
// goes away when the job is done. Helpers are looked up where the modules are.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kavro/on_demand/on_demand.hpp"

namespace kavro::on_demand {

// The first `folders` entry holding an executable named `name`.
std::optional<std::filesystem::path> find_helper(
    const std::string& name, const std::vector<std::filesystem::path>& folders = module_folders());

struct HelperRun {
  std::string error;  // why it could not be run or ended abnormally, in English; empty if it exited
  int exit_code = -1;           // its exit status when it exited
  std::string out;              // standard output, at most the limit asked for
  bool out_over_limit = false;  // it wrote more (it was ended then)
  std::string err;              // standard error, at most 64 KiB
};

// Runs `program` with `args` (no shell), its standard input empty, and waits for its end; the
// environment is inherited.
HelperRun run_helper(const std::filesystem::path& program, const std::vector<std::string>& args,
                     std::size_t out_limit);

}  // namespace kavro::on_demand
