#include "kavro/qt/desktop_plugins.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <filesystem>
#include <mutex>
#include <set>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#ifdef __linux__
#include <linux/close_range.h>
#endif
#endif

#include "file_dialogs.hpp"
#include "kavro/framework/chosen_paths.hpp"
#include "kavro/framework/command_args.hpp"
#include "kavro/framework/utf8_path.hpp"
#include "kavro/log/log.hpp"
#include "notification_plugin.hpp"
#include "plugin_calls.hpp"
#include "single_instance.hpp"

namespace kavro::qt {
namespace {

std::string read_page_script(const char* path) {
  QFile f(QString::fromLatin1(path));
  f.open(QIODevice::ReadOnly);
  return f.readAll().toStdString();
}

// "Name (*.a *.b);;…" from the page's filters [{name, extensions: [...]}].
Result<QString> filters_of(const framework::CommandArgs& o) {
  auto filters = o.opt_array("filters");
  if (!filters) return Error{filters.error()};
  QStringList parts;
  if (!filters.value()) return QString();
  for (const Json& f : *filters.value()) {
    if (!f.is_object())
      return o.invalid("filters",
                       "invalid type: " + framework::describe_json_value(f) + ", expected a map");
    framework::CommandArgs filter(o.command(), f);
    auto name = filter.opt_string("name");
    if (!name) return Error{name.error()};
    auto extensions = filter.opt_array("extensions");
    if (!extensions) return Error{extensions.error()};
    QStringList patterns;
    if (extensions.value()) {
      for (const Json& ext : *extensions.value()) {
        if (!ext.is_string())
          return o.invalid("extensions", "invalid type: " + framework::describe_json_value(ext) +
                                             ", expected a string");
        patterns << QStringLiteral("*.") + QString::fromStdString(ext.get<std::string>());
      }
    }
    parts << QString::fromStdString(name->value_or("Files")) + QStringLiteral(" (") +
                 patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
  }
  return parts.join(QStringLiteral(";;"));
}

// Whether the page's filters offer pictures and nothing else ([{name, extensions}], checked by
// filters_of first).
bool images_only(const framework::CommandArgs& o) {
  const Json* filters = o.find("filters");
  if (!filters || !filters->is_array() || filters->empty()) return false;
  QStringList kinds;
  for (const Json& f : *filters) {
    const auto it = f.find("extensions");
    if (it == f.end() || !it->is_array() || it->empty()) return false;
    for (const Json& ext : *it) kinds << QString::fromStdString(ext.get<std::string>());
  }
  return accepts_only_images(kinds);
}

// What a person can read in a box: longer texts are cut (laying out megabytes of text would stall
// the UI thread for minutes).
constexpr qsizetype kMaxMessageChars = 8192;
constexpr qsizetype kMaxTitleChars = 256;
// No file system takes longer paths.
constexpr std::size_t kMaxPathBytes = 4096;

QString shown(const std::string& text, qsizetype max_chars) {
  QString s = QString::fromStdString(text);
  if (s.size() > max_chars) s = s.left(max_chars) + QStringLiteral("…");
  return s;
}

// Dialogs open without a nested event loop: the call is answered when the dialog closes, and the
// page, the bridge and everything else keep running meanwhile.
class DialogPlugin final : public framework::Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::string page_script() const override { return read_page_script(":/kavro/page/dialog.js"); }
  bool invoke(std::string_view command, const Json& args, const framework::CallContext&,
              framework::Responder r) override {
    if (command != "message" && command != "open" && command != "save") return false;
    framework::CommandArgs a(qualified(name(), command), args);
    if (failed(a.check_object(), r)) return true;
    // The settings come as {options: {...}} or at the top level.
    auto options = a.opt_object("options");
    if (failed(options, r)) return true;
    const framework::CommandArgs o(a.command(), options.value() ? *options.value() : args);
    auto title_text = o.opt_string("title");
    if (failed(title_text, r)) return true;
    const QString title = shown(title_text->value_or(""), kMaxTitleChars);
    if (command == "message") {
      auto text = a.find("message") ? a.string("message") : o.string("message");
      if (failed(text, r)) return true;
      auto kind = o.opt_string("kind");
      if (failed(kind, r)) return true;
      auto ok_label = o.opt_string("okLabel");
      if (failed(ok_label, r)) return true;
      auto* box = new QMessageBox();
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->setIcon(*kind == "error"     ? QMessageBox::Critical
                   : *kind == "warning" ? QMessageBox::Warning
                                        : QMessageBox::Information);
      box->setWindowTitle(title.isEmpty() ? QStringLiteral("KAVRO") : title);
      box->setText(shown(*text, kMaxMessageChars));
      QPushButton* ok = box->addButton(QMessageBox::Ok);
      if (ok_label->has_value()) ok->setText(shown(**ok_label, kMaxTitleChars));
      QObject::connect(box, &QDialog::finished, [r] { r.resolve(); });
      box->open();
      return true;
    }
    auto default_path = o.opt_string("defaultPath");
    if (failed(default_path, r)) return true;
    if (default_path->value_or("").size() > kMaxPathBytes) {
      r.reject(o.invalid("defaultPath",
                         "a path of more than " + std::to_string(kMaxPathBytes) + " bytes")
                   .message);
      return true;
    }
    auto filters = filters_of(o);
    if (failed(filters, r)) return true;
    auto multiple_flag = o.opt_boolean("multiple");
    if (failed(multiple_flag, r)) return true;
    auto directory = o.opt_boolean("directory");
    if (failed(directory, r)) return true;
    auto* dialog = new QFileDialog(
        nullptr, title,
        picker_start_path(QString::fromStdString(default_path->value_or("")), images_only(o)),
        *filters);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const bool multiple = command == "open" && multiple_flag->value_or(false);
    if (command == "save") {
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      dialog->setFileMode(QFileDialog::AnyFile);
    } else if (directory->value_or(false)) {
      dialog->setFileMode(QFileDialog::Directory);
    } else {
      dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    const bool saving = command == "save";
    QObject::connect(dialog, &QDialog::finished, [dialog, multiple, saving, r](int result) {
      const QStringList files = dialog->selectedFiles();
      if (result != QDialog::Accepted || files.isEmpty()) {
        r.resolve();
      } else if (saving) {
        const std::string chosen = files.front().toStdString();
        framework::remember_chosen_save_path(chosen);  // a download may now write there
        r.resolve(chosen);
      } else if (multiple) {
        Json list = Json::array();
        for (const auto& f : files) list.push_back(f.toStdString());
        r.resolve(list);
      } else {
        r.resolve(files.front().toStdString());
      }
    });
    dialog->open();
    return true;
  }
};

#ifndef _WIN32
// Starts `program` as a process of its own that gets only the standard streams of this one: a
// descriptor left open (the web engine's DevTools listener, for one) would keep the new copy from
// opening its own. (QProcess of this Qt hands every descriptor without close-on-exec to the child.)
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return make_error(std::strerror(err));
  }
  if (pid == 0) {  // only async-signal-safe calls from here on
    ::setsid();
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
#ifdef __linux__
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
    {
      for (int fd = 3; fd < 65536; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
      }
    }
    ::execve(argv[0], argv.data(), envp.data());
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n > 0) return make_error(std::strerror(err));
  return {};
}
#endif

