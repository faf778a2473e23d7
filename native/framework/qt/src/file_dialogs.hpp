#pragma once
// Where the program's file pickers start, and the Qt translations that make them (and every other
// dialog of Qt's own) speak the language of the interface.

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace kavro::qt {

// The language of every text the program shows; Qt's own dialogs follow it.
inline constexpr const char* kInterfaceLanguage = "ru";

// Loads Qt's translations of `language` (those of Qt's widgets and of the web engine's menus) from
// the system's Qt translation folder; a missing catalogue leaves Qt's English in place.
void install_qt_translations(QCoreApplication& app, const QString& language);

// Whether every accepted kind is a picture: MIME types ("image/png", "image/*") or extensions
// (".png", "png"). An empty list accepts everything, so it is not.
bool accepts_only_images(const QStringList& kinds);

// Where a picker opens: an absolute path as it is; a file name or relative path inside the start
// folder; nothing at all, the start folder itself. The start folder is the user's Pictures folder
// for pictures and the home folder otherwise, never the working folder the program was started in.
QString picker_start_path(const QString& default_path, bool images_only);

// The name filters of a page's file input ("*.png *.jpg" from its accepted kinds) followed by one
// for every file; empty when it accepts everything.
QString picker_name_filters(const QStringList& kinds);

}  // namespace kavro::qt
