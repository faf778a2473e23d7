#include "kavro/framework/chosen_paths.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace kavro::framework {

namespace {

// Far more than the downloads a person starts at once; the oldest choice goes first.
constexpr std::size_t kKept = 256;

struct Choices {
  std::mutex mutex;
  std::deque<std::string> paths;  // oldest first
};

Choices& choices() {
  static Choices c;
  return c;
}

}  // namespace

void remember_chosen_save_path(std::string_view path) {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  c.paths.emplace_back(path);
  if (c.paths.size() > kKept) c.paths.pop_front();
}

bool is_chosen_save_path(std::string_view path) {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  return std::find(c.paths.begin(), c.paths.end(), path) != c.paths.end();
}

void forget_chosen_save_paths() {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  c.paths.clear();
}

}  // namespace kavro::framework
