// The save-location window: the choosers answer through an injected FolderChooser; the recording
// folder cannot change while a tile plays, the snapshot folder always can.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <deque>
#include <optional>

#include "app/save_location_window.h"
#include "ui/settings_file.h"
#include "ui/storage_folders.h"

namespace {

using ostrel::app::SaveLocationWindow;
using ostrel::ui::SettingsFile;
using ostrel::ui::StorageFolders;

// Creates the QApplication only when none exists yet, so every test in the process shares one;
// argc and argv are static because QApplication keeps using them after construction. The
// application name is set on each call, so anything derived from it stays the same whichever test
// created the instance.
QApplication *SaveLocationApp() {
  if (QApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "ostrel_gui_tests";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
  return qobject_cast<QApplication *>(QApplication::instance());
}

class ScriptedChooser : public ostrel::app::FolderChooser {
 public:
  // An empty answer is Cancel.
  std::deque<QString> answers;
  int asked = 0;
  // Each call counts as asked, even when the queue is empty, so a test can tell whether the window
  // consulted the chooser at all. An empty queue and a queued empty string both answer as Cancel.
  std::optional<QString> chooseFolder(QWidget *, const QString &) override {
    ++asked;
    if (answers.empty()) return std::nullopt;
    const QString a = answers.front();
    answers.pop_front();
    if (a.isEmpty()) return std::nullopt;
    return a;
  }
};

class ShellSaveLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    SaveLocationApp();
    ASSERT_TRUE(tmp_.isValid());
    // The settings file sits in a fresh temporary folder, so no test sees another's bookmarks. The
    // tests dereference the stored bookmarks directly as their `before` values, so they rely on
    // SetUp leaving both keys in the file.
    path_ = tmp_.path() + QStringLiteral("/support/ostrel_Info.plist");
    folders_ = std::make_unique<StorageFolders>(SettingsFile(path_));
    folders_->initOpenPanels();
  }
  QTemporaryDir tmp_;
  QString path_;
  std::unique_ptr<StorageFolders> folders_;
  ScriptedChooser chooser_;
  // The window reads this through the lambda on each click, so flipping it mid-test changes the
  // window's answer without rebuilding the window.
  bool playing_ = false;
};

TEST_F(ShellSaveLocation, RecordingFolderIsLockedWhileATilePlays) {
  SaveLocationWindow window(folders_.get(), &chooser_, [this] { return playing_; });
  window.openPreferenceView();
  EXPECT_EQ(window.recordingPathLabel()->text(), folders_->recordingBase());
  EXPECT_EQ(window.recordingPathLabel()->textFormat(), Qt::PlainText);
  const QByteArray before = *SettingsFile(path_).dataValue("recordingbookmark");

  playing_ = true;
  // The name holds markup and a percent sign, and the folder is made on disk; the label's plain
  // text format checked above must show it as typed.
  const QString chosen = tmp_.path() + QStringLiteral("/My <b>Videos</b> 50%");
  QDir().mkpath(chosen);
  chooser_.answers = {chosen};
  window.recordingLocationBtn()->click();
  EXPECT_EQ(chooser_.asked, 0) << "no chooser while a tile plays";
  QMessageBox *alert = window.findChild<QMessageBox *>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("Please disconnect all cameras first."));
  EXPECT_EQ(*SettingsFile(path_).dataValue("recordingbookmark"), before);
  // The alert is dismissed before the next click, so the second click is judged on its own.
  alert->buttons().front()->click();

  playing_ = false;
  window.recordingLocationBtn()->click();
  EXPECT_EQ(chooser_.asked, 1);
  // The stored value is the chosen path with a trailing slash, in UTF-8: `tmp/My <b>Videos</b>
  // 50%` is stored as `tmp/My <b>Videos</b> 50%/`.
  EXPECT_EQ(*SettingsFile(path_).dataValue("recordingbookmark"), (chosen + QLatin1Char('/')).toUtf8());
  EXPECT_EQ(window.recordingPathLabel()->text(), chosen + QLatin1Char('/'));
}

TEST_F(ShellSaveLocation, SnapshotFolderChangesAnyTimeAndCancelKeepsIt) {
  // The playing callback always answers true, yet the snapshot button must still open the chooser.
  SaveLocationWindow window(folders_.get(), &chooser_, [] { return true; });
  window.openPreferenceView();
  const QByteArray before = *SettingsFile(path_).dataValue("snapshotbookmark");
  chooser_.answers = {QString()};
  window.snapshotLocationBtn()->click();
  EXPECT_EQ(*SettingsFile(path_).dataValue("snapshotbookmark"), before);
  const QString chosen = tmp_.path() + QStringLiteral("/pics");
  QDir().mkpath(chosen);
  chooser_.answers = {chosen};
  window.snapshotLocationBtn()->click();
  // Both clicks count, the cancelled one included, so two asks mean neither click was refused.
  EXPECT_EQ(chooser_.asked, 2);
  EXPECT_EQ(*SettingsFile(path_).dataValue("snapshotbookmark"), (chosen + QLatin1Char('/')).toUtf8());
}

}  // namespace
