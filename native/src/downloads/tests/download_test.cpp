/*
 * Runs whole downloads against a local HTTP server and checks three things: the events sent, the
 * files left on disk and whether an id is still filed. RecordingApp stands in for the application
 * and stores each event, while SteppingClock replaces real time where the spacing of progress
 * events matters. The server can hold an answer partway, which lets a test cancel, swap folders or
 * start another transfer at a known point. Transfers run beside the test, so a test waits for the
 * server, an event count or idleness before it checks results. The clock, app and server are
 * declared before the Downloads that uses them and so outlive it.
 */
#include "kavro/downloads/downloads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "http_test_server.hpp"

namespace kavro::downloads {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::HttpTestServer;
using namespace std::chrono_literals;

// A clock that moves by a fixed step at every reading.
class SteppingClock {
 public:
  // A step of zero gives a clock that stands still.
  explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
  std::chrono::steady_clock::time_point now() {
    std::lock_guard lock(mutex_);
    // Moves before answering: with a step of 40 ms the first reading is 40, the second 80.
    current_ += step_;
    ++readings_;
    read_.notify_all();
    return std::chrono::steady_clock::time_point(current_);
  }
  // Looks at the time without moving it, so that recording an event does not disturb the spacing
  // under test.
  std::chrono::milliseconds current() {
    std::lock_guard lock(mutex_);
    return current_;
  }
  // For a server that sends the next piece only once the download has read the clock since the
  // last one: each piece is then taken with a reading of its own, however the machine schedules
  // the two threads. Answers the readings so far; the wait is bounded against hanging.
  std::size_t wait_read_since(std::size_t readings) {
    std::unique_lock lock(mutex_);
    // Counting readings rather than waiting for a bare signal means that a reading made before
    // this call is not missed.
    read_.wait_for(lock, 10s, [&] { return readings_ > readings; });
    return readings_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable read_;
  std::chrono::milliseconds step_;
  std::chrono::milliseconds current_{0};
  std::size_t readings_ = 0;
};

// One event as sent. The raw text is kept beside the parsed form because some tests compare key
// order and spacing, which parsing would hide.
struct Event {
  std::string raw;
  Json json;
  std::chrono::milliseconds at{0};  // the stepping clock's time when it was sent
  std::string status() const { return json.at("status"); }
};

// An application that records what a download sends. Events arrive while the test thread reads
// them, so the list is guarded by mutex_ and handed out as a copy.
class RecordingApp : public framework::AppHandle {
 public:
  // Fails on purpose: events are expected as ready-made text through emit_raw, and one sent this
  // way is not recorded.
  Result<void> emit(std::string_view, const Json&) override { return make_error("use emit_raw"); }
  Result<void> emit_raw(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(event, kProgressEvent);
    // The clock takes its own lock while mutex_ is held. This cannot deadlock, as the clock never
    // calls the app.
    events_.push_back({payload, Json::parse(payload), clock ? clock->current() : 0ms});
    cv_.notify_all();
    return {};
  }
  Result<void> notify(std::string_view, std::string_view) override { return {}; }
  const framework::AppIdentity& identity() const override { return identity_; }
  const framework::AppPaths& paths() const override { return paths_; }
  void exit(int) override {}

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.status());
    return out;
  }
  // False after 10 s without enough events, so a missing event fails the test instead of hanging
  // it.
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return events_.size() >= n; });
  }

  // Optional; without it each event is stamped 0 ms. Set it before the download starts, since
  // emit_raw reads it without a lock on the pointer.
  SteppingClock* clock = nullptr;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  framework::AppIdentity identity_{"net.kavro.test", "KAVRO", "0"};
  framework::AppPaths paths_;
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // Gives a, h, o, v, c and so on. As 7 and 26 share no factor, all 26 letters come before the
  // first repeat, so a lost or misplaced piece shows unless it is shifted by a multiple of 26.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test an empty folder of its own, named after the seed and the test, and a recording
