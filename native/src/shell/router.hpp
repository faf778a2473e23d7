#pragma once
// The command router: the program's twelve own commands, their arguments in extraction order, and
// whether each runs at once on the main thread or as a task on the async runtime.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kavro/framework/app.hpp"
#include "kavro/framework/command_args.hpp"
#include "kavro/native_capture/native_capture_state.hpp"
#include "kavro/native_capture/screen_share_request.hpp"

namespace kavro::shell {

using framework::App;
using framework::Invocation;
using framework::Window;
using native_capture::NativeCaptureState;
using native_capture::ScreenShareRequest;

// The bodies behind the commands. A body left empty answers that the command is not available in
// this build, so the page gets a clear refusal until its module is wired.
struct CommandHandlers {
  std::function<Result<void>(App&, NativeCaptureState&, const ScreenShareRequest&)>
      start_native_screen_share;
  std::function<Result<void>(NativeCaptureState&)> stop_native_screen_share;
  std::function<Result<void>(App&, NativeCaptureState&, const std::string& source_id)>
      start_native_preview;
  std::function<Result<void>(NativeCaptureState&)> stop_native_preview;
  std::function<Result<OrderedJson>(NativeCaptureState&)> list_capturable_windows;
  std::function<Result<OrderedJson>(App&)> collect_screen_share_diagnostics;
  std::function<Result<void>(App&, Window* caller, const std::string& url, const std::string& path,
                             const std::string& download_id)>
      save_remote_file;
  std::function<void(const std::string& download_id)> cancel_download;
  std::function<void(const std::string& path)> reveal_in_folder;
  std::function<Result<void>(App&, const std::string& title, const std::vector<std::string>& lines,
                             const std::string& route)>
      show_message_notifications;
  std::function<Result<void>(App&, std::uint32_t id, const std::string& shortcut)>
      register_global_key;
  std::function<void()> unregister_all_global_keys;
};

enum class CommandKind { Quick, Task };

// The twelve names, in table order, with their kind.
const std::vector<std::pair<std::string, CommandKind>>& command_table();

// Takes the call if its name is one of the twelve (exact, case-sensitive) and answers it through
// the invocation's responder; returns false otherwise, leaving the answer to the framework.
bool invoke_handler(const CommandHandlers& handlers, App& app, Invocation& call);

// The framework's invalid-arguments text.
using framework::invalid_args_text;

}  // namespace kavro::shell
