// Diagnostics: the newest log file's lines of the module, the version values read through the
// registry layer, the loopback probe's outcome and the answer's keys in their order.

#include "kavro/native_capture/diagnostics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "fake_desktop.hpp"
#include "scripted_source.hpp"

namespace kavro::native_capture {
namespace {

namespace fs = std::filesystem;
using testing::FakeDesktop;
using testing::FakeMonitor;
using testing::FakeWindow;

// An application handle that carries nothing but a log directory, which is what read_log_tail is
// given here. Its sending methods report success and do nothing.
class PathsApp final : public framework::AppHandle {
 public:
  explicit PathsApp(fs::path log_dir) { paths_.log_dir = std::move(log_dir); }
  Result<void> emit(std::string_view, const Json&) override { return {}; }
  Result<void> emit_raw(std::string_view, std::string) override { return {}; }
  Result<void> notify(std::string_view, std::string_view) override { return {}; }
  const framework::AppIdentity& identity() const override { return identity_; }
  const framework::AppPaths& paths() const override { return paths_; }
  void exit(int) override {}

 private:
  framework::AppIdentity identity_;
  framework::AppPaths paths_;
};

// A directory that lives as long as the object and is removed with everything in it, so the cases
// cannot see each other's files.
class TempDir {
 public:
  TempDir() {
    // The clock's tick count goes into the name to keep directories made one after another apart.
    path_ = fs::temp_directory_path() /
            ("kavro-diag-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& bytes,
                 std::chrono::seconds age = std::chrono::seconds(0)) const {
    const fs::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    // Dates the file one hour plus age before now: an age of 100 puts it 3700 seconds back. A
    // larger age is thus an older file, and anything created during the test without a set time is
    // newer than all files written here.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1) - age);
    return file;
  }

 private:
  fs::path path_;
};

// Numbers from 1 and ends each line with a line feed. With the mark "native_capture" the lines
// match those of lines_from, which must keep the same wording.
std::string numbered_lines(int count, const std::string& mark) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "[info] " + mark + " line " + std::to_string(i) + "\n";
  return text;
}

// One directory's content and the lines the reader should find in it. The map's key is the file
// name, so a case cannot hold two files of the same name.
struct TailCase {
  const char* name;
  std::map<std::string, std::pair<std::string, int>> files;  // name -> (bytes, age in s)
  std::vector<std::string> expected;
};

// Both ends are included: lines_from(61, 100) gives 40 lines, the whole allowance of the table's
// reads.
std::vector<std::string> lines_from(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i)
    out.push_back("[info] native_capture line " + std::to_string(i));
  return out;
}

// Runs the reader over one directory per case. The expectations show that the mark is matched as a
// case-sensitive part of the line, so "native_capturex b" counts, and that a single invalid byte
// sequence voids the whole file, even when an earlier line is valid and carries the mark.
TEST(LogTail, Table) {
  const std::vector<TailCase> cases = {
      {"no log file", {{"notes.txt", {"native_capture x\n", 0}}}, {}},
      {"last 40 of 100, oldest first",
       {{"KAVRO.log", {numbered_lines(100, "native_capture"), 0}}},
       lines_from(61, 100)},
      {"3 matching among others",
       {{"KAVRO.log",
         {"[a] other\n[b] native_capture one\n[c] other\n[d] native_capture two\n"
          "[e] native_capture three\n[f] other\n",
          0}}},
       {"[b] native_capture one", "[d] native_capture two", "[e] native_capture three"}},
      {"CRLF, and a last line without a line feed",
       {{"KAVRO.log", {"native_capture a\r\nnative_capture b\r\nnative_capture c", 0}}},
       {"native_capture a", "native_capture b", "native_capture c"}},
      {"a lone carriage return stays",
       {{"KAVRO.log", {"native_capture a\r", 0}}},
       {"native_capture a\r"}},
      {"case-sensitive mark",
       {{"KAVRO.log", {"NATIVE_CAPTURE a\nnative_capturex b\n", 0}}},
       {"native_capturex b"}},
      {"the newest log file wins",
       {{"old.log", {"native_capture old\n", 100}}, {"new.log", {"native_capture new\n", 0}}},
       {"native_capture new"}},
      {"only the extension log counts, in lower case",
       {{"a.LOG", {"native_capture upper\n", 0}},
        {"b.log.1", {"native_capture rotated\n", 0}},
        {"c.log", {"native_capture real\n", 50}}},
       {"native_capture real"}},
      {"invalid UTF-8", {{"KAVRO.log", {"native_capture a\n\xC3\x28 native_capture b\n", 0}}}, {}},
      {"an encoded surrogate is invalid",
       {{"KAVRO.log", {"native_capture \xED\xA0\x80\n", 0}}},
       {}},
      {"Cyrillic is kept",
       {{"KAVRO.log", {"native_capture Выход\n", 0}}},
       {"native_capture Выход"}},
      {"empty file", {{"KAVRO.log", {"", 0}}}, {}},
  };
  for (const auto& c : cases) {
    // Created inside the loop, so each case starts with an empty directory and the newest file is
    // always one of its own.
    TempDir dir;
    for (const auto& [name, content] : c.files) {
      dir.write(name, content.first, std::chrono::seconds(content.second));
    }
    PathsApp app(dir.path());
    // The limit of 40 applies to matching lines and keeps the last ones, in file order.
    EXPECT_EQ(read_log_tail(app, 40), c.expected) << c.name;
  }
}

// An empty path, a missing directory and an unreadable newest entry all give an empty list instead
// of an error.
TEST(LogTail, NothingToReadGivesNothing) {
  EXPECT_TRUE(read_log_tail(PathsApp(fs::path()), 40).empty()) << "no log directory";
  EXPECT_TRUE(read_log_tail(PathsApp("/nonexistent/kavro/logs"), 40).empty());
  TempDir dir;
  dir.write("KAVRO.log", "native_capture a\n", std::chrono::seconds(10));  // an hour old
  // The newest entry, and not a readable file. Made after the file rather than given a time:
  // Windows does not set a directory's time that way.
  fs::create_directories(dir.path() / "dir.log");
  // The older KAVRO.log does hold a matching line, so an empty answer shows that the reader does
  // not go on to the next file when the newest cannot be read.
  EXPECT_TRUE(read_log_tail(PathsApp(dir.path()), 40).empty());
}

// The order in which a directory lists its entries is unspecified, so the test finds out for
// itself which file comes first and expects that one.
TEST(LogTail, OnEqualTimesTheEntryListedFirstIsRead) {
  TempDir dir;
  auto a = dir.write("a.log", "native_capture from a\n");
  auto b = dir.write("b.log", "native_capture from b\n");
  // The two writes each took their own current time; copying one file's time to the other makes
  // them exactly equal.
  fs::last_write_time(b, fs::last_write_time(a));
  std::string first;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    first = entry.path().filename().string();
    break;
  }
  // The first letter of the file name is also the last word of its content: "a.log" leads to
  // "native_capture from a".
  EXPECT_EQ(read_log_tail(PathsApp(dir.path()), 40),
            std::vector<std::string>{"native_capture from " + first.substr(0, 1)});
}