// app.
class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    dir_ = fs::temp_directory_path() /
           ("kavro-downloads-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left the same folder behind, and its files would upset the
    // checks of names().
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~DownloadTest() override { fs::remove_all(dir_); }

  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  // The target `name` in the test's folder, as a path picked in the save dialog gives it.
  SaveTarget target(const fs::path& name) const { return SaveTarget{dir_, name}; }

  // Runs one download to its end.
  void download(Downloads& downloads, const std::string& url, SaveTarget to) {
    // The id is fixed to d1, which the expected events contain.
    downloads.save_remote_file(app_, url, std::move(to), "d1");
    downloads.wait_until_idle();
  }

  // The names in the test's folder: no partial file may stay behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The file the body is being written to, beside the target, once it holds some bytes.
  fs::path partial_file(const std::string& name) const {
    // Polls for about 5 s and then gives an empty path, which callers must check. An empty partial
    // file does not count, so a result proves that part of the body reached the disk.
    for (int i = 0; i < 1000; ++i) {
      for (const auto& e : fs::directory_iterator(dir_)) {
        const std::string n = e.path().filename().string();
        if (n.starts_with(name + ".") && n.ends_with(".part") && fs::file_size(e.path()) > 0)
          return e.path();
      }
      std::this_thread::sleep_for(5ms);
    }
    return {};
  }

  fs::path dir_;
  RecordingApp app_;
};

TEST(DownloadProgressJson, IsCompactWithKeysInOrder) {
  EXPECT_EQ(to_json({"abc", 0, 300, "start", std::nullopt}),
            R"({"download_id":"abc","downloaded":0,"total":300,"status":"start","message":null})");
  // Letters outside ASCII stay as they are, while quotes inside a value are escaped.
  EXPECT_EQ(to_json({"файл \"1\"", 0, 0, "error", "HTTP status 404"}),
            "{\"download_id\":\"файл \\\"1\\\"\",\"downloaded\":0,\"total\":0,\"status\":\"error\","
            "\"message\":\"HTTP status 404\"}");
  // 18446744073709551615 is the largest 64-bit unsigned value; going through a signed or
  // floating-point number would change it.
  EXPECT_EQ(
      to_json({"x", 18446744073709551615ull, 18446744073709551615ull, "done", {}}),
      R"({"download_id":"x","downloaded":18446744073709551615,"total":18446744073709551615,"status":"done","message":null})");
}