class ProcessPlugin final : public framework::Plugin {
 public:
  std::string_view name() const override { return "process"; }
  Result<void> initialize(framework::PluginEnv& env) override {
    app_ = &env.app;
    return {};
  }
  bool invoke(std::string_view command, const Json&, const framework::CallContext&,
              framework::Responder r) override {
    if (command == "restart") {
      QStringList args = QCoreApplication::arguments();
      args.removeFirst();
      // The new copy waits until this one has closed the profile (see SingleInstance).
      const QString restart_of = QString::number(QCoreApplication::applicationPid());
#ifndef _WIN32
      std::vector<std::string> argv, env;
      for (const QString& a : args) argv.push_back(a.toStdString());
      QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
      penv.insert(QString::fromLatin1(kRestartOfVariable), restart_of);
      for (const QString& e : penv.toStringList()) env.push_back(e.toStdString());
      if (!spawn_detached(QCoreApplication::applicationFilePath().toStdString(), argv, env)) {
#else
      QProcess next;
      next.setProgram(QCoreApplication::applicationFilePath());
      next.setArguments(args);
      QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
      penv.insert(QString::fromLatin1(kRestartOfVariable), restart_of);
      next.setProcessEnvironment(penv);
      if (!next.startDetached()) {
#endif
        r.reject("could not start the program again");
        return true;
      }
      app_->exit(0);
      return true;
    }
    return false;
  }

 private:
  framework::AppHandle* app_ = nullptr;
};

class ShellPlugin final : public framework::Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  std::string page_script() const override { return read_page_script(":/kavro/page/shell.js"); }
  bool invoke(std::string_view command, const Json& args, const framework::CallContext&,
              framework::Responder r) override {
    if (command != "open") return false;
    framework::CommandArgs a(qualified(name(), command), args);
    if (failed(a.check_object(), r)) return true;
    auto target = a.string("path");
    if (failed(target, r)) return true;
    auto with = a.opt_string("with");  // the system's default handler opens everything
    if (failed(with, r)) return true;
    auto log = log::logger(kShellTarget);
    if (auto ok = check_openable(*target); !ok) {
      log->warn("[shell] refused to open {}", link_origin(*target));
      r.reject(ok.error());
      return true;
    }
    const QUrl url =
        framework::path_from_utf8(*target).is_absolute() && target->find("://") == std::string::npos
            ? QUrl::fromLocalFile(QString::fromStdString(*target))
            : QUrl(QString::fromStdString(*target));
    if (!QDesktopServices::openUrl(url)) {
      log->warn("[shell] could not open {}", link_origin(*target));
      r.reject("could not open " + framework::excerpt(*target));
    } else {
      log->info("[shell] opened {}", link_origin(*target));
      r.resolve();
    }
    return true;
  }

