#include "kavro/framework/dispatch.hpp"

#include <exception>
#include <utility>

#include "kavro/framework/command_args.hpp"

namespace kavro::framework {

std::size_t json_nesting_depth(std::string_view text, std::size_t stop_after) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > stop_after) return deepest;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Result<Json> parse_call_args(const std::string& command, std::string_view args_json) {
  if (json_nesting_depth(args_json, kMaxArgsDepth) > kMaxArgsDepth) {
    return make_error("arguments of command " + command + " are nested deeper than " +
                      std::to_string(kMaxArgsDepth) + " levels");
  }
  Json args = Json::parse(args_json, nullptr, false);
  if (args.is_discarded()) return make_error("invalid JSON arguments for command " + command);
  return args;
}

namespace {

void route(const CommandGuard* guard, const CommandTargets& targets, const CallSource& source,
           const std::string& command, std::string_view args_json, const Responder& responder) {
  if (guard) {
    if (auto r = guard->check(command, source.window_label, source.app_content); !r) {
      responder.reject(r.error());
      return;
    }
  } else if (!source.app_content) {
    responder.reject("Command " + command + " not allowed by ACL");
    return;
  }

  auto parsed = parse_call_args(command, args_json);
  if (!parsed) {
    responder.reject(parsed.error());
    return;
  }
  // Checked once for every command: one that reads no argument (a restart, a version) must not
  // run on an array or a number either.
  if (auto shape = CommandArgs(command, parsed.value()).check_object(); !shape) {
    responder.reject(shape.error());
    return;
  }

  const std::string not_found = "Command " + command + " not found";
  constexpr std::string_view prefix = "plugin:";
  if (command.starts_with(prefix)) {
    const auto bar = command.find('|', prefix.size());
    if (bar == std::string::npos) {
      responder.reject(not_found);
      return;
    }
    const std::string_view plugin_name =
        std::string_view(command).substr(prefix.size(), bar - prefix.size());
    const std::string_view name = std::string_view(command).substr(bar + 1);
    Plugin* plugin = targets.find_plugin ? targets.find_plugin(plugin_name) : nullptr;
    if (!plugin ||
        !plugin->invoke(name, parsed.value(), CallContext{source.window_label}, responder)) {
      responder.reject(not_found);
    }
    return;
  }
  if (!targets.own_command ||
      !targets.own_command(command, std::move(parsed.value()), source.window_label, responder)) {
    responder.reject(not_found);
  }
}

}  // namespace

void dispatch_call(const CommandGuard* guard, const CommandTargets& targets,
                   const CallSource& source, const std::string& command, std::string_view args_json,
                   const Responder& responder) {
  // The one place where a command body's exception stops: a type error of the JSON library, a
  // file-system error, an allocation failure. The call answers it; the program goes on. A body
  // that already answered keeps its answer.
  try {
    route(guard, targets, source, command, args_json, responder);
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject("command " + command + " failed");
  }
}

}  // namespace kavro::framework
