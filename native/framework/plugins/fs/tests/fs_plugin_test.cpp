/*
 * Drives the fs plugin through its command interface and checks each answer against what is then
 * on disk. A fixture builds a data folder next to a folder that must stay untouched, and plants
 * links in the first that lead into the second. The tests go from plain reads and writes, through
 * refused paths and writes at links, to files and line readers kept open under a resource id.
 * Later steps in a test rely on files and ids left by earlier ones, so their order matters. Error
 * texts are compared whole, which makes their wording part of the contract.
 */
#include "kavro/plugins/fs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kavro/plugins/encoding.hpp"
#include "kavro/plugins/testing/harness.hpp"

namespace kavro::plugins {
namespace {

using testing::Answer;
using testing::Harness;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. A file that cannot be opened yields an empty string, so a
// comparison proves the file exists only when the expected text is not empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The raw pointer is taken before the plugin moves into the harness, because some checks need the
// plugin's own methods and not its commands. It is usable only while `h` keeps the plugin alive.
class FsPluginTest : public ::testing::Test {
 protected:
  FsPluginTest() : owned_(make_fs_plugin()), fs_(owned_.get()), h(std::move(owned_)) {}
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs on a half-built folder.
    ASSERT_TRUE(h.initialize());
    data = h.app.paths().data_dir;
    outside = h.root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret") << "secret";
    fs::create_directory_symlink(outside, data / "out-link");
    // Middle folders as a swap during a call would leave them: a link climbing out, a link to one.
    fs::create_directory_symlink("../outside", data / "relative-out");
    // The target is lexically inside the data folder; only following the second link, `out-link`,
    // shows that it ends outside. A check of the first target alone would accept it.
    fs::create_directory_symlink(data / "out-link", data / "inner-out");
    // Links whose targets do not exist yet: following one would create the target.
    fs::create_symlink(outside / "missing", data / "dangling");
    // Two hops: the relative target is looked up in the data folder, gives `dangling`, and that
    // leads to `outside/missing`.
    fs::create_symlink("dangling", data / "chain");
    fs::create_symlink("../outside/missing-too", data / "dangling-relative");
    fs::create_directory_symlink(outside / "new-dir", data / "dangling-dir");
  }
  // A failed command is recorded without stopping the test, and the answer is still returned for
  // the caller to inspect.
  Answer ok(std::string_view command, const Json& args) {
    Answer a = h.call(command, args);
    EXPECT_TRUE(a.ok) << command << " " << args.dump() << ": " << a.error();
    return a;
  }

