/*
 * Checks the notification code from the escaping of single characters up to the choice between
 * toast and plugin, and then the start-up registration. The tests pass doubles in place of the
 * platform layers and compare recorded calls, log lines and the returned result, since a failure
 * may show in just one of the three. Table-driven cases build new doubles for each row, so no
 * recorded call leaks into the next. Two tests outside Windows use the default layers instead and
 * cover the overloads that choose them.
 */
#include "kavro/notifications/notifications.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace kavro::notifications {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using Lines = std::vector<std::string>;

// Spells out the expected document separately from toast_document, so a change of spacing or order
// there fails the comparison. Both arguments are inserted as they are and must already be escaped.
std::string document(const std::string& title_xml, const std::string& texts_xml) {
  return "<toast>\n  <visual>\n    <binding template=\"ToastGeneric\">\n      <text>" + title_xml +
         "</text>\n      " + texts_xml +
         "\n    </binding>\n  </visual>\n"
         "  <audio src=\"ms-winsoundevent:Notification.Default\"/>\n</toast>";
}

// Besides the five characters, the table covers non-ASCII text, which must pass unchanged (no byte
// of a multi-byte UTF-8 character equals an ASCII character), and empty input.
TEST(ToastXml, EscapesTheFiveCharactersAmpersandFirst) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tom & \"Jerry\"", "Tom &amp; &quot;Jerry&quot;"},
      {"a<b>c", "a&lt;b&gt;c"},
      {"it's", "it&apos;s"},
      {"&lt;", "&amp;lt;"},  // an entity in the text is shown literally
      {"Привет, мир", "Привет, мир"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_xml(in), out) << in;
  EXPECT_EQ(toast_text_lines({"a&b", "<c>"}), "<text>a&amp;b</text><text>&lt;c&gt;</text>");
  EXPECT_EQ(toast_text_lines({}), "");
}

// The line counts sit on the edges of the choice: 1 takes the simple path, 2 and 5 the document,
// and 7 the document cut to 5. The rows with 5 and 7 lines therefore expect the same content.
TEST(ToastXml, OneLineUsesTheBuilderAndMoreUseTheDocumentWithAtMostFive) {
  struct Case {
    std::string title;
    Lines lines;
    std::string kind;
    std::string content;
  };
  // The simple row expects raw text and the document rows escaped text. "&lt;two&gt;" has only its
  // ampersands escaped, giving "&amp;lt;two&amp;gt;", so the reader of the toast sees the entity
  // as typed.
  const std::vector<Case> cases = {
      {"Анна", {"Привет"}, "simple", "Анна|Привет"},
      {"Tom & \"Jerry\"",
       {"one", "&lt;two&gt;"},
       "document",
       document("Tom &amp; &quot;Jerry&quot;", "<text>one</text><text>&amp;lt;two&amp;gt;</text>")},
      {"", {"1", "2"}, "document", document("", "<text>1</text><text>2</text>")},
      {"Group",
       {"1", "2", "3", "4", "5"},
       "document",
       document("Group", "<text>1</text><text>2</text><text>3</text><text>4</text><text>5</text>")},
      {"Group",
       {"1", "2", "3", "4", "5", "6", "7"},
       "document",
       document("Group", "<text>1</text><text>2</text><text>3</text><text>4</text><text>5</text>")},
  };
  for (const auto& c : cases) {
    RecordingToasts toasts;
    ASSERT_TRUE(show_toast(toasts, "net.kavro.desktop", c.title, c.lines).ok());
    // Asserted rather than expected, because the checks below index calls[0]. It also proves that
    // a message produces one toast and not one per line.
    ASSERT_EQ(toasts.calls.size(), 1u) << c.title;
    EXPECT_EQ(toasts.calls[0].kind, c.kind) << c.title;
    EXPECT_EQ(toasts.calls[0].app_id, "net.kavro.desktop");
    EXPECT_EQ(toasts.calls[0].content, c.content) << c.title;
  }
  // The builder's document for one line: title and line escaped, short, default sound.
  EXPECT_EQ(simple_toast_document("A&B", "<x>"),
            "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\">"
            "<text>A&amp;B</text><text>&lt;x&gt;</text></binding></visual>"
            "<audio src=\"ms-winsoundevent:Notification.Default\"/></toast>");
}