 private:
  static constexpr const char* kShellTarget = "kavro_framework::shell";
};

// Shortcuts registered through this plugin, and nothing else: the program's own hotkeys use their
// native commands, and this build has no system-wide key hook of the plugin's own, so a
// registration is refused and the queries answer from that (empty) record.
class GlobalShortcutPlugin final : public framework::Plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  bool invoke(std::string_view command, const Json& args, const framework::CallContext&,
              framework::Responder r) override {
    if (command != "is_registered" && command != "register" && command != "unregister" &&
        command != "unregister_all")
      return false;
    framework::CommandArgs a(qualified(name(), command), args);
    if (failed(a.check_object(), r)) return true;
    if (command == "is_registered") {
      auto shortcut = a.string("shortcut");
      if (failed(shortcut, r)) return true;
      std::lock_guard lock(mutex_);
      r.resolve(registered_.count(*shortcut) > 0);
    } else if (command == "unregister_all") {
      std::lock_guard lock(mutex_);
      registered_.clear();
      r.resolve();
    } else {
      auto shortcuts = a.string_list("shortcuts");
      if (failed(shortcuts, r)) return true;
      if (command == "register") {
        r.reject("global shortcuts are registered through register_global_key");
        return true;
      }
      std::lock_guard lock(mutex_);
      for (const auto& s : *shortcuts) registered_.erase(s);
      r.resolve();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> registered_;
};

class LogPlugin final : public framework::Plugin {
 public:
  std::string_view name() const override { return "log"; }
  std::string page_script() const override { return read_page_script(":/kavro/page/log.js"); }
  Result<void> initialize(framework::PluginEnv& env) override {
    const auto& id = env.app.identity();
    try {
      log::install({.to_stdout = true,
                    .log_dir = env.app.paths().log_dir,
                    .file_name = id.product_name.value_or("app") + ".log",
                    .forward = true});
    } catch (const std::exception& e) {
      return make_error(std::string("cannot open the log file: ") + e.what());
    }
    // The modules' targets share the sinks from the first record on.
    for (const char* target :
         {"kavronet_desktop_lib::native_capture", "kavronet_desktop_lib::global_keys",
          "kavronet_desktop_lib::notifications",
          "kavronet_desktop_lib::windows_toast_setup::imp"}) {
      log::logger(target);
    }
    framework::AppHandle* app = &env.app;
    log::set_forward(
        [app](std::string_view level, std::string_view target, std::string_view message) {
          if (target == kPageTarget) return;  // the page has it in its console already
          (void)app->emit("log://log",
                          Json{{"level", level}, {"target", target}, {"message", message}});
        });
    return {};
  }
  // `log {level: "info"|"warn"|"error", message}`: a line of the page in the program's log.
  bool invoke(std::string_view command, const Json& args, const framework::CallContext&,
              framework::Responder r) override {
    if (command != "log") return false;
    framework::CommandArgs a(qualified(name(), command), args);
    if (failed(a.check_object(), r)) return true;
    auto level = a.string("level");
    if (failed(level, r)) return true;
    auto message = a.string("message");
    if (failed(message, r)) return true;
    const auto lvl = *level == "info"    ? spdlog::level::info
                     : *level == "warn"  ? spdlog::level::warn
                     : *level == "error" ? spdlog::level::err
                                         : spdlog::level::off;
    if (lvl == spdlog::level::off) {
      r.reject(a.invalid("level", "expected \"info\", \"warn\" or \"error\"").message);
      return true;
    }
    log::logger(kPageTarget)->log(lvl, "{}", one_line(*message));
    r.resolve();
    return true;
  }

 private:
  static constexpr const char* kPageTarget = "kavro_page";
  static constexpr std::size_t kMaxPageLine = 4096;

  // A page line stays one line of the log, however its text was made: control characters (a line
  // break would let a text pose as another record) become spaces, and the length is bounded.
  static std::string one_line(std::string text) {
    if (text.size() > kMaxPageLine) {
      std::size_t cut = kMaxPageLine;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text.resize(cut);
      text += "…";
    }
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return text;
  }
};

// Some mail programs attach the local file an "attach" or "attachment" parameter names: a link must
// not send the user's files away. The parameter names are compared in any case and percent-decoded
// until nothing changes ("%61ttach", "%2561ttach"), and "?", "&" and ";" all start a parameter.
bool names_attachment(const std::string& mailto) {
  QByteArray text = QByteArray::fromStdString(mailto);
  for (int round = 0; round < 8; ++round) {
    QByteArray decoded = QByteArray::fromPercentEncoding(text);
    if (decoded == text) break;
    text = std::move(decoded);
  }
  // A mail program trims a parameter's name: any kind of space (U+00A0 included), a "+" (a space
  // in form encoding) and invisible format characters before it do not hide it.
  static const QRegularExpression parameter(
      QStringLiteral("[?&;][\\s\\p{Z}\\p{Cf}+]*attach"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  return QString::fromUtf8(text).contains(parameter);
}

}  // namespace

std::string link_origin(const std::string& target) {
  const QUrl url(QString::fromStdString(target), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (scheme.isEmpty() || !url.isValid()) {
    return framework::path_from_utf8(target).is_absolute() ? "a file" : "an unreadable address";
  }
  // Letters, digits and a few signs only: a host is no place for anything else in a log line.
  static const QRegularExpression plain(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
  if (!plain.match(scheme).hasMatch()) return "an unreadable address";
  const QString host = url.host(QUrl::FullyEncoded);
  if (host.isEmpty()) return scheme.toStdString() + ": address";
  return scheme.toStdString() + "://" + host.toStdString();
}

Result<void> check_openable(const std::string& target) {
  const QUrl url(QString::fromStdString(target), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    if (url.isValid() && !url.host().isEmpty()) return {};
  } else if (scheme == QLatin1String("mailto")) {
    if (names_attachment(target))
      return make_error("refused to open " + framework::excerpt(target) +
                        ": mail links may not attach files");
    if (url.isValid() && !url.path().isEmpty()) return {};
  } else if (scheme == QLatin1String("tel")) {
    if (url.isValid() && !url.path().isEmpty()) return {};
  } else {
    std::error_code ec;
    const std::filesystem::path p = framework::path_from_utf8(target);
    if (p.is_absolute() && std::filesystem::is_regular_file(p, ec)) return {};
  }
  return make_error("refused to open " + framework::excerpt(target) +
                    ": only http, https, mailto and tel addresses and existing files");
}

std::unique_ptr<framework::Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<framework::Plugin> make_process_plugin() {
  return std::make_unique<ProcessPlugin>();
}
std::unique_ptr<framework::Plugin> make_shell_plugin() { return std::make_unique<ShellPlugin>(); }
std::unique_ptr<framework::Plugin> make_global_shortcut_plugin() {
  return std::make_unique<GlobalShortcutPlugin>();
}
std::unique_ptr<framework::Plugin> make_notification_plugin() {
  return std::make_unique<NotificationPlugin>();
}
std::unique_ptr<framework::Plugin> make_log_plugin() { return std::make_unique<LogPlugin>(); }

}  // namespace kavro::qt