  // Members are initialised in this order, which the constructor needs: `fs_` reads `owned_`
  // before `h` takes it over. Declaring `h` ahead of `fs_` would leave `fs_` null.
  std::unique_ptr<FsPlugin> owned_;
  FsPlugin* fs_;
  Harness h;
  fs::path data, outside;
};

TEST_F(FsPluginTest, WritesAndReadsInsideTheDataFolder) {
  // All 256 byte values, so a NUL cutting the data short or a newline translation would show in
  // the comparison.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  EXPECT_EQ(ok("exists", {{"path", "$APPDATA/media"}}).value(), false);
  ok("mkdir", {{"path", "$APPDATA/media/sub"}, {"options", {{"recursive", true}}}});
  // Without `recursive` an existing folder is an error, unlike in the call above.
  EXPECT_EQ(h.call("mkdir", {{"path", "$APPDATA/media"}}).error(),
            "failed to create directory $APPDATA/media: File exists");
  ok("write_file", {{"path", "$APPDATA/media/full-1.bin"}, {"data", base64_encode(bytes)}});
  EXPECT_EQ(slurp(data / "media" / "full-1.bin"), bytes);
  EXPECT_EQ(ok("read_file", {{"path", "$APPDATA/media/full-1.bin"}}).value(), base64_encode(bytes));
  EXPECT_EQ(ok("exists", {{"path", (data / "media" / "full-1.bin").string()}}).value(), true);

  ok("write_file", {{"path", "$APPDATA/notes.txt"}, {"data", base64_encode("Привет\n")}});
  // The lone 0xFF is not valid UTF-8: it is stored as it is, and the text read below turns it into
  // U+FFFD, the bytes EF BF BD.
  ok("write_file", {{"path", "$APPDATA/notes.txt"},
                    {"data", base64_encode("мир \xff")},
                    {"options", {{"append", true}}}});
  EXPECT_EQ(ok("read_text_file", {{"path", "$APPDATA/notes.txt"}}).value(),
            "Привет\nмир \xEF\xBF\xBD");
  EXPECT_EQ(h.call("write_file",
                   {{"path", "$APPDATA/none.txt"}, {"data", ""}, {"options", {{"create", false}}}})
                .error(),
            "failed to open $APPDATA/none.txt: No such file or directory");
  EXPECT_EQ(h.call("write_file", {{"path", "$APPDATA/x"}, {"data", "not base64!"}}).error(),
            "invalid args `data` for command `write_file`: expected base64 text");
  EXPECT_EQ(h.call("read_file", {{"path", "$APPDATA/media"}}).error(),
            "failed to read $APPDATA/media: Is a directory");

  ok("write_file", {{"path", "$APPDATA/Фото 1.jpeg"}, {"data", base64_encode("jpeg")}});
  EXPECT_EQ(slurp(data / "Фото 1.jpeg"), "jpeg");
  std::ofstream(data / "bad-\xff-name") << "";  // a name that is not UTF-8 still lists

  Json entries = ok("read_dir", {{"path", "$APPDATA"}}).value();
  // Keyed by name because directory order is unspecified.
  std::map<std::string, Json> by_name;
  for (auto& e : entries) by_name[e["name"]] = e;
  // Seven links from the fixture plus `media`, `notes.txt`, the photo and the badly named file
  // make 11. The count also shows that the failed writes to `none.txt` and `x` created nothing.
  EXPECT_EQ(by_name.size(), 11u);
  EXPECT_TRUE(by_name.contains("Фото 1.jpeg"));
  EXPECT_TRUE(by_name.contains("bad-\xEF\xBF\xBD-name"));
  EXPECT_EQ(by_name["media"],
            Json::parse(R"({"name":"media","isDirectory":true,"isFile":false,"isSymlink":false})"));
  EXPECT_EQ(by_name["notes.txt"]["isFile"], true);
  EXPECT_EQ(by_name["out-link"]["isSymlink"], true);
  // The link leads to a folder, yet it is described as a link only, since listing does not follow
  // it.
  EXPECT_EQ(by_name["out-link"]["isDirectory"], false);

  EXPECT_FALSE(h.call("remove", {{"path", "$APPDATA/media"}}).ok);  // not empty
  ok("remove", {{"path", "$APPDATA/media"}, {"options", {{"recursive", true}}}});
  EXPECT_FALSE(fs::exists(data / "media"));
  EXPECT_EQ(h.call("remove", {{"path", "$APPDATA/media"}}).error(),
            "failed to remove $APPDATA/media: No such file or directory");
}

TEST_F(FsPluginTest, EveryPathCommandRefusesEscapesAndTouchesNothingOutside) {
  // Each entry fails at a different point of the guard. For instance `%2e%2e` decodes to `..` in
  // one round and then normalises to a path outside the root, while `inner-out/new/file` is
  // followed through both links before its nonexistent tail is added as written.
  const std::string escapes[] = {
      "$APPDATA/../outside/secret",
      "$APPDATA/%2e%2e/outside/secret",
      "$APPDATA/out-link/secret",
      "$APPDATA/relative-out/secret",
      "$APPDATA/inner-out/secret",
      "$APPDATA/inner-out/new/file",
      "$APPDATA/dangling",
      "$APPDATA/chain",
      "$APPDATA/dangling-relative",
      "$APPDATA/dangling-dir",
      "$APPDATA/dangling-dir/sub",
      (outside / "secret").string(),
      "/etc/passwd",
      "outside/secret",
      "../../x",
      "",
      std::string("$APPDATA/a.txt\0.exe", 19),  // a NUL that would cut the name
  };
  for (const char* command : {"exists", "mkdir", "read_file", "read_text_file",
                              "read_text_file_lines", "write_file", "open", "read_dir", "remove"}) {
    for (const auto& path : escapes) {
      // One set of arguments serves every command, with the options that would let it do the most
      // damage if the path were let through.
      Json args = {{"path", path},
                   {"data", base64_encode("owned")},
                   {"options", {{"recursive", true}, {"write", true}}}};
      Answer a = h.call(command, args);
      EXPECT_FALSE(a.ok) << command << " " << path;
      EXPECT_EQ(a.error(), "path not allowed: " + path) << command;
    }
  }
  EXPECT_EQ(slurp(outside / "secret"), "secret");
  // The single entry is `secret`: neither a link target such as `missing` or `new-dir` nor
  // anything else was created.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  // A name cut at the NUL would have produced this file.
  EXPECT_FALSE(fs::exists(data / "a.txt"));
}

TEST_F(FsPluginTest, WritesNeverGoThroughALinkAtTheLastStep) {
  // Links that stay inside: reading through them is fine, writing is refused at the open itself,
  // so a link put in place after the path was checked is not followed either.
  std::ofstream(data / "notes.txt") << "notes";
  fs::create_symlink(data / "notes.txt", data / "notes-link");
  // The target does not exist but lies inside the folder, so the guard accepts the path and the
  // refusal has to come from the open.
  fs::create_symlink(data / "later.txt", data / "pending");
  const Json writes[] = {
      {{"path", "$APPDATA/notes-link"}, {"data", base64_encode("x")}},
      {{"path", "$APPDATA/pending"}, {"data", base64_encode("x")}},
      {{"path", "$APPDATA/notes-link"},
       {"data", base64_encode("x")},
       {"options", {{"append", true}}}},
  };
  for (const auto& args : writes) {
    EXPECT_EQ(h.call("write_file", args).error(),
              "path not allowed: " + args["path"].get<std::string>());
  }
  for (const char* path : {"$APPDATA/notes-link", "$APPDATA/pending"}) {
    for (Json options : {Json{{"write", true}}, Json{{"write", true}, {"create", true}},
                         Json{{"append", true}}, Json{{"write", true}, {"truncate", true}}}) {
      EXPECT_EQ(h.call("open", {{"path", path}, {"options", options}}).error(),
                std::string("path not allowed: ") + path)
          << options.dump();
    }
  }
  EXPECT_EQ(slurp(data / "notes.txt"), "notes");
  EXPECT_FALSE(fs::exists(data / "later.txt"));
  EXPECT_EQ(ok("read_text_file", {{"path", "$APPDATA/notes-link"}}).value(), "notes");
  EXPECT_TRUE(ok("open", {{"path", "$APPDATA/notes-link"}}).value().is_number());
  // Removing a link removes the link, never what it points at.
  ok("remove", {{"path", "$APPDATA/notes-link"}});
  ok("remove", {{"path", "$APPDATA/pending"}});
  // Looks at the link itself; a plain `exists` would follow it and answer for `notes.txt`.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "notes-link")));
  EXPECT_EQ(slurp(data / "notes.txt"), "notes");
}

TEST_F(FsPluginTest, OpenFilesAreResourcesClosedThroughTheResourcesPlugin) {
  auto resources = make_resources_plugin(fs_->resource_closer());
  Answer opened =
      ok("open", {{"path", "$APPDATA/big.part"}, {"options", {{"write", true}, {"create", true}}}});
  std::uint32_t rid = opened.value().get<std::uint32_t>();
  EXPECT_GE(rid, 1u);
  // The result counts decoded bytes, 3 for "abc", not the 4 characters of its base64 form.
  EXPECT_EQ(ok("write", {{"rid", rid}, {"data", base64_encode("abc")}}).value(), 3);
  EXPECT_EQ(ok("write", {{"rid", rid}, {"data", base64_encode("de")}}).value(), 2);
  // Read while the resource is still open, so written bytes must reach the file without waiting
  // for the close.
  EXPECT_EQ(slurp(data / "big.part"), "abcde");

  // The answer may arrive asynchronously; the future below blocks until the responder has set it.
  std::promise<Answer> closed;
  ASSERT_TRUE(resources->invoke("close", {{"rid", rid}}, {"main"},
                                framework::Responder([&](bool ok, std::string text) {
                                  closed.set_value({ok, std::move(text)});
                                })));
  EXPECT_TRUE(closed.get_future().get().ok);
  EXPECT_FALSE(fs_->close_resource(rid));
  EXPECT_EQ(h.call("write", {{"rid", rid}, {"data", ""}}).error(),
            "resource id " + std::to_string(rid) + " is invalid");
  // A negative number is rejected as an argument, before any lookup, hence a different text from
  // that of a closed id.
  EXPECT_EQ(h.call("write", {{"rid", -1}, {"data", ""}}).error(),
            "invalid args `rid` for command `write`: expected a resource id");

  // An empty `error` means the open must succeed.
  struct Case {
    Json options;
    std::string error;
  };
  const Case refused[] = {
      {{{"truncate", true}}, "invalid open options: create and truncate need write or append"},
      {{{"append", true}, {"truncate", true}},
       "invalid open options: truncate and append exclude each other"},
      {{{"write", true}, {"createNew", true}}, "failed to open $APPDATA/big.part: File exists"},
      {{{"write", true}}, ""},  // exists: fine without create
  };
  for (const auto& c : refused) {
    Answer a = h.call("open", {{"path", "$APPDATA/big.part"}, {"options", c.options}});
    EXPECT_EQ(a.error(), c.error) << c.options.dump();
  }
  std::uint32_t reading = ok("open", {{"path", "$APPDATA/big.part"}}).value().get<std::uint32_t>();
  // Even an empty write is refused, so the mode of the handle decides and not the amount of data.
  EXPECT_EQ(h.call("write", {{"rid", reading}, {"data", ""}}).error(),
            "resource id " + std::to_string(reading) + " is not open for writing");
}

TEST_F(FsPluginTest, LinesAreReadOneByOneAndTheReaderClosesAtTheEnd) {
  std::ofstream(data / "log.txt", std::ios::binary) << "first\r\nвторая\n\nlast";
  std::uint32_t rid =
      ok("read_text_file_lines", {{"path", "$APPDATA/log.txt"}}).value().get<std::uint32_t>();
  std::vector<Json> lines;
  // Four lines and then the null that marks the end: the CR is dropped with its LF, the empty line
  // is kept, and `last` counts without a newline. The null also releases the id, so a sixth call
  // finds it invalid.
  for (int i = 0; i < 5; ++i)
    lines.push_back(ok("read_text_file_lines_next", {{"rid", rid}}).value()["line"]);
  EXPECT_EQ(Json(lines), Json::parse(R"(["first", "вторая", "", "last", null])"));
  EXPECT_EQ(h.call("read_text_file_lines_next", {{"rid", rid}}).error(),
            "resource id " + std::to_string(rid) + " is invalid");
  EXPECT_EQ(h.call("read_text_file_lines", {{"path", "$APPDATA/missing"}}).error(),
            "failed to open $APPDATA/missing: No such file or directory");

  // Starts as true so that the check passes only if `start` reports the command as not handled.
  bool handled = true;
  h.start("copy_file", {{"from", "$APPDATA/log.txt"}, {"to", "/tmp/x"}}, &handled);
  EXPECT_FALSE(handled);
}

}  // namespace
}  // namespace kavro::plugins