// Success of the toast must end the work: a plugin call as well would show the same message twice.
TEST(MessageNotifications, AShownToastAnswersNullWithoutThePlugin) {
  PluginApp app;
  RecordingToasts toasts;
  LogCapture log;
  EXPECT_TRUE(show_message_notifications(app, toasts, "Анна", {"a", "b"}).ok());
  EXPECT_EQ(toasts.calls.size(), 1u);
  EXPECT_TRUE(app.shown.empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(MessageNotifications, NoLinesShowsNothingAndLogsNothing) {
  PluginApp app;
  RecordingToasts toasts;
  // Scripted to fail so that a toast attempted by mistake would also leave a warning and a plugin
  // notification, not just a recorded call.
  toasts.fail = "would fail";
  LogCapture log;
  EXPECT_TRUE(show_message_notifications(app, toasts, "Анна", {}).ok());
  EXPECT_TRUE(toasts.calls.empty());
  EXPECT_TRUE(app.shown.empty());
  EXPECT_TRUE(log.lines().empty());
}

// The five-line limit belongs to the toast. After a failed toast the plugin receives the caller's
// full list, so all seven lines are expected in one body.
TEST(MessageNotifications, AFailedToastFallsBackToThePluginWithEveryLine) {
  PluginApp app;
  RecordingToasts toasts;
  toasts.fail = "Class not registered (0x80040154)";
  LogCapture log;
  const Lines seven = {"1", "2", "3", "4", "5", "6", "7"};
  EXPECT_TRUE(show_message_notifications(app, toasts, "Group", seven).ok());
  // Comparing the whole list also proves that nothing else was logged.
  EXPECT_EQ(log.lines(), Lines{"warning [notify] toast failed: Class not registered (0x80040154)"});
  ASSERT_EQ(app.shown.size(), 1u);
  EXPECT_EQ(app.shown[0], std::make_pair(std::string("Group"), std::string("1\n2\n3\n4\n5\n6\n7")));

  // The toast still fails in this second call, so both ways of showing the message are now closed
  // and the caller gets the plugin's error, not the toast's.
  app.refuse = "notification permission denied";
  auto refused = show_message_notifications(app, toasts, "Group", {"only"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "notification permission denied");
}

TEST(MessageNotifications, AFallbackClickOpensTheRouteThePageGave) {
  PluginApp app;
  RecordingToasts toasts;
  toasts.fail = "Class not registered (0x80040154)";
  LogCapture log;
  EXPECT_TRUE(show_message_notifications(app, toasts, "Анна", {"a"}, "/chat/12").ok());
  // The payload is compared as dumped JSON text, which pins the key name "route" that the page
  // receives.
  EXPECT_EQ(app.clicks, Lines{R"({"route":"/chat/12"})"});
  // Same handle as before, so the count staying at 1 shows that the call without a route went
  // through plain notify.
  EXPECT_TRUE(show_message_notifications(app, toasts, "Анна", {"b"}).ok());
  EXPECT_EQ(app.clicks.size(), 1u) << "no route, no click payload";
}

#ifndef _WIN32
// No toasts here: the desktop's notification service shows the first five lines in one
// notification from the start, with no failed toast on the way.
TEST(MessageNotifications, WithoutWindowsTheDesktopNotificationShowsTheMessage) {
  PluginApp app;
  LogCapture log;
  // This overload takes default_toast_layer(), whose available() is false here, so the plugin is
  // used directly and the empty log below confirms that no toast was tried.
  EXPECT_TRUE(show_message_notifications(app, "Анна", {"Привет", "Как дела?"}, "/chat/3").ok());
  ASSERT_EQ(app.shown.size(), 1u);
  EXPECT_EQ(app.shown[0], std::make_pair(std::string("Анна"), std::string("Привет\nКак дела?")));
  EXPECT_EQ(app.clicks, Lines{R"({"route":"/chat/3"})"});
  EXPECT_TRUE(log.lines().empty());

  const Lines seven = {"1", "2", "3", "4", "5", "6", "7"};
  EXPECT_TRUE(show_message_notifications(app, "Group", seven).ok());
  // Five lines here against seven after a failed toast: when the layer is unavailable, the list is
  // cut before it reaches the plugin.
  EXPECT_EQ(app.shown.back().second, "1\n2\n3\n4\n5");
  EXPECT_EQ(app.clicks.size(), 1u);

  app.refuse = "desktop notification failed: no such service";
  // With no toast attempt before it, the plugin's error is the result of the whole call and comes
  // back unchanged.
  EXPECT_EQ(show_message_notifications(app, "Анна", {"x"}).error(),
            "desktop notification failed: no such service");
}
#endif

// Writes both steps into one list, so a test can check their order as well as their arguments. The
// error strings are set per case, and a step is recorded even when it is told to fail.
class ScriptedIdentity : public AppUserModelLayer {
 public:
  std::optional<std::filesystem::path> current_exe() override { return exe; }
  Result<void> register_app_user_model(const std::string& id, const std::string& display_name,
                                       const std::filesystem::path& exe_path,
                                       const std::filesystem::path& icon_path) override {
    // generic_string gives forward slashes on each platform, so one expected text serves
    // everywhere.
    calls.push_back("register " + id + " " + display_name + " " + exe_path.generic_string());
    // Kept out of the recorded text because the icon path depends on where the program was built.
    // It stays empty when registration is not called.
    icon = icon_path;
    if (register_error) return make_error(*register_error);
    return {};
  }
  Result<void> set_process_app_user_model_id(const std::string& id) override {
    calls.push_back("set " + id);
    if (set_error) return make_error(*set_error);
    return {};
  }

  std::optional<std::filesystem::path> exe = std::filesystem::path("C:/KAVRO/kavro.exe");
  std::optional<std::string> register_error, set_error;
  std::vector<std::string> calls;
  std::filesystem::path icon;
};

// Each row pairs the state of the layer with the calls, log lines and error it must lead to. A
// registration failure may reach only the log, and a failure to set the process ID only the
// result.
TEST(SetupNotifications, RegistersThenSetsTheProcessIdAndAnswersOnlyThat) {
  struct Case {
    const char* name;
    std::optional<std::string> product;
    bool has_exe;
    std::optional<std::string> register_error, set_error;
    Lines calls;
    Lines log;
    std::optional<std::string> answer_error;
  };
  const std::string reg = "register net.kavro.desktop ";
  // The first two rows expect the same calls because the default display name equals the first
  // row's product name; the "KAVRO Beta" row is the one that shows a given name being used.
  const std::vector<Case> cases = {
      {"all steps work",
       "KAVRO",
       true,
       {},
       {},
       {reg + "KAVRO C:/KAVRO/kavro.exe", "set net.kavro.desktop"},
       {},
       {}},
      {"no product name",
       std::nullopt,
       true,
       {},
       {},
       {reg + "KAVRO C:/KAVRO/kavro.exe", "set net.kavro.desktop"},
       {},
       {}},
      {"another product name",
       "KAVRO Beta",
       true,
       {},
       {},
       {reg + "KAVRO Beta C:/KAVRO/kavro.exe", "set net.kavro.desktop"},
       {},
       {}},
      {"no executable path: nothing registered, nothing logged",
       "KAVRO",
       false,
       {},
       {},
       {"set net.kavro.desktop"},
       {},
       {}},
      {"registration fails: logged, the ID is still set",
       "KAVRO",
       true,
       "APPDATA missing: environment variable not found",
       {},
       {reg + "KAVRO C:/KAVRO/kavro.exe", "set net.kavro.desktop"},
       {"warning [notify] registration failed: APPDATA missing: environment variable not found"},
       {}},
      {"the process ID fails",
       "KAVRO",
       true,
       {},
       "SetCurrentProcessExplicitAppUserModelID failed: x",
       {reg + "KAVRO C:/KAVRO/kavro.exe", "set net.kavro.desktop"},
       {},
       "SetCurrentProcessExplicitAppUserModelID failed: x"},
  };
  for (const auto& c : cases) {
    PluginApp app;
    app.id.product_name = c.product;
    ScriptedIdentity layer;
    // Clearing the path stands for a system that cannot name its executable; the "set" call must
    // still follow.
    if (!c.has_exe) layer.exe.reset();
    layer.register_error = c.register_error;
    layer.set_error = c.set_error;
    // Created anew for each row, so warnings from an earlier row cannot satisfy or spoil this one.
    LogCapture log;
    auto r = setup_notifications(app, layer);
    EXPECT_EQ(layer.calls, c.calls) << c.name;
    EXPECT_EQ(log.lines(), c.log) << c.name;
    EXPECT_EQ(r.ok(), !c.answer_error) << c.name;
    // The error is read only when the result really failed; a wrong outcome is already reported by
    // the check above.
    if (c.answer_error && !r.ok()) {
      EXPECT_EQ(r.error(), *c.answer_error) << c.name;
    }
    // The icon is recorded only when registration ran, so the row without an executable has no
    // path to check.
    if (c.has_exe) {
#ifndef _WIN32
      EXPECT_TRUE(layer.icon.is_absolute()) << c.name;  // a build machine's path has no drive
#endif
      // Only the end of the path is compared, since the folders before it differ between build
      // machines.
      EXPECT_TRUE(layer.icon.generic_string().ends_with("/native/icons/icon.ico")) << c.name;
    }
  }
}

#ifndef _WIN32
// Runs the real steps through default_app_user_model_layer(), so start-up code can call
// setup_notifications on each platform without a condition of its own.
TEST(SetupNotifications, WithoutWindowsRegistersNothingAndSucceeds) {
  PluginApp app;
  LogCapture log;
  EXPECT_TRUE(setup_notifications(app).ok());
  EXPECT_TRUE(log.lines().empty());
  // Checks the build setting itself: the path compiled into the program must name a file that is
  // there. toast_icon_path() does not look.
  EXPECT_TRUE(std::filesystem::exists(toast_icon_path())) << "the project's icon";
}
#endif

}  // namespace
}  // namespace kavro::notifications
