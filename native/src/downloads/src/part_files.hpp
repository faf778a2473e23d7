#pragma once
// The file a download writes before it takes the target's name, and the list of those that exist,
// kept on disk so that the ones a killed run left behind go at the next start.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

namespace kavro::downloads::detail {

// Longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// `target` + "." + eight hex digits of `tag` + ".part", beside the target. A target name too long
// for that keeps only its start (cut between characters), so any name the user may save under has
// a partial file; the saved file gets the whole name.
std::filesystem::path part_path_for(const std::filesystem::path& target, std::uint32_t tag);

// Whether `path` has the form part_path_for gives.
bool is_part_path(const std::filesystem::path& path);

class PartJournal {
 public:
  // Removes the partial files the list at `file` names (a run that ended without removing them)
  // and keeps the list there from now on. Before this, nothing is kept on disk.
  void open(const std::filesystem::path& file);
  void add(const std::filesystem::path& part);
  void remove(const std::filesystem::path& part);

 private:
  void write();  // with mutex_ held

  std::mutex mutex_;
  std::filesystem::path file_;                // empty: not kept on disk
  std::vector<std::filesystem::path> parts_;  // existing partial files, oldest first
};

PartJournal& part_journal();

}  // namespace kavro::downloads::detail
