// kavro_acl_gen --out FILE.cpp --permissions MANIFEST.json... --capabilities CAPABILITY.json...
// Resolves the permission files into the built-in tables; any problem fails the build.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "config.hpp"

namespace {

// The file is read in binary mode so that its bytes arrive unchanged; main() relies on that when
// it compares the old output with the new text.
bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// Exit code 2 marks a bad command line; unreadable input, configuration errors and failed writes
// exit with 1.
int usage() {
  std::cerr << "usage: kavro_acl_gen --out FILE.cpp --permissions FILE... --capabilities FILE...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using kavro::acl::config::SourceFile;
  std::string out_path;
  std::vector<SourceFile> permissions;
  std::vector<SourceFile> capabilities;
  // Where plain arguments go. It is null at the start and again after --out, so a path with no
  // list option before it ends in usage(). Either list option may be repeated and adds to its
  // list.
  std::vector<SourceFile>* list = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out") {
      if (++i == argc) return usage();
      out_path = argv[i];
      list = nullptr;
    } else if (arg == "--permissions") {
      list = &permissions;
    } else if (arg == "--capabilities") {
      list = &capabilities;
    } else if (list) {
      SourceFile file{arg, {}};
      if (!read_file(arg, file.text)) {
        std::cerr << "kavro_acl_gen: error: cannot read " << arg << "\n";
        return 1;
      }
      list->push_back(std::move(file));
    } else {
      return usage();
    }
  }
  if (out_path.empty()) return usage();

  auto tables = kavro::acl::config::resolve(permissions, capabilities);
  if (!tables) {
    std::cerr << "kavro_acl_gen: error: " << tables.error() << "\n";
    return 1;
  }
  const std::string source = kavro::acl::config::generate_source(*tables);
  std::string existing;
  // A missing output file makes read_file() return false, which leads on to the write just as
  // changed content does.
  if (read_file(out_path, existing) && existing == source)
    return 0;  // keep the time stamp: no rebuild
  const std::string temp = out_path + ".tmp";
  {
    // The inner block closes the stream before the rename. A failed write returns earlier, so the
    // previous output stays untouched.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) {
      std::cerr << "kavro_acl_gen: error: cannot write " << temp << "\n";
      return 1;
    }
  }
  if (std::rename(temp.c_str(), out_path.c_str()) != 0) {
    std::cerr << "kavro_acl_gen: error: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}
