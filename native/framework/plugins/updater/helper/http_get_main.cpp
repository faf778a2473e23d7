// kavro-http-get URL LIMIT USER-AGENT: the updater's GET in a process of its own. Writes the body
// of a 2xx answer (at most LIMIT bytes) to standard output and exits 0; else writes the English
// reason as its last line of standard error and exits 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kavro-http-get URL LIMIT USER-AGENT\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long long limit = std::strtoull(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0') {
    std::fprintf(stderr, "the limit is not a number: %s\n", argv[2]);
    return 2;
  }
  auto body = kavro::plugins::http::get_here(argv[1], static_cast<std::size_t>(limit), argv[3]);
  if (!body) {
    std::fprintf(stderr, "%s\n", body.error().c_str());
    return 1;
  }
  if (!body->empty() && std::fwrite(body->data(), 1, body->size(), stdout) != body->size())
    return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}
