#pragma once
// The way of one page call from the bridge to its command, without the UI toolkit: the checks of
// the argument text, the permission check, the lookup of the plugin or of the application's own
// handler, and the one boundary where an exception of a command body becomes the call's error.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kavro/framework/context.hpp"
#include "kavro/framework/json.hpp"
#include "kavro/framework/plugin.hpp"
#include "kavro/framework/responder.hpp"
#include "kavro/framework/result.hpp"

namespace kavro::framework {

// Deepest nesting of arrays and objects a call's arguments may have. Far above anything a page
// sends; far below what would exhaust a thread's stack in the recursive walks of a JSON value.
inline constexpr std::size_t kMaxArgsDepth = 128;

// The nesting depth of arrays and objects in `json_text`, found by one scan without recursion
// (brackets inside strings do not count). Counting stops once it passes `stop_after`.
std::size_t json_nesting_depth(std::string_view json_text, std::size_t stop_after);

// The argument object of a call: "invalid JSON arguments for command <command>" for text that does
// not parse, and "arguments of command <command> are nested deeper than 128 levels" before any
// parse for text nested too deep.
Result<Json> parse_call_args(const std::string& command, std::string_view args_json);

// The application's own origin, as a page serialises it (`location.origin`, a frame's origin).
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Who sent a call.
struct CallSource {
  std::string window_label;
  // The call came from a document of the application's own origin in a window's main frame.
  bool app_content = false;
};

// Where commands go once allowed. The application's own commands take the parsed arguments.
struct CommandTargets {
  std::function<Plugin*(std::string_view name)> find_plugin;
  // Returns false when the application has no such command.
  std::function<bool(const std::string& command, Json args, const std::string& window_label,
                     const Responder& responder)>
      own_command;
};

// Runs one call: ask `guard` (none: only application content may call), parse the arguments and
// check that they are an object or null, read as an empty one ("invalid args for command
// `<command>`: invalid type: <what>, expected a map"), hand the call to its plugin
// ("plugin:<name>|<command>") or to the own commands, and answer "Command <command> not found"
// when neither has it. Whatever a command body throws is answered as the call's error with the
// exception's text; nothing escapes.
void dispatch_call(const CommandGuard* guard, const CommandTargets& targets,
                   const CallSource& source, const std::string& command, std::string_view args_json,
                   const Responder& responder);

}  // namespace kavro::framework