TEST_F(DownloadTest, StreamsTheBodyIntoTheFileWithStartAndDone) {
  const std::string body = pattern(300'000);
  HttpTestServer server([&](const std::string&) { return Answer{.body = body}; });
  Downloads downloads;
  download(downloads, server.url("/file.bin"), target("file.bin"));
  auto events = app_.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(
      events.front().raw,
      R"({"download_id":"d1","downloaded":0,"total":300000,"status":"start","message":null})");
  EXPECT_EQ(
      events.back().raw,
      R"({"download_id":"d1","downloaded":300000,"total":300000,"status":"done","message":null})");
  // Leaves out the first and last events. How many lie between depends on timing, so only their
  // status is checked.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].status(), "progress");
  EXPECT_EQ(read_file(file("file.bin")), body);
  // A finished download gives up its id without a cancel.
  EXPECT_FALSE(downloads.is_filed("d1"));
}

TEST_F(DownloadTest, ProgressIsSentAtMostOncePer100ms) {
  // Gap between progress events for a clock step: the first reading at or past 100 ms.
  const std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> cases = {
      {40ms, 120ms}, {100ms, 100ms}, {99ms, 198ms}, {250ms, 250ms}};
  for (const auto& [step, gap] : cases) {
    SteppingClock clock(step);
    RecordingApp app;
    app.clock = &clock;
    HttpTestServer server([&](const std::string&) {
      // A hundred pieces of 512 bytes, enough for several events at each step.
      return Answer{.body = pattern(100 * 512),
                    .chunk = 512,
                    .between = [&, readings = std::size_t{0}]() mutable {
                      readings = clock.wait_read_since(readings);
                    }};
    });
    Downloads downloads([&] { return clock.now(); });
    downloads.save_remote_file(app, server.url("/paced"), target("paced.bin"), "d1");
    downloads.wait_until_idle();
    std::vector<std::chrono::milliseconds> times;
    std::uint64_t last_downloaded = 0;
    for (const auto& e : app.events()) {
      if (e.status() != "progress") continue;
      times.push_back(e.at);
      // Strictly greater: an event that brings no new bytes would fail here.
      EXPECT_GT(e.json.at("downloaded").get<std::uint64_t>(), last_downloaded);
      last_downloaded = e.json.at("downloaded");
    }
    // One event has no gap to measure, and the loop below would then pass without checking
    // anything.
    ASSERT_GE(times.size(), 2u) << "step " << step.count();
    for (std::size_t i = 1; i < times.size(); ++i) {
      EXPECT_EQ(times[i] - times[i - 1], gap) << "step " << step.count();
    }
    EXPECT_EQ(app.statuses().back(), "done");
  }
}

TEST_F(DownloadTest, AnAnswerWithoutLengthReportsTotalZero) {
  const std::string body = pattern(200'000);
  HttpTestServer server([&](const std::string&) {
    // At 8192 bytes a piece the body takes 25 pieces, with short pauses that spread the transfer
    // out.
    return Answer{.body = body, .send_length = false, .chunk = 8192, .pause = 1ms};
  });
  Downloads downloads;
  download(downloads, server.url("/stream"), target("stream.bin"));
  auto events = app_.events();
  ASSERT_GE(events.size(), 2u);
  // Holds for the last event too: the final size is reported as downloaded, never as the total.
  for (const auto& e : events) EXPECT_EQ(e.json.at("total"), 0) << e.raw;
  EXPECT_EQ(events.back().status(), "done");
  EXPECT_EQ(events.back().json.at("downloaded"), 200'000);
  EXPECT_EQ(read_file(file("stream.bin")), body);
}

TEST_F(DownloadTest, AnEmptyBodyMakesAnEmptyFile) {
  HttpTestServer server([&](const std::string&) { return Answer{.body = ""}; });
  Downloads downloads;
  download(downloads, server.url("/empty"), target("empty.bin"));
  // With no bytes to report there is no progress event between the two.
  EXPECT_EQ(app_.statuses(), (std::vector<std::string>{"start", "done"}));
  EXPECT_TRUE(fs::is_regular_file(file("empty.bin")));
  EXPECT_EQ(fs::file_size(file("empty.bin")), 0u);
}

TEST_F(DownloadTest, RequestsThatFailGiveOneErrorAndNoFile) {
  HttpTestServer server([&](const std::string& path) {
    // The error answers carry a body as well, so a download that ignored the status would leave a
    // file that names() finds.
    return Answer{.status = path == "/missing" ? 404 : 500, .body = pattern(300)};
  });
  // An empty message means the text is not fixed here; the test then asks only that there is one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {server.url("/missing"), "HTTP status 404"},  // not the error page saved as the file
      {server.url("/broken"), "HTTP status 500"},
      {"not a url", ""},
      {"http://", ""},
      {"file:///etc/hostname", ""},  // only remote files
      {"http://127.0.0.1:1/closed-port", ""},
  };
  for (const auto& [url, message] : cases) {
    RecordingApp app;
    Downloads downloads;
    downloads.save_remote_file(app, url, target("out.bin"), "d1");
    downloads.wait_until_idle();
    auto events = app.events();
    // No start event comes first: it is sent only once a usable answer has arrived.
    ASSERT_EQ(events.size(), 1u) << url;
    EXPECT_EQ(events[0].status(), "error") << url;
    EXPECT_EQ(events[0].json.at("downloaded"), 0);
    EXPECT_EQ(events[0].json.at("total"), 0);
    ASSERT_TRUE(events[0].json.at("message").is_string()) << url;
    std::string text = events[0].json.at("message");
    if (!message.empty()) {
      EXPECT_EQ(text, message);
    } else {
      EXPECT_FALSE(text.empty()) << url;
    }
    EXPECT_EQ(names(), std::vector<std::string>{}) << url;
    EXPECT_FALSE(downloads.is_filed("d1"));
  }
}

TEST_F(DownloadTest, AMissingFolderGivesStartThenTheSystemsError) {
  HttpTestServer server([&](const std::string&) { return Answer{.body = pattern(1000)}; });
  Downloads downloads;
  // The server answers properly here; only the folder is missing, so the failure comes after the
  // start event.
  download(downloads, server.url("/f"), target(fs::path("no-such-folder") / "f.bin"));
  auto events = app_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].status(), "start");
  // The total is 0 although the start event knew the length: an error event reports no sizes.
  EXPECT_EQ(events[1].raw, R"({"download_id":"d1","downloaded":0,"total":0,"status":"error",)"
                           R"("message":"No such file or directory"})");
}