// ---- registry ----

RegistryValue text_value(std::uint32_t type, const std::u16string& units) {
  // Stores the units as the registry does, low byte first: u'1' becomes 31 00. No terminator is
  // added, so a test that wants trailing NULs has to include them in units.
  RegistryValue value{type, {}};
  for (char16_t u : units) {
    value.data.push_back(static_cast<std::uint8_t>(u & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return value;
}

// A registry in memory with a single set of values, handed out for whatever path is asked for; the
// paths are recorded so that a test can check them.
class FakeRegistry final : public Registry {
 public:
  std::optional<std::map<std::string, RegistryValue>> values;  // none: the key cannot be opened
  std::vector<std::string> opened;

  std::unique_ptr<RegistryKey> open_local_machine(const std::string& path) override {
    // Recorded before the check, so an attempt that fails is listed as well.
    opened.push_back(path);
    if (!values) return nullptr;
    struct Key final : RegistryKey {
      std::map<std::string, RegistryValue> values;
      std::optional<RegistryValue> query(const std::string& name) override {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
      }
    };
    auto key = std::make_unique<Key>();
    // The key gets its own copy, so replacing the registry's values later does not change a key
    // already handed out.
    key->values = *values;
    return key;
  }
};

// Reads three times from one fake: with no key at all, with two well-formed values, and with
// values of wrong type or content. Only the product falls back to "Unknown"; the other two fall
// back to empty text.
TEST(OsVersion, ValuesTheirFallbacksAndTextTypes) {
  FakeRegistry registry;
  auto v = read_os_version(registry);
  EXPECT_EQ(v.product, "Unknown");
  EXPECT_EQ(v.build, "");
  EXPECT_EQ(v.display_version, "");
  // A single entry shows that one opening of the key serves all three values.
  ASSERT_EQ(registry.opened,
            std::vector<std::string>{"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"});

  registry.values = std::map<std::string, RegistryValue>{
      {"ProductName", text_value(kRegSz, std::u16string(u"Windows 10 Pro\0\0", 16))},
      {"CurrentBuild", text_value(kRegExpandSz, u"19045")},
  };
  v = read_os_version(registry);
  // The value was built with an explicit length of 16: 14 characters and two NULs, which a plain
  // literal would have lost at the first NUL.
  EXPECT_EQ(v.product, "Windows 10 Pro") << "trailing NULs are cut";
  EXPECT_EQ(v.build, "19045");
  EXPECT_EQ(v.display_version, "") << "no DisplayVersion";

  // A value of another type, and bad UTF-16, count as unreadable.
  registry.values = std::map<std::string, RegistryValue>{
      {"ProductName", RegistryValue{4 /* REG_DWORD */, {1, 0, 0, 0}}},
      {"CurrentBuild", text_value(kRegSz,
                                  u"\xD800"
                                  u"1")},
      {"DisplayVersion", text_value(kRegMultiSz, u"22H2")},
  };
  // CurrentBuild holds a high surrogate followed by "1", which is no valid pair. Its literal is
  // split in two because the hex escape would otherwise swallow the digit. DisplayVersion shows
  // that the multi-string type is read as text too.
  v = read_os_version(registry);
  EXPECT_EQ(v.product, "Unknown");
  EXPECT_EQ(v.build, "");
  EXPECT_EQ(v.display_version, "22H2");
}

TEST(OsVersion, TextOfEveryStringType) {
  // Five units go in: a, NUL, b, NUL, NUL. Only the trailing NULs are cut, so the inner one stays
  // and three bytes remain.
  EXPECT_EQ(registry_text(text_value(kRegMultiSz, std::u16string(u"a\0b\0\0", 5))),
            std::string("a\0b", 3));
  // The pair D83D DE00 joins to U+1F600, which takes four bytes in UTF-8.
  EXPECT_EQ(registry_text(text_value(kRegSz, u"Пуск \xD83D\xDE00")), "Пуск \xF0\x9F\x98\x80");
  // Empty text is still a readable value and differs from nullopt, which stands for an unreadable
  // one.
  EXPECT_EQ(registry_text(text_value(kRegSz, u"")), "");
  EXPECT_EQ(registry_text(text_value(kRegSz, u"\xDC00")), std::nullopt) << "lone low surrogate";
  EXPECT_EQ(registry_text(RegistryValue{3 /* REG_BINARY */, {'a', 0}}), std::nullopt);
}

// The body is compiled only outside Windows, where the system registry must behave like one whose
// key cannot be opened; on Windows the test has nothing to check.
TEST(OsVersion, ThisSystemsRegistryHasNoVersionKeyOutsideWindows) {
#ifndef _WIN32
  auto registry = make_system_registry();
  auto v = read_os_version(*registry);
  EXPECT_EQ(v.product, "Unknown");
  EXPECT_EQ(v.build, "");
  EXPECT_FALSE(system_remote_session());
#endif
}

// ---- probe and the whole answer ----

TEST(LoopbackProbe, OpensStartsAndStopsASystemStreamWithoutOwnSound) {
  auto script = std::make_shared<wavecord::testing::SourceScript>();
  wavecord::testing::ScriptedPlatform platform(script);
  LoopbackProbe probe = probe_audio_loopback({&platform, nullptr});
  EXPECT_TRUE(probe.ok);
  EXPECT_EQ(probe.error, std::nullopt);
  // Exactly one stream was requested, the system's, with the process's own sound excluded.
  EXPECT_EQ(platform.calls, std::vector<std::string>{"system - exclude"});
  // The probe must not leave its test stream running after it has its answer.
  EXPECT_EQ(script->running.load(), 0) << "stopped again";

  // Makes the next start fail, to show that the probe passes on the reason as text and does not
  // merely report false.
  script->plans.push_back(
      {wavecord::testing::StartPlan::Outcome::Fail, wavecord::CaptureError::permission_denied()});
  probe = probe_audio_loopback({&platform, nullptr});
  EXPECT_FALSE(probe.ok);
  EXPECT_EQ(probe.error, "permission denied");
}

// Collects twice with the same dependencies: first with a failing audio start and no registry key,
// then with audio working and a room client error set.
TEST(Diagnostics, KeysInOrderAndCounts) {
  auto script = std::make_shared<wavecord::testing::SourceScript>();
  script->default_plan.outcome = wavecord::testing::StartPlan::Outcome::Fail;
  wavecord::testing::ScriptedPlatform platform(script);
  // One monitor and three windows, so the expected sourceCount of 3 shows that monitors are not
  // counted as sources.
  FakeDesktop desktop({FakeMonitor(1)}, {FakeWindow(0x10), FakeWindow(0x20), FakeWindow(0x30)});
  FakeRegistry registry;
  TempDir dir;
  dir.write("KAVRO.log", "[x][info] [native_capture] screen share stopped\n");
  PathsApp app(dir.path());
  DiagnosticsDeps deps{app, desktop, registry};
  deps.remote_session = [] { return true; };
  deps.audio = {&platform, nullptr};

  auto answer = collect_screen_share_diagnostics(deps);
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Compares the dumped text because that also fixes the order of the keys, which looking up
  // single fields would not notice.
  EXPECT_EQ(answer->dump(),
            R"({"osProduct":"Unknown","osBuild":"","osDisplayVersion":"","rdpSession":true,)"
            R"("audioLoopbackOk":false,"audioLoopbackError":"device not found",)"
            R"("logTail":["[x][info] [native_capture] screen share stopped"],)"
            R"("sourceCount":3,"monitorCount":1,"roomClientError":null})");

  script->default_plan.outcome = wavecord::testing::StartPlan::Outcome::Ok;
  deps.remote_session = [] { return false; };
  deps.room_client_error = "media room client is not available in this build";
  answer = collect_screen_share_diagnostics(deps);
  ASSERT_TRUE(answer.ok());
  // Once the probe succeeds the error key is null, not left out.
  EXPECT_EQ((*answer)["audioLoopbackError"], nullptr);
  EXPECT_EQ((*answer)["audioLoopbackOk"], true);
  EXPECT_EQ((*answer)["rdpSession"], false);
  EXPECT_EQ((*answer)["roomClientError"], "media room client is not available in this build");
}

// Unlike a failed audio probe or an unreadable version, which only change fields of the answer, a
// failed enumeration makes the whole call fail.
TEST(Diagnostics, AFailedEnumerationRejectsWithTheSystemsText) {
  FakeDesktop desktop;
  FakeRegistry registry;
  PathsApp app{fs::path()};
  auto script = std::make_shared<wavecord::testing::SourceScript>();
  wavecord::testing::ScriptedPlatform platform(script);
  DiagnosticsDeps deps{app, desktop, registry};
  deps.audio = {&platform, nullptr};

  desktop.fail_window_enumeration("Access is denied. (0x80070005)");
  auto answer = collect_screen_share_diagnostics(deps);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "A Windows API call failed: Access is denied. (0x80070005)");

  // The window failure set above is still in force, so both enumerations would fail now. Getting
  // the monitor's text proves which of the two runs first.
  desktop.fail_monitor_enumeration("Invalid monitor. (0x80070057)");
  answer = collect_screen_share_diagnostics(deps);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "A Windows API call failed: Invalid monitor. (0x80070057)")
      << "monitors are enumerated first";
}

}  // namespace
}  // namespace kavro::native_capture
