#pragma once
// A framework plugin: a named set of page commands ("plugin:<name>|<command>"), an optional page
// script injected into every page of the application's origin, and start-up work.

#include <string>
#include <string_view>

#include "kavro/framework/app_handle.hpp"
#include "kavro/framework/json.hpp"
#include "kavro/framework/responder.hpp"
#include "kavro/framework/result.hpp"

namespace kavro::framework {

class Runtime;

// Who is calling.
struct CallContext {
  std::string window_label;
};

struct PluginEnv {
  AppHandle& app;
  Runtime& runtime;
  const Json& config;  // the plugin's configuration object (null when none)
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  virtual std::string_view name() const = 0;

  // Called once, in registration order, before any window exists. An error fails the build of
  // the application (builder plugins) or the setup hook (plugins registered at run time).
  virtual Result<void> initialize(PluginEnv& env) {
    (void)env;
    return {};
  }

  // JavaScript run at document creation in every page of the application's origin.
  virtual std::string page_script() const { return {}; }

  // Handles `command` (without the "plugin:<name>|" prefix). Returns false when the plugin has no
  // such command; the framework then rejects with "Command <name> not found". When it returns
  // true the plugin answers through `responder`, now or later, from any thread.
  virtual bool invoke(std::string_view command, const Json& args, const CallContext& call,
                      Responder responder) = 0;
};

}  // namespace kavro::framework
