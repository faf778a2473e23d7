/*
 * Works out where a file picker starts and which names it lists, and installs Qt's own
 * translations. The picture test and the filter builder both trim and lower-case each accepted
 * kind, but the first checks it against a fixed list while the second asks Qt's MIME database. No
 * dialog is opened here.
 */
#include "file_dialogs.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTranslator>

#include "kavro/log/log.hpp"

namespace kavro::qt {
namespace {

const QStringList& image_extensions() {
  static const QStringList list = {
      QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
      QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("svg"),  QStringLiteral("avif"),
      QStringLiteral("heic"), QStringLiteral("heif")};
  return list;
}

// Any "image/" type passes without a look at the list; " .PNG " is reduced to "png" and looked up.
// A blank entry is no picture, so it makes the whole list fail.
bool is_image_kind(QString kind) {
  kind = kind.trimmed().toLower();
  if (kind.startsWith(QLatin1String("image/"))) return true;
  if (kind.startsWith(QLatin1Char('.'))) kind.remove(0, 1);
  return image_extensions().contains(kind);
}

// A location that is unset or whose folder does not exist falls back to the home folder.
QString folder(QStandardPaths::StandardLocation location) {
  const QString path = QStandardPaths::writableLocation(location);
  return !path.isEmpty() && QDir(path).exists() ? path : QDir::homePath();
}

}  // namespace

void install_qt_translations(QCoreApplication& app, const QString& language) {
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto log = log::logger("kavro_framework::app");
  for (const char* catalogue : {"qtbase", "qtwebengine"}) {
    // Installing a translator does not hand over ownership; the application as parent keeps it
    // alive as long as it is in use.
    auto* translator = new QTranslator(&app);
    const QString name = QString::fromLatin1(catalogue) + QLatin1Char('_') + language;
    if (translator->load(name, dir)) {
      QCoreApplication::installTranslator(translator);
    } else {
      delete translator;
      log->warn("Qt's translation {} is missing in {}: Qt's own dialogs speak English",
                name.toStdString(), dir.toStdString());
    }
  }
}

bool accepts_only_images(const QStringList& kinds) {
  if (kinds.isEmpty()) return false;
  for (const QString& kind : kinds) {
    if (!is_image_kind(kind)) return false;
  }
  return true;
}

QString picker_start_path(const QString& default_path, bool images_only) {
  const QString start =
      folder(images_only ? QStandardPaths::PicturesLocation : QStandardPaths::HomeLocation);
  if (default_path.isEmpty()) return start;
  if (QDir::isAbsolutePath(default_path)) return default_path;
  return QDir(start).filePath(default_path);
}

QString picker_name_filters(const QStringList& kinds) {
  QStringList patterns;
  const QMimeDatabase mimes;
  for (QString kind : kinds) {
    kind = kind.trimmed().toLower();
    if (kind.isEmpty()) continue;
    if (kind.startsWith(QLatin1Char('.'))) {
      patterns << QStringLiteral("*") + kind;
    } else if (kind.endsWith(QLatin1String("/*"))) {
      const QString group = kind.left(kind.size() - 1);
      for (const QMimeType& type : mimes.allMimeTypes()) {
        if (type.name().startsWith(group)) patterns << type.globPatterns();
      }
    } else {
      patterns << mimes.mimeTypeForName(kind).globPatterns();
    }
  }
  // ".png" and "image/png" together would list "*.png" twice.
  patterns.removeDuplicates();
  if (patterns.isEmpty()) return {};
  return QStringLiteral("Подходящие файлы (") + patterns.join(QLatin1Char(' ')) +
         QStringLiteral(");;Все файлы (*)");
}

}  // namespace kavro::qt