TEST_F(DownloadTest, CancelStopsTheTransferSendsNothingMoreAndRemovesThePartialFile) {
  HttpTestServer server([&](const std::string&) {
    // Sends 256 KiB of 1 MiB and then holds, so the transfer cannot complete before the cancel.
    return Answer{.body = pattern(1 << 20), .chunk = 16 * 1024, .hold_after = 256 * 1024};
  });
  Downloads downloads;
  downloads.save_remote_file(app_, server.url("/big"), target("big.bin"), "d1");
  ASSERT_TRUE(server.wait_held());
  ASSERT_TRUE(app_.wait_for_count(1));
  ASSERT_FALSE(partial_file("big.bin").empty()) << "part of the body was written";
  EXPECT_FALSE(fs::exists(file("big.bin"))) << "the name is taken only when complete";
  // Taken before the cancel; progress events may already be among these, so the number itself is
  // not fixed.
  const std::size_t before = app_.events().size();

  downloads.cancel_download("d1");
  EXPECT_FALSE(downloads.is_filed("d1"));
  downloads.wait_until_idle();  // the transfer ends at once, with the server still holding
  // Comes after the wait on purpose: released earlier, the server could end the transfer itself
  // and hide a cancel that does not interrupt it.
  server.release();
  EXPECT_EQ(app_.events().size(), before) << "no event after the cancel";
  EXPECT_EQ(names(), std::vector<std::string>{});

  // Cancelling again, or an id never used, changes nothing.
  downloads.cancel_download("d1");
  // An unknown id is not an error and sends no event.
  downloads.cancel_download("never-used");
  EXPECT_EQ(app_.events().size(), before);
}

