/*
 * Drives the running program from text lines on standard input. A socket notifier in the Qt event
 * loop collects bytes into a buffer, cuts it at newlines and passes each complete line to
 * handle_line, which acts through the same tray handlers and Qt widgets that real events reach.
 * Commands therefore run one after another between other events, without a thread or locks. Only
 * the state command answers, with a line on standard output; the others show their effect in a
 * later state line.
 */
#include "test_hooks.hpp"

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "kavro/qt/capture_permission.hpp"
#include "kavro/qt/qt_app.hpp"
#include "setup.hpp"
#include "test_env.hpp"

namespace kavro::shell {
namespace {

// The first word selects the command and the rest are its arguments. An unknown or empty line
// matches no branch and is dropped without an answer.
void handle_line(qt::QtApp& app, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "tray-menu") {
    std::string id;
    in >> id;
    on_tray_menu_event(app, {id});
  } else if (verb == "tray-icon") {
    std::string kind, button, state;
    in >> kind >> button >> state;
    // Missing or unknown words fall back to click, left and up, so a bare "tray-icon" is a
    // released left click and shows the main window. "tray-icon click left down" reaches the
    // handler too, but does nothing there.
    framework::TrayIconEvent e{
        kind == "double" ? framework::TrayIconEventKind::DoubleClick
                         : framework::TrayIconEventKind::Click,
        button == "right"    ? framework::MouseButton::Right
        : button == "middle" ? framework::MouseButton::Middle
                             : framework::MouseButton::Left,
        state == "down" ? framework::ButtonState::Down : framework::ButtonState::Up};
    on_tray_icon_event(app, e);
  } else if (verb == "close") {
    std::string label;
    in >> label;
    // QWidget::close() sends a close event, as the window's own close button does. The cast goes
    // from the framework's interface across to the widget; an unknown label gives null, which
    // stays null through the cast, and nothing happens.
    if (auto* w = dynamic_cast<QWidget*>(app.get_window(label))) w->close();
  } else if (verb == "minimize") {
    std::string label;
    in >> label;
    if (auto* w = dynamic_cast<QWidget*>(app.get_window(label))) w->showMinimized();
  } else if (verb == "state") {
    Json windows = Json::array();
    for (auto* w : app.windows()) {
      auto* widget = dynamic_cast<QWidget*>(w);
      Json entry = {{"label", w->label()}, {"visible", w->is_visible()}};
      // Title and sizes come from Qt, so a window that is not a QWidget is listed with its label
      // and visibility only.
      if (widget) {
        entry["title"] = widget->windowTitle().toStdString();
        entry["width"] = widget->width();
        entry["height"] = widget->height();
        entry["minWidth"] = widget->minimumWidth();
        entry["minHeight"] = widget->minimumHeight();
        entry["minimized"] = widget->isMinimized();
      }
      windows.push_back(entry);
    }
    Json dialogs = Json::array();
    // Dialogs are top-level widgets even when they have a parent, so this list finds them without
    // knowing who opened them. Hidden ones are left out, because Qt may keep a dialog object after
    // it has closed.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
        dialogs.push_back(box->text().toStdString());
    }
    Json file_dialogs = Json::array();
    Json file_dialog_details = Json::array();  // what a person reads in each, and where it is
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QFileDialog*>(top);
      if (!d || !d->isVisible()) continue;
      file_dialogs.push_back(d->windowTitle().toStdString());
      Json texts = Json::array();
      for (auto* label : d->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty())
          texts.push_back(label->text().toStdString());
      }
      // Qt keeps the mnemonic ampersand in a button's text, so a button drawn as Open may be
      // reported as "&Open". The same holds for the menu items below.
      for (auto* button : d->findChildren<QPushButton*>()) {
        if (button->isVisible() && !button->text().isEmpty())
          texts.push_back(button->text().toStdString());
      }
      file_dialog_details.push_back({{"title", d->windowTitle().toStdString()},
                                     {"directory", d->directory().absolutePath().toStdString()},
                                     {"texts", texts}});
    }
    Json menus = Json::array();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* menu = qobject_cast<QMenu*>(top);
      if (!menu || !menu->isVisible()) continue;
      Json items = Json::array();
      for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) items.push_back(action->text().toStdString());
      }
      menus.push_back(items);
    }
    // Web views still alive, whatever the window list says: a destroyed window must really go.
    int web_views = 0;
    // Counts top-level widgets, not views: a window with two views inside adds one. The first test
    // catches a view that is itself top-level, as foreign-page makes. Visibility is not asked, so
    // a hidden window still counts.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (qobject_cast<QWebEngineView*>(top) || top->findChild<QWebEngineView*>()) ++web_views;
    }
    // dump() without an indent writes no line breaks, so the whole answer is one line after its
    // prefix. std::endl flushes it, since a reader on a pipe would otherwise wait for the stream's
    // buffer to fill.
    std::cout << "STATE "
              << Json{{"windows", windows},
                      {"webViews", web_views},
                      {"dialogs", dialogs},
                      {"fileDialogs", file_dialogs},
                      {"fileDialogDetails", file_dialog_details},
                      {"menus", menus},
                      {"trayAvailable", app.tray_available()}}
                     .dump()
              << std::endl;
  } else if (verb == "dismiss-menus") {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(top); menu && menu->isVisible()) menu->close();
    }
  } else if (verb == "file-dialog") {
    // "file-dialog <path>" chooses the path in the open file dialog; "file-dialog" alone cancels.
    std::string path;
    // Takes the rest of the line, so a path may contain spaces: "file-dialog /tmp/a b.txt" gives
    // "/tmp/a b.txt". With nothing after the verb the read fails and the path stays empty, which
    // means cancel.
    std::getline(in >> std::ws, path);
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QFileDialog*>(top);
      if (!d || !d->isVisible()) continue;
      if (path.empty()) {
        d->reject();
      } else {
        // The folder first, then the name typed as a person would: the dialog does not take a
        // selection of a file that does not exist yet while its name field has the focus.
        const QFileInfo chosen(QString::fromStdString(path));
        // For /tmp/out.txt this opens /tmp, and out.txt is entered next. A relative path is
        // resolved against the program's working directory. The name field is looked up by its
        // object name in Qt's own dialog; selectFile serves where no such field is found.
        d->setDirectory(chosen.absolutePath());
        if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
          name->setText(chosen.fileName());
        else
          d->selectFile(chosen.fileName());
        static_cast<QDialog*>(d)->accept();  // public on QDialog, dispatched to the file dialog's
      }
    }
  } else if (verb == "foreign-page") {
    // A page of another origin, which the main window would never navigate to, in a bare view of
    // the program's profile that answers device requests as the windows do.
    std::string url;
    in >> url;
    // Nobody else keeps this view, so it deletes itself on close and takes the page, its child,
    // along.
    auto* view = new QWebEngineView();
    view->setAttribute(Qt::WA_DeleteOnClose);
    auto* page = new QWebEnginePage(app.profile(), view);
    // Set up before the load starts, so that the page's first device request already finds its
    // answer.
    qt::answer_device_requests(*page);
    view->setPage(page);
    view->resize(400, 300);
    view->show();
    view->load(QUrl(QString::fromStdString(url)));
  } else if (verb == "dismiss-dialogs") {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      // done() closes the box with Ok as its result, whichever buttons it shows.
      if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
        box->done(QMessageBox::Ok);
    }
  }
}

}  // namespace

