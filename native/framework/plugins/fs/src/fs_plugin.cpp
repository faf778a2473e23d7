/*
 * Serves the page's file commands and keeps what they open. FsPluginImpl::invoke finds the FsCore
 * method for a command, runs it on the runtime and answers through the Responder. In FsCore a path
 * goes through PathGuard first and is then used, relative to the data folder, through RootedDir.
 * Open files and line readers sit in a ResourceTable that the plugin, the core and the function
 * from resource_closer share. initialize must succeed before the first file command, since it sets
 * both the core and the runtime.
 */
#include "kavro/plugins/fs.hpp"

#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "file.hpp"
#include "kavro/framework/runtime.hpp"
#include "kavro/plugins/encoding.hpp"
#include "path_guard.hpp"

namespace kavro::plugins {

namespace {

using framework::CallContext;
using framework::PluginEnv;
using framework::Responder;
using framework::RootedDir;
using fs_detail::File;
using fs_detail::LineReader;
using fs_detail::PathGuard;
namespace fs = std::filesystem;

// One open file or line reader; its mutex orders the calls on it.
struct Resource {
  explicit Resource(File f) : item(std::move(f)) {}
  explicit Resource(LineReader r) : item(std::move(r)) {}
  std::mutex mutex;
  // Which of the two it holds is settled at construction, so callers may test the kind before
  // taking the mutex.
  std::variant<File, LineReader> item;
};

// Hands out ids for open resources. The mutex guards the map alone, while get returns a shared
// pointer: a resource closed during a call leaves the table at once, but its descriptor stays open
// until that call lets go.
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    do {
      // Ids run 1, 2, 3 and so on. After the largest 32-bit value the counter wraps to 0, which is
      // skipped, as are ids still in use.
      ++last_;
    } while (last_ == 0 || items_.contains(last_));
    items_.emplace(last_, std::move(resource));
    return last_;
  }
  std::shared_ptr<Resource> get(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    return it == items_.end() ? nullptr : it->second;
  }
  bool close(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    // False for an id that was never given out and for one already closed.
    return items_.erase(rid) > 0;
  }

 private:
  std::mutex mutex_;
  std::uint32_t last_ = 0;
  std::map<std::uint32_t, std::shared_ptr<Resource>> items_;
};

std::string invalid(std::string_view command, const char* key, const char* expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: expected " + expected;
}

Result<std::string> string_arg(const Json& args, std::string_view command, const char* key) {
  // A null value counts as missing. The contains test must come first, because operator[] on a
  // const Json requires the key to exist.
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) {
    return make_error("command " + std::string(command) + " missing required key " + key);
  }
  if (!args[key].is_string()) return make_error(invalid(command, key, "a string"));
  return args[key].get<std::string>();
}

// Accepts whole numbers from 0 to 4294967295; -1, 1.5, "1" and 4294967296 are refused. Zero passes
// here but matches no entry, as the table never issues it.
Result<std::uint32_t> rid_arg(const Json& args, std::string_view command) {
  if (!args.is_object() || !args.contains("rid") || args["rid"].is_null()) {
    return make_error("command " + std::string(command) + " missing required key rid");
  }
  const Json& rid = args["rid"];
  if (rid.is_number_unsigned() &&
      rid.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(rid.get<std::uint64_t>());
  }
  // Covers values stored as signed integers, which is how a Json built from a C++ int holds them.
  // An unsigned value too large for the test above also lands here and fails the range check.
  if (rid.is_number_integer() && rid.get<std::int64_t>() >= 0 &&
      rid.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(rid.get<std::int64_t>());
  }
  return make_error(invalid(command, "rid", "a resource id"));
}

// options.<key> as a bool; absent or null options give `fallback`.
Result<bool> option(const Json& args, std::string_view command, const char* key, bool fallback) {
  if (!args.is_object() || !args.contains("options") || args["options"].is_null()) return fallback;
  const Json& options = args["options"];
  if (!options.is_object()) return make_error(invalid(command, "options", "an object"));
  if (!options.contains(key) || options[key].is_null()) return fallback;
  // A wrong type is an error and does not fall back: 1 or "true" is refused.
  if (!options[key].is_boolean()) return make_error(invalid(command, key, "a boolean"));
  return options[key].get<bool>();
}

std::string os_error(const std::string& what, std::string_view path, const std::string& reason) {
  return "failed to " + what + " " + std::string(path) + ": " + reason;
}

// A walk that met a way out, or a write through a final link, is refused like a path the guard
// refused; every other reason is the OS's.
std::string failure(const std::string& what, std::string_view path, const std::string& reason) {
  // Compares the whole reason text, so it works only while RootedDir's reasons arrive here without
  // anything added.
  if (reason == framework::kThroughLink || reason == framework::kOutsideFolder)
    return "path not allowed: " + std::string(path);
  return os_error(what, path, reason);
}

