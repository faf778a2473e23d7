// `get` through the helper program where it is found.
#include "http.hpp"

#ifndef _WIN32
#include "kavro/on_demand/helper_process.hpp"
#endif

namespace kavro::plugins::http {

namespace {

// The helper's last line of standard error: its English reason (earlier lines are what libraries
// printed on the way).
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Trailing line ends are already gone, so "note\nreason\n" yields "reason" and not an empty
  // line.
  const auto newline = text.find_last_of('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

}  // namespace

Result<std::string> get(const std::string& url, std::size_t limit, const std::string& user_agent,
                        const std::vector<std::filesystem::path>& helper_folders) {
#ifdef _WIN32
  (void)helper_folders;
  return get_here(url, limit, user_agent);
#else
  const auto helper = on_demand::find_helper(kGetHelper, helper_folders);
  // A helper that is not installed is no error: the request is then made in this process.
  if (!helper) return get_here(url, limit, user_agent);
  // The arguments follow the order the helper's main expects. The limit goes in twice: the helper
  // applies it to the answer, and run_helper to the output it collects.
  const auto run = on_demand::run_helper(*helper, {url, std::to_string(limit), user_agent}, limit);
  // Tested first, so an oversized answer keeps its own message even if the run also reports an
  // error or a non-zero exit. The wording matches that of perform.
  if (run.out_over_limit)
    return make_error("answer from " + url + " is larger than " + std::to_string(limit) + " bytes");
  if (!run.error.empty()) return make_error("request to " + url + " failed: " + run.error);
  if (run.exit_code != 0) {
    const std::string reason = last_line(run.err);
    // The helper exits with 1 and prints nothing when it cannot write the body, so an empty reason
    // is replaced by one naming the exit code.
    return make_error(reason.empty() ? "request to " + url + " failed: " + kGetHelper +
                                           " exited with " + std::to_string(run.exit_code)
                                     : reason);
  }
  return run.out;
#endif
}

Result<std::string> get(const std::string& url, std::size_t limit, const std::string& user_agent) {
#ifdef _WIN32
  return get_here(url, limit, user_agent);
#else
  return get(url, limit, user_agent, on_demand::module_folders());
#endif
}

}  // namespace kavro::plugins::http
