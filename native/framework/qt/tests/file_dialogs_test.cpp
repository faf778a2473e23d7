#include "file_dialogs.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

namespace kavro::qt {
namespace {

TEST(FilePickers, PicturesOnlyWhenEveryKindIsAPicture) {
  EXPECT_TRUE(accepts_only_images({"image/*"}));
  EXPECT_TRUE(accepts_only_images({"image/png", ".JPG", "webp"}));
  EXPECT_FALSE(accepts_only_images({}));
  EXPECT_FALSE(accepts_only_images({"image/*", "video/*"}));
  EXPECT_FALSE(accepts_only_images({".pdf"}));
}

// Started from a folder of its own, as the program is from wherever it was run: no picker opens
// there.
TEST(FilePickers, StartInTheUsersFoldersNeverTheWorkingFolder) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QByteArray saved_home = qgetenv("HOME");
  const QByteArray saved_config = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());

  EXPECT_EQ(picker_start_path("", false), home.path());
  EXPECT_EQ(picker_start_path("", true), home.path()) << "no Pictures folder: home";
  ASSERT_TRUE(QDir(home.path()).mkdir("Pictures"));
  EXPECT_EQ(picker_start_path("", true), home.path() + "/Pictures");
  EXPECT_EQ(picker_start_path("", false), home.path());
  EXPECT_EQ(picker_start_path("фото.png", true), home.path() + "/Pictures/фото.png");
  EXPECT_EQ(picker_start_path("report.pdf", false), home.path() + "/report.pdf");
  EXPECT_EQ(picker_start_path("/srv/files/a.txt", false), "/srv/files/a.txt");

  qputenv("HOME", saved_home);
  if (saved_config.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", saved_config);
}

TEST(FilePickers, NameFiltersOfAFileInput) {
  EXPECT_EQ(picker_name_filters({}), "");
  EXPECT_EQ(picker_name_filters({".pdf", ".TXT"}), "Подходящие файлы (*.pdf *.txt);;Все файлы (*)");
  const QString images = picker_name_filters({"image/png"});
  EXPECT_TRUE(images.contains("*.png")) << images.toStdString();
  EXPECT_TRUE(images.endsWith(";;Все файлы (*)"));
}

}  // namespace
}  // namespace kavro::qt