// The command bodies and what they share; tasks on the runtime keep it alive.
class FsCore {
 public:
  FsCore(PathGuard guard, RootedDir root, std::shared_ptr<ResourceTable> resources)
      : guard_(std::move(guard)), root_(std::move(root)), resources_(std::move(resources)) {}

  // The checked path behind the "path" argument, relative to the folder ("" for the folder).
  Result<std::pair<std::string, fs::path>> path_arg(std::string_view command,
                                                    const Json& args) const {
    auto input = string_arg(args, command, "path");
    if (!input) return make_error(input.error());
    auto path = guard_.resolve(*input);
    if (!path) return make_error(path.error());
    // RootedDir starts from the folder's own handle and wants the path below it: with root /d,
    // /d/a/b becomes a/b. The root itself comes out as "." and is turned into the empty path.
    fs::path relative = path->lexically_relative(guard_.root());
    if (relative == ".") relative.clear();
    // The first part is the text as the page sent it, kept for error messages; the second is what
    // the file calls use.
    return std::pair{std::move(*input), std::move(relative)};
  }

  Result<Json> exists(std::string_view command, const Json& args) {
    auto p = path_arg(command, args);
    if (!p) return make_error(p.error());
    auto there = root_.exists(p->second);
    // Being unable to tell is an error, kept apart from the answer false.
    if (!there) return make_error(failure("examine", p->first, there.error()));
    return Json(*there);
  }

  Result<Json> mkdir(std::string_view command, const Json& args) {
    auto p = path_arg(command, args);
    if (!p) return make_error(p.error());
    // The option is read before the disk is touched, so a malformed call creates nothing.
    auto recursive = option(args, command, "recursive", false);
    if (!recursive) return make_error(recursive.error());
    auto made = root_.make_dir(p->second, *recursive);
    if (!made) return make_error(failure("create directory", p->first, made.error()));
    return Json(nullptr);
  }

  Result<Json> read_file(std::string_view command, const Json& args) {
    auto p = path_arg(command, args);
    if (!p) return make_error(p.error());
    auto bytes = fs_detail::read_whole_file(root_, p->second);
    if (!bytes) return make_error(failure("read", p->first, bytes.error()));
    // The whole file and its base64 text, a third larger, are in memory together here.
    return Json(base64_encode(*bytes));
  }

  Result<Json> read_text_file(std::string_view command, const Json& args) {
    auto p = path_arg(command, args);
    if (!p) return make_error(p.error());
    auto bytes = fs_detail::read_whole_file(root_, p->second);
    if (!bytes) return make_error(failure("read", p->first, bytes.error()));
    return Json(std::move(*bytes));  // invalid UTF-8 is replaced when the answer is written
  }

  Result<Json> read_text_file_lines(std::string_view command, const Json& args) {
    auto p = path_arg(command, args);
    if (!p) return make_error(p.error());
    auto file = File::open(root_, p->second, fs_detail::OpenOptions{.read = true});
    if (!file) return make_error(failure("open", p->first, file.error()));
    // On POSIX a folder can be opened for reading and fails only at the first read. Testing here
    // reports that at once, before an id is given out.
    if (file->is_directory()) {
      return make_error(
          os_error("open", p->first, std::make_error_code(std::errc::is_a_directory).message()));
    }
    // The File moves into the reader and the reader into the resource, so the descriptor keeps a
    // single owner.
    return Json(resources_->add(std::make_shared<Resource>(LineReader(std::move(file.value())))));
  }

  Result<Json> read_text_file_lines_next(std::string_view command, const Json& args) {
    auto rid = rid_arg(args, command);
    if (!rid) return make_error(rid.error());
    auto resource = resources_->get(*rid);
    // The id of a plain open file gives null here as well and is rejected like an unknown one.
    LineReader* reader = resource ? std::get_if<LineReader>(&resource->item) : nullptr;
    if (reader == nullptr) return make_error("resource id " + std::to_string(*rid) + " is invalid");
    // Calls for one id may run on different workers; the lock lets each take a whole line from the
    // shared buffer, but does not decide which call goes first.
    std::lock_guard lock(resource->mutex);
    auto line = reader->next();
    // After a failed read the reader stays in the table, so the page still has to close it.
    if (!line) return make_error("failed to read: " + line.error());
    if (!line->has_value()) {
      // Dropping the table's reference while holding the resource's mutex works because the local
      // pointer keeps the resource alive, and lock, declared later, is released before it. Another
      // call with this id is then rejected as invalid.
      resources_->close(*rid);  // the end: the page does not close it itself
      return Json{{"line", nullptr}};
    }
    return Json{{"line", std::move(**line)}};
  }