void install_test_hooks_if_enabled(qt::QtApp& app) {
  if (!test_hooks_enabled()) return;
  // The main window as parent ends the notifier, and with it the reading, when that window is
  // destroyed.
  auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read,
                                       dynamic_cast<QWidget*>(app.get_window("main")));
  // Static because the slot runs long after this function has returned. It holds the unfinished
  // line between reads: after "sta" and then "te\nclo", "state" is handled and "clo" waits for its
  // newline.
  static std::string buffer;
  QObject::connect(notifier, &QSocketNotifier::activated, [&app, notifier] {
    char chunk[512];
    // One read for each activation takes what is there, up to 512 bytes, without blocking the
    // event loop. Input left over activates the notifier again.
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // At end of input the descriptor stays readable, so an enabled notifier would fire without
    // pause. A last line without a newline is not handled.
    if (n <= 0) {
      notifier->setEnabled(false);
      return;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    for (auto pos = buffer.find('\n'); pos != std::string::npos; pos = buffer.find('\n')) {
      std::string line = buffer.substr(0, pos);
      // The line leaves the buffer before it is handled and the search then starts afresh, so a
      // command that runs a nested event loop can read more input without repeating a line or
      // using an old position.
      buffer.erase(0, pos + 1);
      handle_line(app, line);
    }
  });
  // Printed and flushed after the slot is connected, so a driving process can wait for it before
  // sending commands.
  std::cout << "TEST-HOOKS READY" << std::endl;
}

}  // namespace kavro::shell
