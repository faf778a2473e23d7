#include "run.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app_context.hpp"
#include "big_stack_thread.hpp"
#include "command_handlers.hpp"
#include "embedded_web.hpp"
#include "kavro/acl/acl.hpp"
#include "kavro/downloads/downloads.hpp"
#include "kavro/downloads/part_journal.hpp"
#include "kavro/log/log.hpp"
#include "kavro/on_demand/on_demand.hpp"
#include "kavro/plugins/fs.hpp"
#include "kavro/plugins/sql.hpp"
#include "kavro/plugins/updater.hpp"
#include "kavro/qt/app_builder.hpp"
#include "kavro/qt/desktop_plugins.hpp"
#include "kavro/qt/qt_app.hpp"
#include "router.hpp"
#include "setup.hpp"
#include "test_env.hpp"
#include "test_hooks.hpp"

namespace kavro::shell {
namespace {

constexpr std::size_t kContextStackBytes = 8u * 1024u * 1024u;

[[noreturn]] void end_process(int code) {
  spdlog::shutdown();
  std::fflush(nullptr);
  // Nothing else is torn down on exit: a running share ends with the process (downloads were
  // stopped before, so that their partial files go).
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  end_process(101);
}

SetupDeps setup_deps() {
  SetupDeps deps;
  deps.process_plugin = qt::make_process_plugin;
  deps.shell_plugin = qt::make_shell_plugin;
  deps.global_shortcut_plugin = qt::make_global_shortcut_plugin;
  deps.notification_plugin = qt::make_notification_plugin;
  deps.setup_notifications = setup_notifications_for;
  return deps;
}

}  // namespace

void run(int argc, char** argv) {
  // A module or library that a feature opens on first need and cannot have is said in the log;
  // the feature itself answers as a build without it does.
  on_demand::set_failure_reporter([](const std::string& line) {
    static const auto log = kavro::log::logger(std::string(kavro::log::kLibTarget) + "::on_demand");
    log->warn("{}", line);
  });

  // 1.-2. The builder and its plugins, in the order they are initialised.
  qt::AppBuilder builder;
  auto fs_plugin = plugins::make_fs_plugin();
  auto close_resource = fs_plugin->resource_closer();
  builder.plugin(plugins::make_sql_plugin())
      .plugin(qt::make_log_plugin())
      .plugin(std::move(fs_plugin))
      .plugin(qt::make_dialog_plugin())
      .plugin(plugins::make_updater_plugin(updater_options()))
      .plugin(plugins::make_resources_plugin(close_resource));

  // 3. The command router, the setup hook, the window-event handler.
  static const CommandHandlers handlers = make_command_handlers();
  builder
      .invoke_handler([](framework::App& app, framework::Invocation& call) {
        return invoke_handler(handlers, app, call);
      })
      .setup([](framework::App& app) { return setup_app(app, setup_deps()); })
      .on_window_event(on_window_event)
      .on_second_instance(show_main_window);

  // 4. The built-in configuration, on its own thread with a large stack.
  std::optional<framework::AppContext> context;
  std::exception_ptr thrown;
  auto started = run_on_thread_and_join(
      "kavro-app-context", kContextStackBytes,
      [&] { context = context_thread_entry(embedded_web_assets(), acl::builtin_guard()); }, thrown);
  if (!started) fatal("unable to create thread with 8MiB stack");
  if (thrown || !context) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    end_process(101);
  }

  apply_test_updater_config(*context);

  // 5. The application: Qt runtime and plugins, no window yet.
  static int qt_argc = argc;
  auto app = builder.build(std::move(*context), qt_argc, argv);
  if (!app) fatal("error while building the application: " + app.error());

  // Partial files of downloads that a killed run left behind go now. The list is kept where no page
  // can write, since it names files to delete; a list in the data folder, where earlier versions
  // kept it, may have been written by a page and is never read.
  downloads::keep_part_journal(app.value()->paths().state_dir / "downloads-in-progress.json");

  // 6.-7. The event loop; windows and the setup hook come when it is ready.
  int code = app.value()->run([](qt::QtApp& running) { install_test_hooks_if_enabled(running); });
  downloads::stop_all_downloads();  // their partial files go with them
  end_process(code);
}

}  // namespace kavro::shell