  Result<Json> write_file(std::string_view command, const Json& args) {
    auto p = path_arg(command, args);
    if (!p) return make_error(p.error());
    auto data = string_arg(args, command, "data");
    if (!data) return make_error(data.error());
    // Decoding comes before the file is opened, because opening may truncate it: malformed data
    // must not cost the old contents.
    auto bytes = base64_decode(*data);
    if (!bytes) return make_error(invalid(command, "data", "base64 text"));
    auto append = option(args, command, "append", false);
    if (!append) return make_error(append.error());
    auto create = option(args, command, "create", true);
    if (!create) return make_error(create.error());
    // Truncate is the opposite of append, since File::open refuses the two together. Without
    // options the file is created or its contents replaced; with append true the bytes go at its
    // end.
    fs_detail::OpenOptions options{
        .write = true, .append = *append, .truncate = !*append, .create = *create};
    auto file = File::open(root_, p->second, options);
    if (!file) return make_error(failure("open", p->first, file.error()));
    auto written = file->write_all(*bytes);
    // The path was settled when the file was opened, so a failure here is reported as the
    // operating system's. Part of the data may already be in the file.
    if (!written) return make_error(os_error("write", p->first, written.error()));
    return Json(nullptr);
  }

  Result<Json> open(std::string_view command, const Json& args) {
    auto p = path_arg(command, args);
    if (!p) return make_error(p.error());
    fs_detail::OpenOptions o;
    // Each key is paired with the address of its flag in o, so a new option needs one more pair
    // here. Absent keys leave their flag false.
    for (auto [key, flag] : {std::pair{"read", &o.read},
                             {"write", &o.write},
                             {"append", &o.append},
                             {"truncate", &o.truncate},
                             {"create", &o.create},
                             {"createNew", &o.create_new}}) {
      auto value = option(args, command, key, false);
      if (!value) return make_error(value.error());
      *flag = *value;
    }
    if (!o.read && !o.write && !o.append) o.read = true;  // no access named: read
    auto file = File::open(root_, p->second, o);
    // Errors about the combination of options start with "invalid" and do not concern the path, so
    // they pass unchanged. With only create set, read is switched on above and File::open answers
    // that create needs write or append. Its wording must keep that prefix.
    if (!file)
      return make_error(file.error().starts_with("invalid")
                            ? file.error()
                            : failure("open", p->first, file.error()));
    return Json(resources_->add(std::make_shared<Resource>(std::move(file.value()))));
  }

  Result<Json> write(std::string_view command, const Json& args) {
    auto rid = rid_arg(args, command);
    if (!rid) return make_error(rid.error());
    auto data = string_arg(args, command, "data");
    if (!data) return make_error(data.error());
    auto bytes = base64_decode(*data);
    if (!bytes) return make_error(invalid(command, "data", "base64 text"));
    auto resource = resources_->get(*rid);
    // A line reader's id gives null here, so it cannot be written through.
    File* file = resource ? std::get_if<File>(&resource->item) : nullptr;
    if (file == nullptr) return make_error("resource id " + std::to_string(*rid) + " is invalid");
    // This flag is fixed when the file is opened, so it can be read before the lock is taken.
    if (!file->writable())
      return make_error("resource id " + std::to_string(*rid) + " is not open for writing");
    // Held over the whole of write_all, which may take several rounds, so two writes to one id do
    // not mix their bytes. It does not set their order; a page that needs one waits for each
    // answer.
    std::lock_guard lock(resource->mutex);
    auto written = file->write_all(*bytes);
    if (!written) return make_error("failed to write: " + written.error());
    return Json(*written);
  }

  Result<Json> read_dir(std::string_view command, const Json& args) {
    auto p = path_arg(command, args);
    if (!p) return make_error(p.error());
    auto listed = root_.list(p->second);
    if (!listed) return make_error(failure("read directory", p->first, listed.error()));
    // Starting from an explicit array makes an empty folder answer [] and not null.
    Json entries = Json::array();
    for (const auto& e : *listed) {
      entries.push_back({{"name", e.name},
                         {"isDirectory", e.is_directory},
                         {"isFile", e.is_file},
                         {"isSymlink", e.is_symlink}});
    }
    return entries;
  }

  Result<Json> remove(std::string_view command, const Json& args) {
    auto p = path_arg(command, args);
    if (!p) return make_error(p.error());
    // Read before anything is deleted, so a recursive value of the wrong type removes nothing.
    auto recursive = option(args, command, "recursive", false);
    if (!recursive) return make_error(recursive.error());
    auto removed = root_.remove(p->second, *recursive);
    if (!removed) return make_error(failure("remove", p->first, removed.error()));
    return Json(nullptr);
  }

 private:
  PathGuard guard_;
  RootedDir root_;
  std::shared_ptr<ResourceTable> resources_;
};

