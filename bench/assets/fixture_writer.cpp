// Writes a build output shaped like the real one: the entry page, a ~1 MB main module, ~95 small
// modules and style sheets, and the large media that do not compress (a ~2.4 MB ringtone, a ~2 MB
// animation, a ~0.85 MB WebAssembly module). Deterministic: the same bytes on every run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Shift-and-xor generator. Zero maps to zero, so a zero state would return zeros for good; the
// seed must stay non-zero.
struct Rng {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

std::string noise(Rng& rng, std::size_t size) {
  std::string out(size, '\0');
  // Keeps the top byte of each 64-bit draw, a value from 0 to 255, so one draw is spent per output
  // byte.
  for (char& c : out) c = static_cast<char>(rng.next() >> 56);
  return out;
}

// Minified-module-like text: a small vocabulary in varied combinations, as a bundler emits.
std::string script(Rng& rng, std::size_t size) {
  static const char* const words[] = {"props", "emit",  "value",   "ref",   "computed",
                                      "watch", "state", "message", "user",  "call",
                                      "room",  "track", "render",  "node",  "length",
                                      "push",  "then",  "catch",   "await", "return"};
  std::string out;
  // Whole functions are appended until the text is at least size bytes long. The cut below then
  // makes the length exact, usually in the middle of a function, so the result is not meant to be
  // parsed.
  while (out.size() < size) {
    const auto pick = [&] { return std::string(words[rng.next() % 20]); };
    out += "function " + pick() + std::to_string(rng.next() % 5000) + "(e,t){const n=e." + pick() +
           "(t." + pick() + ");if(n." + pick() + ">" + std::to_string(rng.next() % 100) +
           ")return n." + pick() + "(\"" + pick() + "\");t." + pick() + "=" +
           std::to_string(rng.next() % 100000) + "}\n";
  }
  out.resize(size);
  return out;
}

bool write(const fs::path& path, const std::string& bytes) {
  // Needed because opening a file does not create its folder. An existing folder is no error here;
  // a real failure throws.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so it comes back as false just like a
  // failed write.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: assets_bench_fixture_writer <folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  // Deletes the given folder with everything in it before writing, so files of an earlier run
  // cannot stay behind. A folder that does not exist yet is fine.
  fs::remove_all(root);
  // One generator feeds the files in turn, so adding, resizing or reordering a file changes the
  // contents of those after it, and the chunk sizes too.
  Rng rng;
  bool ok = write(root / "index.html",
                  "<!doctype html><html lang=\"ru\"><head><title>KAVRO</title></head>"
                  "<body><div id=\"app\"></div></body></html>\n");
  // From here on a failure short-circuits the rest: no later file is generated or written, and the
  // program ends with 1.
  ok = ok && write(root / "assets" / "index-Bq3xYw1Z.js", script(rng, 1'000'000));
  for (int i = 0; i < 85 && ok; ++i) {
    // Names run chunk0-10000000.js, chunk1-10000007.js and so on. Sizes lie between 2,000 and
    // 61,999 bytes, as the remainder is at most 59,999.
    ok = write(root / "assets" /
                   ("chunk" + std::to_string(i) + "-" + std::to_string(10000000 + i * 7) + ".js"),
               script(rng, 2'000 + (rng.next() % 60'000)));
  }
  for (int i = 0; i < 4 && ok; ++i) {
    ok = write(root / "assets" /
                   ("style" + std::to_string(i) + "-" + std::to_string(20000000 + i) + ".css"),
               script(rng, 20'000));
  }
  ok = ok && write(root / "RNNoiseWorklet.js", script(rng, 40'000));
  ok = ok && write(root / "rnnoise.wasm", noise(rng, 850'000));
  ok = ok && write(root / "ringtone.mp3", noise(rng, 2'400'000));
  ok = ok && write(root / "call-animation.gif", noise(rng, 2'000'000));
  ok = ok && write(root / "message.mp3", noise(rng, 30'000));
  ok = ok && write(root / "call_connect.wav", noise(rng, 60'000));
  ok = ok && write(root / "call_disconnect.wav", noise(rng, 60'000));
  ok = ok && write(root / "favicon.png", noise(rng, 2'000));
  if (!ok) {
    std::fprintf(stderr, "assets_bench_fixture_writer: cannot write into %s\n", root.c_str());
    return 1;
  }
  return 0;
}
