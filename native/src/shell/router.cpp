/*
 * Routes a page's command by name: invoke_handler finds it in command_table, picks a lambda that
 * decodes the arguments and gives it to dispatch, which runs it at once for Quick commands or as a
 * runtime task for Task ones. The lambda yields a Body, or an error that rejects the call; the
 * Body calls the matching function in CommandHandlers and answers through the Responder. Arguments
 * are copied in, but the App and the handler table are reached by pointer and reference, so both
 * must outlive running tasks.
 */
#include "router.hpp"

#include <memory>
#include <utility>

namespace kavro::shell {

using framework::CommandArgs;
namespace {

// A body that can answer: null on success, the error text on failure.
using Body = std::function<void(const framework::Responder&)>;

void answer(const framework::Responder& r, const Result<void>& result) {
  if (result.ok()) {
    r.resolve();
  } else {
    r.reject(result.error());
  }
}

// The overload for commands that return data: the page receives the JSON value instead of null.
void answer(const framework::Responder& r, const Result<OrderedJson>& result) {
  if (result.ok()) {
    r.resolve(result.value());
  } else {
    r.reject(result.error());
  }
}

constexpr std::size_t kMaxRouteBytes = 1024;

std::string not_available(const std::string& command) {
  return "command " + command + " is not available in this build";
}

// Runs `prepare`, which decodes the arguments and returns the body to run (or the decoding
// error), either now or as a detached task on the runtime.
void dispatch(CommandKind kind, App& app, Invocation& call, std::function<Result<Body>()> prepare) {
  // Copied because a task may run after invoke_handler has returned, when the caller's Invocation
  // may no longer exist.
  framework::Responder responder = call.responder;
  auto run = [responder, prepare = std::move(prepare)] {
    Result<Body> body = prepare();
    if (!body.ok()) {
      responder.reject(body.error());
      return;
    }
    // Decoding and the body run one after the other in the same call, so a Quick command holds up
    // its caller for both.
    body.value()(responder);
  };
  if (kind == CommandKind::Quick) {
    run();
  } else {
    app.runtime().spawn(std::move(run));
  }
}

std::shared_ptr<NativeCaptureState> capture_state(App& app) {
  return app.state().get<NativeCaptureState>();
}

}  // namespace

// Each name here needs its own branch in invoke_handler. The last branch there takes whatever is
// left, so a name added only to this table would unregister the global keys.
const std::vector<std::pair<std::string, CommandKind>>& command_table() {
  static const std::vector<std::pair<std::string, CommandKind>> table = {
      {"start_native_screen_share", CommandKind::Task},
      {"stop_native_screen_share", CommandKind::Task},
      {"start_native_preview", CommandKind::Task},
      {"stop_native_preview", CommandKind::Task},
      {"list_capturable_windows", CommandKind::Task},
      {"collect_screen_share_diagnostics", CommandKind::Task},
      {"save_remote_file", CommandKind::Task},
      {"cancel_download", CommandKind::Quick},
      {"reveal_in_folder", CommandKind::Quick},
      {"show_message_notifications", CommandKind::Quick},
      {"register_global_key", CommandKind::Quick},
      {"unregister_all_global_keys", CommandKind::Quick},
  };
  return table;
}

bool invoke_handler(const CommandHandlers& h, App& app, Invocation& call) {
  const std::string& name = call.command;
  const CommandKind* kind = nullptr;
  for (const auto& [command, k] : command_table()) {
    // Points into the static table, so the pointer stays good after the loop.
    if (command == name) kind = &k;
  }
  // An unknown name returns before the responder is touched, which leaves the answer to the
  // caller.
  if (!kind) return false;

  // Arguments are decoded inside the task for asynchronous commands, so they are copied in.
  auto args = std::make_shared<Json>(call.args);
  // A pointer, so that the [=] captures below copy the address and not the App.
  App* app_ptr = &app;
  std::string label = call.window_label;

  // Wraps a body that needs the managed capture state.
  auto with_state = [app_ptr](auto fn) -> Result<Body> {
    // Looked up when the command runs, not when it is routed. The Body keeps the shared pointer,
    // so the state stays alive until the handler has returned.
    auto state = capture_state(*app_ptr);
    if (!state) return make_error("NativeCaptureState is not registered");
    return Body([fn, state](const framework::Responder& r) { fn(r, *state); });
  };
  // Used where a handler slot is empty, since calling an empty std::function would throw. The
  // branches ask for it after decoding, so bad arguments are reported ahead of an absent handler.
  auto unavailable = [name]() -> Result<Body> { return make_error(not_available(name)); };

  std::function<Result<Body>()> prepare;
  if (name == "start_native_screen_share") {
    // Copies the name, the shared arguments and the helpers, but only refers to h.
    prepare = [=, &h]() -> Result<Body> {
      CommandArgs a(name, *args);
      ScreenShareRequest req;
      // Decoding stops at the first error, so the order of these reads decides what the page is
      // told: with both url and token absent, only url is named.
      auto url = a.string("url");
      if (!url) return Error{url.error()};
      auto token = a.string("token");
      if (!token) return Error{token.error()};
      auto source = a.string("sourceId");
      if (!source) return Error{source.error()};
      auto video = a.boolean("captureVideo");
      if (!video) return Error{video.error()};
      auto audio = a.boolean("captureAudio");
      if (!audio) return Error{audio.error()};
      auto mode = a.string("audioMode");
      if (!mode) return Error{mode.error()};
      auto fps = a.u32("captureFps");
      if (!fps) return Error{fps.error()};
      auto quality = a.string("captureQuality");
      if (!quality) return Error{quality.error()};
      // Filled by position, so the order must follow the fields of ScreenShareRequest. Swapping
      // two neighbouring strings would still compile.
      req = {*url, *token, *source, *video, *audio, *mode, *fps, *quality};
      if (!h.start_native_screen_share) return unavailable();
      return with_state([app_ptr, req, &h](const framework::Responder& r, NativeCaptureState& s) {
        answer(r, h.start_native_screen_share(*app_ptr, s, req));
      });
    };
  } else if (name == "stop_native_screen_share") {
    prepare = [=, &h]() -> Result<Body> {
      if (!h.stop_native_screen_share) return unavailable();
      return with_state([&h](const framework::Responder& r, NativeCaptureState& s) {
        answer(r, h.stop_native_screen_share(s));
      });
    };
  } else if (name == "start_native_preview") {
    prepare = [=, &h]() -> Result<Body> {
      auto source = CommandArgs(name, *args).string("sourceId");
      if (!source) return Error{source.error()};
      if (!h.start_native_preview) return unavailable();
      std::string id = *source;
      return with_state([app_ptr, id, &h](const framework::Responder& r, NativeCaptureState& s) {
        answer(r, h.start_native_preview(*app_ptr, s, id));
      });
    };
  } else if (name == "stop_native_preview") {
    prepare = [=, &h]() -> Result<Body> {
      if (!h.stop_native_preview) return unavailable();
      return with_state([&h](const framework::Responder& r, NativeCaptureState& s) {
        answer(r, h.stop_native_preview(s));
      });
    };
  } else if (name == "list_capturable_windows") {
    prepare = [=, &h]() -> Result<Body> {
      if (!h.list_capturable_windows) return unavailable();
      // The capture state must be registered even for this listing; without it the call is
      // rejected before the handler runs.
      return with_state([&h](const framework::Responder& r, NativeCaptureState& s) {
        answer(r, h.list_capturable_windows(s));
      });
    };
  } else if (name == "collect_screen_share_diagnostics") {
    prepare = [=, &h]() -> Result<Body> {
      if (!h.collect_screen_share_diagnostics) return unavailable();
      // Built without with_state, so diagnostics can be collected even when no capture state is
      // registered.
      return Body([app_ptr, &h](const framework::Responder& r) {
        answer(r, h.collect_screen_share_diagnostics(*app_ptr));
      });
    };
  } else if (name == "save_remote_file") {
    prepare = [=, &h]() -> Result<Body> {
      CommandArgs a(name, *args);
      auto url = a.string("url");
      if (!url) return Error{url.error()};
      auto path = a.string("path");
      if (!path) return Error{path.error()};
      auto id = a.string("downloadId");
      if (!id) return Error{id.error()};
      if (!h.save_remote_file) return unavailable();
      return Body(
          [app_ptr, label, u = *url, p = *path, d = *id, &h](const framework::Responder& r) {
            // The window is looked up by label only now, inside the task, so no window pointer is
            // held from the time of the call.
            answer(r, h.save_remote_file(*app_ptr, app_ptr->get_window(label), u, p, d));
          });
    };
  } else if (name == "cancel_download" || name == "reveal_in_folder") {
    // One branch serves two commands that differ only in key and handler: cancel_download reads
    // downloadId, reveal_in_folder reads path.
    const std::string key = name == "cancel_download" ? "downloadId" : "path";
    prepare = [=, &h]() -> Result<Body> {
      auto value = CommandArgs(name, *args).string(key);
      if (!value) return Error{value.error()};
      // Refers to the chosen member of h itself, so the Body may keep the reference after this
      // lambda has returned.
      const auto& fn = name == "cancel_download" ? h.cancel_download : h.reveal_in_folder;
      if (!fn) return unavailable();
      return Body([v = *value, &fn](const framework::Responder& r) {
        fn(v);
        r.resolve();
      });
    };
  } else if (name == "show_message_notifications") {
    prepare = [=, &h]() -> Result<Body> {
      CommandArgs a(name, *args);
      auto title = a.string("title");
      if (!title) return Error{title.error()};
      auto lines = a.string_list("lines");
      if (!lines) return Error{lines.error()};
      // What a click on the notification opens in the page; optional.
      auto route = a.opt_string("route");
      if (!route) return Error{route.error()};
      // Counts bytes, not characters: 1,024 pass and 1,025 are refused, so a route of two-byte
      // letters may hold 512 of them. An absent route counts as empty and passes.
      if (route->value_or("").size() > kMaxRouteBytes)
        return a.invalid("route",
                         "a route of more than " + std::to_string(kMaxRouteBytes) + " bytes");
      if (!h.show_message_notifications) return unavailable();
      return Body([app_ptr, t = *title, l = *lines, ro = route->value_or(""),
                   &h](const framework::Responder& r) {
        answer(r, h.show_message_notifications(*app_ptr, t, l, ro));
      });
    };
  } else if (name == "register_global_key") {
    prepare = [=, &h]() -> Result<Body> {
      CommandArgs a(name, *args);
      // A negative, fractional or too large id is rejected during decoding and never reaches the
      // handler.
      auto id = a.u32("id");
      if (!id) return Error{id.error()};
      auto shortcut = a.string("shortcut");
      if (!shortcut) return Error{shortcut.error()};
      if (!h.register_global_key) return unavailable();
      return Body([app_ptr, i = *id, s = *shortcut, &h](const framework::Responder& r) {
        answer(r, h.register_global_key(*app_ptr, i, s));
      });
    };
  } else {  // unregister_all_global_keys
    prepare = [=, &h]() -> Result<Body> {
      if (!h.unregister_all_global_keys) return unavailable();
      return Body([&h](const framework::Responder& r) {
        h.unregister_all_global_keys();
        r.resolve();
      });
    };
  }
  // True means only that the command was known. A rejected call also returns true, and a Task
  // command may not have answered yet.
  dispatch(*kind, app, call, std::move(prepare));
  return true;
}

}  // namespace kavro::shell
