// The list of a file dialog the program shows: its Type column and its icons go by each file's
// name, and a file whose name tells nothing of its type is not read to find one.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/api/ui.h"
#include "platform/qt/qtplatform.h"
#include "tests/support/test_hooks.h"

namespace {

struct Listed {
  QString type;
  QString icon;  // the name of the icon in the icon theme
};

// Opens the program's Open dialog on the folder and reads the Type column and the icon of each of
// the names once the dialog lists them all; then closes it.
std::map<QString, Listed> listedInOpenDialog(const QString& folder, const QStringList& names) {
  std::map<QString, Listed> listed;
  QElapsedTimer waited;
  waited.start();
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto* view = dialog ? dialog->findChild<QTreeView*>("treeView") : nullptr;
    auto* model = view ? qobject_cast<QFileSystemModel*>(view->model()) : nullptr;
    if (!model) return;
    std::map<QString, Listed> now;
    for (const QString& name : names) {
      const QModelIndex row = model->index(folder + '/' + name);
      if (row.isValid() && !model->type(row).isEmpty()) now[name] = {model->type(row), model->fileIcon(row).name()};
    }
    if (now.size() == static_cast<std::size_t>(names.size()) || waited.elapsed() > 60000) {
      listed = now;
      dialog->reject();
    }
  });
  look.start(20);
  platform::FileDialogSpec spec;
  spec.mode = platform::FileDialogSpec::Open;
  spec.filter = "All files|*|";
  spec.initialPath = folder.toStdString() + '/';
  platform::ui().fileDialog(spec);
  return listed;
}

// An icon theme of the test's own in the folder, with an icon for PNG files alone, in use for the
// life of the object.
class PngIconTheme {
 public:
  explicit PngIconTheme(const QString& folder)
      : paths_(QIcon::themeSearchPaths()), name_(QIcon::themeName()) {
    const std::string theme = folder.toStdString() + "/viqtest/";
    std::filesystem::create_directories(theme + "16x16/mimetypes");
    const std::string index = "[Icon Theme]\nName=viqtest\nDirectories=16x16/mimetypes\n\n"
                              "[16x16/mimetypes]\nSize=16\nType=Fixed\n";
    viqtest::writeBytes(theme + "index.theme", std::vector<unsigned char>(index.begin(), index.end()));
    QImage square(16, 16, QImage::Format_RGB32);
    square.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    square.save(&buffer, "PNG");
    viqtest::writeBytes(theme + "16x16/mimetypes/image-png.png", std::vector<unsigned char>(png.begin(), png.end()));
    QIcon::setThemeSearchPaths({folder});
    QIcon::setThemeName("viqtest");
  }
  ~PngIconTheme() {
    QIcon::setThemeSearchPaths(paths_);
    QIcon::setThemeName(name_);
  }
  PngIconTheme(const PngIconTheme&) = delete;
  PngIconTheme& operator=(const PngIconTheme&) = delete;

 private:
  QStringList paths_;
  QString name_;
};

TEST(FileDialogList, TellsTypesAndIconsByTheNamesOfTheFiles) {
  QTemporaryDir folder, state, icons;
  ASSERT_TRUE(folder.isValid() && state.isValid() && icons.isValid());
  // Qt's dialog reads and writes its state (QtProject.conf) in the test's own folder.
  platform::keepQtStateIn(state.path().toStdString());
  const PngIconTheme theme(icons.path());
  const std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A PNG's bytes under a name without an extension: Qt's own list reads them, and says PNG.
  viqtest::writeBytes(folder.filePath("notes").toStdString(), png);
  viqtest::writeBytes(folder.filePath("shown.png").toStdString(), {'t', 'e', 'x', 't'});
  std::filesystem::create_directory(folder.filePath("sub").toStdString());

  const std::map<QString, Listed> listed = listedInOpenDialog(folder.path(), {"notes", "shown.png", "sub"});
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
  }
  ASSERT_EQ(listed.size(), 3u) << "the dialog did not list the folder's names with their types";
  const QMimeDatabase types;
  EXPECT_EQ(listed.at("shown.png").type, types.mimeTypeForName("image/png").comment());
  EXPECT_EQ(listed.at("shown.png").icon, "image-png");
  EXPECT_EQ(listed.at("notes").type, types.mimeTypeForName("application/octet-stream").comment());
  EXPECT_NE(listed.at("notes").icon, "image-png");
  EXPECT_EQ(listed.at("sub").type, "Folder");
}

}  // namespace