TEST_F(DownloadTest, OneIdTwiceCancelsOnlyTheLaterAndAnEndingTaskKeepsItsSuccessorFiled) {
  const std::string body = pattern(50'000);
  HttpTestServer server([&](const std::string& path) {
    // The last digit of the path picks the gate: /gate2 gives 2, which release(2) opens without
    // touching the other transfers.
    return Answer{.body = body, .hold_after = 1000, .gate = path.back() - '0'};
  });
  // Time stands still, so no reading is ever 100 ms past the last, and the event counts waited for
  // below are exact.
  SteppingClock frozen(0ms);  // no progress events: only the statuses that matter
  Downloads downloads([&] { return frozen.now(); });

  downloads.save_remote_file(app_, server.url("/gate1"), target("a.bin"), "x");
  ASSERT_TRUE(server.wait_held(1));
  // The same id again while the first is still running: the id now stands for b, and a runs on
  // without being filed.
  downloads.save_remote_file(app_, server.url("/gate2"), target("b.bin"), "x");
  ASSERT_TRUE(server.wait_held(2));
  ASSERT_TRUE(app_.wait_for_count(2));
  downloads.cancel_download("x");  // stops b, not a
  server.release(2);

  downloads.save_remote_file(app_, server.url("/gate3"), target("c.bin"), "x");
  ASSERT_TRUE(server.wait_held(3));
  // The third start, c's. Waiting for it makes sure that the fourth event below can only be a's
  // end.
  ASSERT_TRUE(app_.wait_for_count(3));
  server.release(1);  // a ends while c is filed under the same id
  ASSERT_TRUE(app_.wait_for_count(4));
  EXPECT_TRUE(downloads.is_filed("x")) << "a's end must not unfile c";
  // Had a's end removed the entry, this cancel would find nothing and c would run to its end.
  downloads.cancel_download("x");
  server.release(3);
  downloads.wait_until_idle();

  // Three starts but one done: the two cancelled transfers report nothing after their start.
  EXPECT_EQ(app_.statuses(), (std::vector<std::string>{"start", "start", "start", "done"}));
  EXPECT_EQ(app_.events().back().json.at("downloaded"), 50'000);
  EXPECT_EQ(read_file(file("a.bin")), body);
  EXPECT_EQ(names(), std::vector<std::string>{"a.bin"});
}

TEST_F(DownloadTest, ATransferThatReceivesNothingForTheLimitEndsWithAnError) {
  HttpTestServer server([&](const std::string& path) {
    // Holds after 20,000 of 100,000 bytes, so the second case stalls with part of the body
    // received.
    Answer a{.body = pattern(100'000), .hold_after = 20'000};
    a.silent = path == "/silent";  // accepts and never answers
    return a;
  });
  struct Case {
    std::string path;
    // A silent server never gives an answer to start from, so its list is empty.
    std::vector<std::string> first;  // the statuses before the error
  };
  const Case cases[] = {{"/silent", {}}, {"/stops-mid-body", {"start"}}};
  for (const auto& c : cases) {
    RecordingApp app;
    // The second argument is the longest time without data, cut to 300 ms to keep the test short.
    Downloads downloads(std::chrono::steady_clock::now, 300ms);
    downloads.save_remote_file(app, server.url(c.path), target("f.bin"), "d1");
    downloads.wait_until_idle();
    auto statuses = app.statuses();
    ASSERT_FALSE(statuses.empty()) << c.path;
    // Whether a progress event fits in before the stall depends on timing. Those are dropped, then
    // the closing error, and what remains must match the case.
    std::erase(statuses, "progress");
    statuses.pop_back();
    EXPECT_EQ(statuses, c.first) << c.path;
    // Downloaded is 0 even in the case where 20,000 bytes had arrived.
    EXPECT_EQ(app.events().back().raw,
              R"({"download_id":"d1","downloaded":0,"total":0,"status":"error",)"
              R"("message":"no data received for 300 ms"})")
        << c.path;
    EXPECT_FALSE(downloads.is_filed("d1"));
    EXPECT_EQ(names(), std::vector<std::string>{}) << c.path;
  }
  server.release();
}

TEST_F(DownloadTest, AnEarlierFileAtThePathStaysUntilADownloadCompletes) {
  const std::string body = pattern(100'000);
  HttpTestServer server([&](const std::string& path) {
    if (path == "/missing") return Answer{.status = 404, .body = "no"};
    if (path == "/ok") return Answer{.body = body};
    return Answer{.body = body, .hold_after = 20'000};  // "/held": stalls, or is cancelled
  });
  const std::string earlier = "the file that was there";
  auto write_earlier = [&] { std::ofstream(file("keep.bin"), std::ios::binary) << earlier; };

  for (const char* path : {"/missing", "/held"}) {
    // Written anew each round, so a file damaged by one case cannot affect the next.
    write_earlier();
    RecordingApp app;
    // The short limit turns the held answer into an error; /missing fails by its status before
    // that matters.
    Downloads downloads(std::chrono::steady_clock::now, 300ms);
    downloads.save_remote_file(app, server.url(path), target("keep.bin"), "d1");
    downloads.wait_until_idle();
    EXPECT_EQ(app.statuses().back(), "error") << path;
    EXPECT_EQ(read_file(file("keep.bin")), earlier) << path;
    EXPECT_EQ(names(), std::vector<std::string>{"keep.bin"}) << path;
  }

  Downloads downloads;
  downloads.save_remote_file(app_, server.url("/held"), target("keep.bin"), "d1");
  // Makes sure the cancel meets a transfer that has already written something, not one still
  // connecting.
  ASSERT_FALSE(partial_file("keep.bin").empty());
  downloads.cancel_download("d1");
  downloads.wait_until_idle();
  EXPECT_EQ(read_file(file("keep.bin")), earlier);
  EXPECT_EQ(names(), std::vector<std::string>{"keep.bin"});

  // Reuses both the object and the id after a cancel, so it also shows that the cancelled transfer
  // does not block a later one.
  download(downloads, server.url("/ok"), target("keep.bin"));
  EXPECT_EQ(app_.statuses().back(), "done");
  EXPECT_EQ(read_file(file("keep.bin")), body);
  EXPECT_EQ(names(), std::vector<std::string>{"keep.bin"});
  server.release();
}

// Links in the downloads folder as another program of the user leaves them, and what they lead
// to: every case ends in an error that says so, writes nothing anywhere and leaves no partial file.
TEST_F(DownloadTest, ALinkOnTheWayOrAtTheNameIsRefusedAndNothingIsWritten) {
  const fs::path folder = dir_ / "Downloads";
  const fs::path outside = dir_ / "outside";
  fs::create_directories(folder / "a" / "b");
  fs::create_directories(outside);
  std::ofstream(outside / "theirs.bin") << "theirs";
  fs::create_directory_symlink(outside, folder / "link");
  // A relative link is resolved from the folder that holds it, so this one leads to the same
  // outside folder.
  fs::create_symlink("../outside", folder / "relative");
  fs::create_directory_symlink(outside, folder / "a" / "b" / "down");
  // Leads nowhere outside, yet is refused as well: the rule is no links below the starting folder,
  // not merely none that leave it.
  fs::create_directory_symlink(folder / "a", folder / "inner");
  fs::create_symlink(outside / "theirs.bin", folder / "file-link.bin");
  // Its target does not exist. Opening the name for writing in the ordinary way would create
  // new.bin in the outside folder.
  fs::create_symlink(outside / "new.bin", folder / "dangling.bin");
  struct Row {
    fs::path below;
    const char* what;
  };
  const Row rows[] = {
      {"link/x.bin", "a link to a folder outside"},
      {"relative/x.bin", "a relative link"},
      {"a/b/down/x.bin", "a link two folders down"},
      {"inner/x.bin", "a link that stays inside"},
      {"file-link.bin", "a link to a file"},
      {"dangling.bin", "a dangling link"},
      {"link", "the folder link itself"},
  };
  HttpTestServer server([&](const std::string&) { return Answer{.body = pattern(100'000)}; });
  for (const Row& row : rows) {
    RecordingApp app;
    Downloads downloads;
    downloads.save_remote_file(app, server.url("/f"), SaveTarget{folder, row.below}, "d1");
    downloads.wait_until_idle();
    // The start event shows that the request itself succeeded, so the error comes from opening the
    // target.
    EXPECT_EQ(app.statuses(), (std::vector<std::string>{"start", "error"})) << row.what;
    EXPECT_EQ(app.events().back().json.at("message"), kLinkRefused) << row.what;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir_)) {
    // is_regular_file follows links, so without the first test file-link.bin would be listed as a
    // file. The iterator does not enter linked folders by default.
    if (!fs::is_symlink(e.symlink_status()) && e.is_regular_file())
      left.push_back(fs::relative(e.path(), dir_).string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"outside/theirs.bin"}) << "a file was written";
  EXPECT_EQ(read_file(outside / "theirs.bin"), "theirs");
  for (const char* link : {"link", "relative", "file-link.bin", "dangling.bin", "a/b/down"})
    EXPECT_TRUE(fs::is_symlink(folder / link)) << link << " was replaced";
}

// The downloads folder itself may be a link the user made: it is resolved once, at the start, and
// neither its repointing nor a folder below it swapped for a link afterwards moves the file.
TEST_F(DownloadTest, TheFolderOpenedAtTheStartKeepsTheFileWhateverBecomesOfItsPath) {
  const fs::path real = dir_ / "real";
  const fs::path outside = dir_ / "outside";
  const fs::path users_link = dir_ / "Downloads";
  fs::create_directories(real / "sub");
  fs::create_directories(outside / "sub");
  fs::create_directory_symlink(real, users_link);
  const std::string body = pattern(200'000);
  HttpTestServer server(
      [&](const std::string&) { return Answer{.body = body, .hold_after = 50'000}; });
  Downloads downloads;
  downloads.save_remote_file(app_, server.url("/f"), SaveTarget{users_link, "sub/x.bin"}, "d1");
  ASSERT_TRUE(server.wait_held());
  ASSERT_TRUE(app_.wait_for_count(1));
  // The start event comes before the partial file is made, so its arrival alone is not enough.
  // Waits about 5 s at most.
  for (int i = 0; i < 1000 && fs::is_empty(real / "sub"); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(fs::is_empty(real / "sub")) << "the partial file was made";
  // Another program swaps the sub-folder for a link out, and the user repoints the folder.
  fs::rename(real / "sub", real / "aside");
  // From here on both routes, the old path of sub and the user's link, lead to outside/sub, so a
  // path looked up again would put the file there.
  fs::create_directory_symlink(outside / "sub", real / "sub");
  fs::remove(users_link);
  fs::create_directory_symlink(outside, users_link);
  server.release();
  downloads.wait_until_idle();
  EXPECT_EQ(app_.statuses().back(), "done");
  // The opened folder is now called aside, and the file is in it: the final rename works on the
  // folder held open, not on its path.
  EXPECT_EQ(read_file(real / "aside" / "x.bin"), body);
  // A single entry means that the partial file took the final name and no second copy stayed
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(real / "aside"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(outside / "sub"));
}

}  // namespace
}  // namespace kavro::downloads
