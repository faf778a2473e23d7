#include "part_files.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "kavro/downloads/part_journal.hpp"
#include "kavro/framework/json.hpp"
#include "kavro/framework/utf8_path.hpp"

namespace kavro::downloads::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTagBytes = 1 + 8 + 5;  // ".xxxxxxxx.part"

std::u8string cut_between_characters(std::u8string name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return name;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

bool is_hex(char8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The whole file, closed again before returning: Windows refuses to replace a file still open.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

fs::path part_path_for(const fs::path& target, std::uint32_t tag) {
  char suffix[kTagBytes + 1];
  std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(tag));
  std::u8string name =
      cut_between_characters(target.filename().u8string(), kMaxNameBytes - kTagBytes);
  name.append(suffix, suffix + kTagBytes);
  return target.parent_path() / fs::path(name);
}

bool is_part_path(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  if (name.size() <= kTagBytes || !name.ends_with(u8".part")) return false;
  const std::size_t dot = name.size() - kTagBytes;
  if (name[dot] != '.') return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end() - 5, is_hex);
}

void PartJournal::open(const fs::path& file) {
  std::lock_guard lock(mutex_);
  const Json listed = Json::parse(read_text(file), nullptr, false);
  if (listed.is_array()) {
    for (const Json& entry : listed) {
      if (!entry.is_string()) continue;
      const fs::path part = framework::path_from_utf8(entry.get_ref<const std::string&>());
      // Only what this program names so: a damaged list removes nobody's own file.
      if (!part.is_absolute() || !is_part_path(part)) continue;
      std::error_code ec;
      fs::remove(part, ec);  // a link goes, not what it leads to
    }
  }
  file_ = file;
  write();
}

void PartJournal::add(const fs::path& part) {
  std::lock_guard lock(mutex_);
  parts_.push_back(part);
  write();
}

void PartJournal::remove(const fs::path& part) {
  std::lock_guard lock(mutex_);
  auto it = std::find(parts_.begin(), parts_.end(), part);
  if (it == parts_.end()) return;
  parts_.erase(it);
  write();
}

void PartJournal::write() {
  if (file_.empty()) return;
  Json list = Json::array();
  for (const auto& part : parts_) list.push_back(framework::path_to_utf8(part));
  // Replaced whole, so a run that ends while writing leaves the old list or the new one.
  fs::path next = file_;
  next += ".new";
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out << list.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!out) return;
  }
  fs::rename(next, file_, ec);  // replaces the old list, on Windows as well (MoveFileEx)
}

PartJournal& part_journal() {
  static auto* journal = new PartJournal();  // used until the very end of the process
  return *journal;
}

}  // namespace kavro::downloads::detail

namespace kavro::downloads {

void keep_part_journal(const std::filesystem::path& file) { detail::part_journal().open(file); }

}  // namespace kavro::downloads
