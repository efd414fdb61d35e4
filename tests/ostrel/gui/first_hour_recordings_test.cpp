// The local recordings list as a new user meets it: rows named by the time of day, the arrow keys
// and Enter, and "Export to AVI…" from a recording's context menu with its progress bar, its end
// (ffprobe reads the file) and its Cancel (no file, not even a part, is left).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <iterator>

#include "ui/strings.h"
#include "browse/avi_export_flow.h"
#include "browse/local_tree.h"
#include "browse/playback_list.h"
#include "camera_stream.h"
#include "gui_test_support.h"
#include "media/channel_state.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"

using namespace ostrel::media;

namespace {

using gui_test::App;
using gui_test::WaitFor;
using namespace ostrel::browse;

std::string Shell(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// A recording as the tiles write it: `seconds` of H.264 and G.711 demultiplexed into a frame store.
bool MakeRecording(const QString &dir, const QString &store, int seconds) {
  const std::vector<uint8_t> bytes = gui_test::MakeCameraStream(dir, seconds);
  if (bytes.empty()) return false;
  FrameStore fs;
  if (!fs.openLive(store.toStdString())) return false;
  ChannelState state(2);
  state.database = &fs;
  state.gRecordingFlag = 1;
  for (size_t off = 0; off < bytes.size(); off += 1316)
    GoTSParser(state, bytes.data() + off, std::min<size_t>(1316, bytes.size() - off));
  finishStream(state);
  fs.close();
  return QFile::exists(store);
}

class FirstHourRecordings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    day_ = dir_.filePath("Recording/L@porch-123456789/20260314");
    ASSERT_TRUE(QDir().mkpath(day_));
    ASSERT_TRUE(MakeRecording(dir_.path(), day_ + "/122422.sdb", 40)) << "no recording made";
    model_ = new PlaybackListModel(nullptr, &view_);
    model_->setLocalRoot(LocalRecordingItem::rootAt(dir_.filePath("Recording")));
    view_.setModel(model_);
    view_.resize(228, 500);
    view_.show();
    view_.expandAll();
    root_ = model_->index(0, 0);
    camera_ = model_->index(0, 0, root_);
    day_row_ = model_->index(0, 0, camera_);
    file_ = model_->index(0, 0, day_row_);
  }
  // The application object comes before the list's widgets.
  struct AppFirst {
    AppFirst() { App(); }
  } app_first_;
  QTemporaryDir dir_, out_;
  QString day_;
  PlaybackOutlineView view_;
  PlaybackListModel *model_ = nullptr;
  QModelIndex root_, camera_, day_row_, file_;
};

TEST_F(FirstHourRecordings, RowsShowTheTimeAndKeysMoveAndPlay) {
  ASSERT_TRUE(file_.isValid());
  EXPECT_EQ(file_.data(Qt::DisplayRole).toString(), QStringLiteral("12:24:22"));
  EXPECT_EQ(file_.data(Qt::ToolTipRole).toString(), QStringLiteral("122422.sdb"));
  QSignalSpy played(&view_, &PlaybackOutlineView::handlePlayback);
  view_.setFocus();
  view_.setCurrentIndex(root_);
  for (int i = 0; i < 3; ++i) QTest::keyClick(&view_, Qt::Key_Down);
  EXPECT_EQ(view_.currentIndex(), file_) << "the arrows walk down to the recording";
  QTest::keyClick(&view_, Qt::Key_Return);
  ASSERT_EQ(played.count(), 1) << "Enter plays it";
  EXPECT_EQ(played[0][0].toString(), day_ + "/122422.sdb");
  QTest::keyClick(&view_, Qt::Key_Up);
  EXPECT_EQ(view_.currentIndex(), day_row_);
}

TEST_F(FirstHourRecordings, ExportToAviFromTheContextMenuAndCancel) {
  QStringList alerts;
  QString target = out_.filePath("porch.avi");
  AviExportFlow::Hooks hooks;
  hooks.chooseTarget = [&target](QWidget *, const QString &suggested) {
    EXPECT_TRUE(suggested.endsWith(QStringLiteral("porch-20260314-122422.avi"))) << suggested.toStdString();
    return target;
  };
  hooks.alert = [&alerts](const QString &m) { alerts << m; };
  auto *flow = new AviExportFlow(&view_, hooks);
  QSignalSpy ended(flow, &AviExportFlow::finished);

  // The user's right-click on the recording.
  const QPoint at = view_.visualRect(file_).center();
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, view_.viewport()->mapToGlobal(at));
  QApplication::sendEvent(view_.viewport(), &click);
  QMenu *menu = view_.findChild<QMenu *>(QStringLiteral("recordingMenu"));
  ASSERT_NE(menu, nullptr) << "no context menu on the recording";
  QAction *avi = menu->findChild<QAction *>(QStringLiteral("exportToAvi"));
  ASSERT_NE(avi, nullptr);
  EXPECT_EQ(avi->text(), ostrel::ui::localized("Export to AVI…"));
  avi->trigger();
  menu->close();
  ASSERT_TRUE(flow->running());
  ASSERT_NE(flow->progressDialog(), nullptr);
  EXPECT_TRUE(flow->progressDialog()->isVisible()) << "the progress bar shows while it runs";
  ASSERT_TRUE(WaitFor([&] { return ended.count() == 1; }, 120000));
  EXPECT_TRUE(ended[0][0].toBool()) << alerts.join(" | ").toStdString();
  const std::string probe = Shell("ffprobe -v error -show_entries stream=codec_type,codec_tag_string -of csv=p=0 '" +
                                  target.toStdString() + "'");
  EXPECT_NE(probe.find("video,MP42"), std::string::npos) << probe;
  EXPECT_NE(probe.find("audio"), std::string::npos) << probe;
  ASSERT_FALSE(alerts.isEmpty());
  EXPECT_TRUE(alerts.last().contains(target));

  // No export menu on a folder, and none on the camera's stream files that are no frame store.
  EXPECT_EQ(flow->menuFor(day_row_), nullptr);

  // Cancel once it has begun: no file and no part of one.
  target = out_.filePath("cancelled.avi");
  ASSERT_TRUE(flow->exportRecording(day_ + "/122422.sdb"));
  ASSERT_TRUE(WaitFor([&] { return flow->progressDialog() && flow->progressDialog()->value() > 0; }, 60000));
  QPushButton *cancel = flow->progressDialog()->findChild<QPushButton *>();
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return ended.count() == 2; }, 60000));
  EXPECT_FALSE(ended[1][0].toBool());
  EXPECT_TRUE(ended[1][1].toBool()) << "ended as cancelled";
  EXPECT_EQ(QDir(out_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"porch.avi"})
      << "a cancelled export leaves nothing";
}

}  // namespace