class FsPluginImpl final : public FsPlugin {
 public:
  std::string_view name() const override { return "fs"; }

  Result<void> initialize(PluginEnv& env) override {
    PathGuard guard(env.app.paths().data_dir);
    // A plain pointer: the runtime must outlive the last invoke on this plugin.
    runtime_ = &env.runtime;
    // The folder must exist for its real location to be known; the media cache lives in it anyway.
    std::error_code ec;
    // An existing folder is no error here, so later starts pass through the same call.
    fs::create_directories(guard.root(), ec);
    if (ec) return make_error("fs: cannot create " + guard.root().string() + ": " + ec.message());
    auto root = RootedDir::open(guard.root());
    if (!root) return make_error("fs: cannot open " + guard.root().string() + ": " + root.error());
    // The guard is moved last because the steps and messages above still need its root.
    core_ = std::make_shared<FsCore>(std::move(guard), std::move(root.value()), resources_);
    return {};
  }

  bool close_resource(std::uint32_t rid) override { return resources_->close(rid); }

  std::function<bool(std::uint32_t)> resource_closer() const override {
    // Captures the table and not this, which is what lets the function outlive the plugin.
    return [table = resources_](std::uint32_t rid) { return table->close(rid); };
  }

  bool invoke(std::string_view command, const Json& args, const CallContext&,
              Responder responder) override {
    using Handler = Result<Json> (FsCore::*)(std::string_view, const Json&);
    // Built once, on the first call. The keys view string literals, so the task can keep it->first
    // after the caller's own command text is gone. A new command needs an entry here.
    static const std::map<std::string_view, Handler> handlers = {
        {"exists", &FsCore::exists},
        {"mkdir", &FsCore::mkdir},
        {"read_file", &FsCore::read_file},
        {"read_text_file", &FsCore::read_text_file},
        {"read_text_file_lines", &FsCore::read_text_file_lines},
        {"read_text_file_lines_next", &FsCore::read_text_file_lines_next},
        {"write_file", &FsCore::write_file},
        {"open", &FsCore::open},
        {"write", &FsCore::write},
        {"read_dir", &FsCore::read_dir},
        {"remove", &FsCore::remove},
    };
    auto it = handlers.find(command);
    // False leaves the responder unanswered. Once true is returned, the spawned task owes the
    // answer, and it works on its own copies of the core pointer, the arguments and the responder.
    if (it == handlers.end()) return false;
    // File work may block on the disk: never on the caller's (UI) thread.
    runtime_->spawn([core = core_, handler = it->second, command = it->first, args, responder] {
      Result<Json> result = make_error("internal error");
      try {
        result = ((*core).*handler)(command, args);
      } catch (const std::exception& e) {  // a filesystem_error or bad_alloc must not cross threads
        result = make_error(e.what());
      }
      if (result) {
        // File text and names may hold any bytes; resolve_json replaces invalid UTF-8 where a
        // strict dump would throw.
        resolve_json(responder, *result);
      } else {
        responder.reject(result.error());
      }
    });
    return true;
  }

 private:
  // Made together with the plugin, so resource_closer can be called even before initialize.
  std::shared_ptr<ResourceTable> resources_ = std::make_shared<ResourceTable>();
  // Null until initialize succeeds; running tasks hold their own reference.
  std::shared_ptr<FsCore> core_;
  framework::Runtime* runtime_ = nullptr;
};

// Closes resources by id through the function it was given, and so needs no knowledge of their
// kind. Unlike the file commands it works on the caller's thread and answers before invoke
// returns. The function must not be empty, since calling an empty std::function throws.
class ResourcesPlugin final : public framework::Plugin {
 public:
  explicit ResourcesPlugin(std::function<bool(std::uint32_t)> close) : close_(std::move(close)) {}
  std::string_view name() const override { return "resources"; }
  bool invoke(std::string_view command, const Json& args, const CallContext&,
              Responder responder) override {
    if (command != "close") return false;
    auto rid = rid_arg(args, command);
    if (!rid) {
      responder.reject(rid.error());
    } else if (!close_(*rid)) {
      responder.reject("resource id " + std::to_string(*rid) + " is invalid");
    } else {
      responder.resolve();
    }
    return true;
  }

 private:
  std::function<bool(std::uint32_t)> close_;
};

}  // namespace

std::unique_ptr<FsPlugin> make_fs_plugin() { return std::make_unique<FsPluginImpl>(); }

// To close what the fs plugin opened, close has to reach the same table, as the function from its
// resource_closer does.
std::unique_ptr<framework::Plugin> make_resources_plugin(std::function<bool(std::uint32_t)> close) {
  return std::make_unique<ResourcesPlugin>(std::move(close));
}

}  // namespace kavro::plugins
