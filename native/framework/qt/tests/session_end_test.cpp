#include "session_end.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>
#include <csignal>
#include <string>
#include <vector>

namespace kavro::qt {
namespace {

#ifndef _WIN32
// Ctrl+C in a terminal and the SIGTERM of a logout each reach the program's own shutdown, named
// for the log, instead of ending the process where it stands.
TEST(SessionEnd, SignalsAskForTheNormalShutdownByName) {
  static int argc = 1;
  static char name[] = "framework_qt_test";
  static char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  std::vector<std::string> asked;
  on_session_end(&app, [&asked](const char* why) {
    asked.emplace_back(why);
    QCoreApplication::exit(0);
  });
  for (int signal : {SIGINT, SIGTERM}) {
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stuck.start(10'000);
    ASSERT_EQ(std::raise(signal), 0);
    EXPECT_EQ(QCoreApplication::exec(), 0) << "no request after signal " << signal;
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"SIGINT", "SIGTERM"}));
}
#endif

}  // namespace
}  // namespace kavro::qt
