// Writes the test fixture folder: a miniature web build output with the shapes that matter to the
// asset table (nested pages, hashed module names, near-miss names, Cyrillic and odd characters,
// an empty file, binary bytes including NUL). The folder is replaced on every run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: assets_fixture_writer <folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  fs::remove_all(root);

  std::string module;
  for (int i = 0; i < 400; ++i)
    module += "export function f" + std::to_string(i) + "(a){return a+" + std::to_string(i) + "}\n";
  std::string binary;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) binary.push_back(static_cast<char>(b));
  }

  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.html",
       "<!doctype html><html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>KAVRO</title>"
       "<script type=\"module\" src=\"/assets/app-12345678.js\"></script></head>"
       "<body><div id=\"app\"></div></body></html>\n"},
      {"notes", "plain notes"},
      {"notes.html", "<p>notes page</p>"},
      {"about.html", "<p>about page</p>"},
      {"about/index.html", "<p>about folder page</p>"},
      {"guide/index.html", "<p>guide folder page</p>"},
      {"assets/app-12345678.js", module},
      {"assets/vendor-abcdEF90.js", "export const vendor = 'вендор';\n"},
      {"assets/app-12345678.js.map", "{\"version\":3,\"sources\":[]}"},
      {"assets/app-12345678.css", "#app{color:rgb(1,2,3)}"},
      {"RNNoiseWorklet.js",
       "registerProcessor('rnnoise', class extends AudioWorkletProcessor {});\n"},
      {"data.json", "{\"js\":true}"},
      {"empty.txt", ""},
      {"binary.bin", binary},
      {"звонок.mp3", "ID3 not really audio"},
      {"with space.txt", "spaced"},
      {"quote\"back\\slash.txt", "odd name"},
  };
  for (const auto& [name, bytes] : files) {
    const fs::path path = root / fs::path(std::u8string(name.begin(), name.end()));
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "assets_fixture_writer: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
