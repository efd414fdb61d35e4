// The camera list with its widgets, offscreen, against a fake wall, engine and settings panel:
// dialogs and their check order, deletes bound to their node, row-button clicks, status colours,
// the LAN selection's hand-over, drags that carry no password, and tile drops that keep the row.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>

#include "ui/strings.h"
#include "link/cam_info.h"
#include "link/path.h"
#include "link/share_data.h"
#include "tree/camera_list_controller.h"
#include "tree/camera_row_delegate.h"
#include "tree/tree_dialogs.h"
#include "view/player_view.h"
#include "ostrel/gui/gui_test_support.h"

namespace {

using namespace ostrel::tree;

// Tests compare against the localized text for a key rather than the key itself, so they still
// hold when the dialogs show translated strings.
QString L(const char *key) { return ostrel::ui::localized(key); }

using gui_test::App;

// Posted events run first. Deferred deletions from deleteLater are then delivered, and events run
// once more for anything those deletions queued. After this, closed dialogs are really gone, so
// QPointer guards and tree state can be checked.
void Settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Returns the first visible top-level widget of type T, or null. Hidden leftovers of the same type
// are skipped, so the dialog just opened is the one found.
template <class T>
T *Open() {
  for (QWidget *w : QApplication::topLevelWidgets()) {
    if (auto *t = qobject_cast<T *>(w); t != nullptr && t->isVisible()) return t;
  }
  return nullptr;
}

// Visible message boxes owned by the dialog are joined with '|'. With no alert the result is an
// empty string; with two alerts at once an exact match against one text fails.
QString AlertText(QWidget *dialog) {
  QStringList texts;
  for (QMessageBox *b : dialog->findChildren<QMessageBox *>()) {
    if (b->isVisible()) texts << b->text();
  }
  return texts.join(QLatin1Char('|'));
}

// Each call is recorded as a short line, in order, so a test can compare the whole sequence the
// controller produced against the wall.
struct FakeTreeWall : TreeWall {
  QStringList calls;
  void setSelection(int tile) override { calls << QStringLiteral("select %1").arg(tile); }
  void setCameraCheckState(bool c) override { calls << QStringLiteral("check %1").arg(int(c)); }
  // The password is part of the record so tests can see which password was sent to the wall; the
  // fourth argument is not recorded.
  void playChannel(const QString &n, const QString &id, const QString &pw, const QString &) override {
    calls << QStringLiteral("play %1 %2 %3").arg(n, id, pw);
  }
  void clearCammeraInfo(const QString &id) override { calls << QStringLiteral("forget %1").arg(id); }
  void allChannelSetting(int tag) override { calls << QStringLiteral("all %1").arg(tag); }
};

// Model-ID query batches are kept as raw bytes, one entry per call. This lets a test check the
// split into batches and the 12-byte record size without a socket.
struct FakeEngine : TreeEngine {
  QStringList calls;
  QList<QByteArray> records;
  void sendModelIdQueryForOne(const QString &id) override { calls << QStringLiteral("model ") + id; }
  void sendModelIdQueryRecords(const QByteArray &r) override { records << r; }
  void autoSearch() override { calls << QStringLiteral("search"); }
  void getAllSupportedTypes(const QString &id) override { calls << QStringLiteral("types ") + id; }
  void getVideoSettings(const QString &id) override { calls << QStringLiteral("video ") + id; }
  void getNightModeSettings(const QString &id) override { calls << QStringLiteral("night ") + id; }
};

// `shown` stays false unless a test sets it; `filled` collects the camera ID of each LAN node
// handed to the panel.
struct FakePanel : TreePanel {
  bool shown = false;
  QStringList filled;
  bool isShown() const override { return shown; }
  void fillAddFormFromLanResult(const SimpleNodeData &n) override { filled << n.camID; }
};

// Each test builds a fresh controller whose archive lives in its own temporary directory, so a
// saved list never carries over to the next test.
class TreeWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(dir_.isValid());
    CameraListController::Ports p;
    p.wall = &wall_;
    p.engine = &engine_;
    p.panel = &panel_;
    p.archivePath = dir_.path() + QStringLiteral("/cameraList.data");
    // URLs are captured here instead of being opened, so the web-configure test can see exactly
    // what would have been launched.
    p.openUrl = [this](const QUrl &u) { urls_ << u.toString(); };
    c_ = std::make_unique<CameraListController>(p);
    c_->initCameraList();
    c_->widget()->resize(260, 600);
    c_->widget()->show();
  }
  // Dialogs still open are closed and settled before the controller is destroyed, so their
  // deferred deletions run while it still exists.
  void TearDown() override {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog *>(w) != nullptr) w->close();
    }
    Settle();
    c_.reset();
  }
  // The new leaf is appended at the end of its parent, the camera list by default. Leaf order
  // therefore follows call order, which the supported-types chain test relies on.
  TreeNode *AddCamera(const QString &name, const QString &id, const QString &pw = QString(), TreeNode *in = nullptr) {
    SimpleNodeData d = SimpleNodeData::nodeDataWithName(name);
    d.container = false;
    d.camID = id;
    d.password = pw;
    TreeNode *parent = in != nullptr ? in : c_->tree()->cameraList();
    return c_->tree()->insert({parent, parent->childCount()}, d);
  }
  // A 640x480 picture of one colour, written as a tile would, dated `mtimeOffset` seconds from
  // now. It is a PNG under the ".jpg" name the reader must not trust: the content decides.
  static void WriteThumbnail(const QString &path, Qt::GlobalColor colour, qint64 mtimeOffset) {
    QImage img(640, 480, QImage::Format_RGB32);
    img.fill(colour);
    // The file is saved as PNG whatever its suffix says, so only a reader that goes by content can
    // decode it.
    ASSERT_TRUE(img.save(path, "PNG"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The modification time is set explicitly, so two writes within the same second still differ,
    // e.g. -10 and then 0 seconds.
    f.setFileTime(QDateTime::currentDateTime().addSecs(mtimeOffset), QFileDevice::FileModificationTime);
  }
  QTemporaryDir dir_;
  FakeTreeWall wall_;
  FakeEngine engine_;
  FakePanel panel_;
  QStringList urls_;
  std::unique_ptr<CameraListController> c_;
};

TEST_F(TreeWidgets, AddDialogChecksNameThenIdThenDuplicates) {
  AddCamera(QStringLiteral("Porch"), QStringLiteral("123045256"));
  c_->newCamera();
  CamNameIDWindow *d = Open<CamNameIDWindow>();
  ASSERT_NE(d, nullptr);
  QPointer<CamNameIDWindow> guard(d);
  // The name is empty and the ID has two digits, yet only the name error shows: the name is
  // checked before the ID.
  d->camIDTF()->setText(QStringLiteral("12"));
  d->okButton()->click();
  EXPECT_EQ(AlertText(d), L("camera Name cannot be empty"));
  for (QMessageBox *b : d->findChildren<QMessageBox *>()) b->close();

  d->camNameTF()->setText(QStringLiteral("Yard"));
  // With a name present, an eight-digit ID now fails the length check.
  d->camIDTF()->setText(QStringLiteral("12345678"));
  d->okButton()->click();
  EXPECT_EQ(AlertText(d), L("camID must be 9 digits"));
  for (QMessageBox *b : d->findChildren<QMessageBox *>()) b->close();

  // A tenth digit cannot be typed.
  d->camIDTF()->setText(QStringLiteral("1234567890"));
  // The field limits input to nine characters, so the tenth is dropped.
  EXPECT_LE(d->camIDTF()->text().size(), 9);
  // Nine digits the engine cannot put on the wire (group 456).
  d->camIDTF()->setText(QStringLiteral("123456789"));
  // Nine digits pass the length check but are still refused as not valid, and no leaf is added.
  d->okButton()->click();
  EXPECT_EQ(AlertText(d), L("camera ID not valid"));
  for (QMessageBox *b : d->findChildren<QMessageBox *>()) b->close();
  EXPECT_EQ(c_->tree()->cameraLeaves().size(), 1);

  // A duplicate keeps the dialog alive and visible. The alert ends with the existing camera's name
  // in parentheses.
  d->camIDTF()->setText(QStringLiteral("123045256"));
  d->okButton()->click();
  Settle();
  ASSERT_TRUE(guard);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(AlertText(d), L("this ID is already in the camera list.") + QStringLiteral("\n(Porch)"));
  for (QMessageBox *b : d->findChildren<QMessageBox *>()) b->close();
  EXPECT_EQ(c_->tree()->cameraLeaves().size(), 1);

  // Leading zeros are accepted. After OK the dialog is deleted (the guard goes null), the camera
  // is appended as the second leaf, and a model query goes out for that ID alone.
  d->camIDTF()->setText(QStringLiteral("001234056"));
  d->okButton()->click();
  Settle();
  EXPECT_FALSE(guard);
  ASSERT_EQ(c_->tree()->cameraLeaves().size(), 2);
  EXPECT_EQ(c_->tree()->cameraLeaves()[1]->data.camID, QStringLiteral("001234056"));
  EXPECT_TRUE(engine_.calls.contains(QStringLiteral("model 001234056")));
}

TEST_F(TreeWidgets, CancelReportsNothingChangedAndTheCloseBoxReportsNothing) {
  TreeNode *cam = AddCamera(QStringLiteral("Porch"), QStringLiteral("123456789"), QStringLiteral("pw"));
  c_->selectNode(cam);
  int activations = 0;
  // The count of activateMainWindow emissions tells the cancel button apart from the close box.
  QObject::connect(c_.get(), &CameraListController::activateMainWindow, [&] { ++activations; });
  c_->editCamera();
  CamNameIDWindow *d = Open<CamNameIDWindow>();
  ASSERT_NE(d, nullptr);
  // When a camera is edited, its stored password is prefilled but masked.
  EXPECT_EQ(d->passwordTF()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d->passwordTF()->text(), QStringLiteral("pw"));
  d->camNameTF()->setText(QStringLiteral("Changed"));
  // Cancel emits activateMainWindow once and discards the typed name.
  d->cancelButton()->click();
  Settle();
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(cam->data.name, QStringLiteral("Porch"));

  c_->editCamera();
  d = Open<CamNameIDWindow>();
  ASSERT_NE(d, nullptr);
  d->camNameTF()->setText(QStringLiteral("Changed"));
  // Closing the window directly emits nothing: the count stays at 1 and the name is unchanged.
  d->close();
  Settle();
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(cam->data.name, QStringLiteral("Porch"));
}

TEST_F(TreeWidgets, OneFieldDialogRefusalsAndPlayPassword) {
  // New folder: an empty name is refused; rename to an empty text passes.
  c_->newFolder();
  OneFieldInputController *d = Open<OneFieldInputController>();
  ASSERT_NE(d, nullptr);
  // OK on a new folder with an empty field is refused with an alert.
  d->okButton()->click();
  EXPECT_EQ(AlertText(d), L("folder name cannot be empty"));
  for (QMessageBox *b : d->findChildren<QMessageBox *>()) b->close();
  d->inputField()->setText(QStringLiteral("F"));
  d->okButton()->click();
  Settle();
  ASSERT_EQ(c_->tree()->cameraList()->childCount(), 1);
  TreeNode *f = c_->tree()->cameraList()->child(0);
  c_->selectNode(f);
  c_->renameFolder();
  d = Open<OneFieldInputController>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->inputField()->text(), QStringLiteral("F"));
  // Renaming to an empty text is accepted, and the folder's name becomes an empty, non-null
  // string.
  d->inputField()->clear();
  d->okButton()->click();
  Settle();
  EXPECT_EQ(f->data.name, QString(""));

  // Playing a camera without a password asks for one, refuses an empty one and never stores it.
  TreeNode *cam = AddCamera(QStringLiteral("Porch"), QStringLiteral("123456789"));
  c_->selectNode(cam);
  // The camera has no password, so playing it first opens a masked prompt.
  c_->playChannel();
  d = Open<OneFieldInputController>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->inputField()->echoMode(), QLineEdit::Password);
  d->okButton()->click();
  EXPECT_EQ(AlertText(d), L("password cannot be empty"));
  for (QMessageBox *b : d->findChildren<QMessageBox *>()) b->close();
  d->inputField()->setText(QStringLiteral("typed"));
  d->okButton()->click();
  Settle();
  // The wall gets the check state first and then the play call with the typed password. The node's
  // password stays null, so the typed one is not kept.
  EXPECT_EQ(wall_.calls, (QStringList{"check 1", "play Porch 123456789 typed"}));
  EXPECT_TRUE(cam->data.password.isNull());
}

TEST_F(TreeWidgets, DeleteConfirmationActsOnItsOwnCameraAndEndsDeleteMode) {
  TreeNode *a = AddCamera(QStringLiteral("A"), QStringLiteral("111111111"));
  TreeNode *b = AddCamera(QStringLiteral("B"), QStringLiteral("222222222"));
  // The global delete-mode flag is set before the first delete; the test checks when it is turned
  // off.
  ostrel::link::isDeleteCameraState = true;
  c_->selectNode(a);
  c_->deleteCamera();
  OneFieldInputController *d = Open<OneFieldInputController>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
  // The question carries the camera's name in parentheses after a carriage return, with a trailing
  // space.
  EXPECT_EQ(d->label()->text(), L("are you sure you want to delete camera") + QStringLiteral("\r(A) "));
  // The selection moves while the question is open: OK still deletes A.
  c_->selectNode(b);
  d->okButton()->click();
  Settle();
  ASSERT_EQ(c_->tree()->cameraLeaves().size(), 1);
  EXPECT_EQ(c_->tree()->cameraLeaves()[0], b);
  EXPECT_TRUE(wall_.calls.contains(QStringLiteral("forget 111111111")));
  // Delete mode stays on while cameras remain. It ends only once the last camera is deleted, as
  // the checks below show.
  EXPECT_TRUE(ostrel::link::isDeleteCameraState);

  c_->deleteCamera();
  d = Open<OneFieldInputController>();
  ASSERT_NE(d, nullptr);
  d->okButton()->click();
  Settle();
  EXPECT_EQ(c_->tree()->cameraList()->childCount(), 0);
  EXPECT_FALSE(ostrel::link::isDeleteCameraState);
}

TEST_F(TreeWidgets, FolderDeleteForgetsEveryCameraBelowAndItsThumbnail) {
  // G is inserted at row 0 of F before A is appended, so inside F the tree order is G and then A.
  TreeNode *f = c_->tree()->insert({c_->tree()->cameraList(), 0}, SimpleNodeData::nodeDataWithName("F"));
  TreeNode *g = c_->tree()->insert({f, 0}, SimpleNodeData::nodeDataWithName("G"));
  AddCamera(QStringLiteral("A"), QStringLiteral("111111111"), QString(), f);
  AddCamera(QStringLiteral("B"), QStringLiteral("222222222"), QString(), g);
  AddCamera(QStringLiteral("C"), QStringLiteral("333333333"));
  // The thumbnail belongs to B, two folders deep, to show that pictures of nested cameras are
  // deleted too.
  const QString thumb = ostrel::link::Path::CameraImagePathForCamID(QStringLiteral("222222222"), true);
  {
    QFile t(thumb);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("x");
  }
  c_->selectNode(f);
  c_->deleteFolder();
  OneFieldInputController *d = Open<OneFieldInputController>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->label()->text(),
            L("are you sure you want to delete folder") + QStringLiteral("\r(F)\r") +
                L("and all the cameras in it?") + QStringLiteral(" "));
  d->okButton()->click();
  Settle();
  // Cameras are forgotten in tree order, B under G before A, and C outside F is left alone.
  EXPECT_EQ(wall_.calls, (QStringList{"forget 222222222", "forget 111111111"}));
  EXPECT_FALSE(QFile::exists(thumb));
  EXPECT_EQ(c_->tree()->cameraLeaves().size(), 1);
}

TEST_F(TreeWidgets, RowButtonClickPostsThePaneTagAndStatusTurnsTheNameWhite) {
  TreeNode *cam = AddCamera(QStringLiteral("Porch"), QStringLiteral("123456789"));
  QTreeView *v = c_->widget();
  v->expandAll();
  Settle();
  const QModelIndex idx = c_->model()->indexOf(cam);
  ASSERT_TRUE(idx.isValid());
  // The button rectangle is computed with the delegate's own style and layout functions for a
  // camera row, so the click lands where the button is drawn.
  const RowStyle st = rowStyle(RowKind::Camera);
  const RowLayout l = rowLayout(st.buttonKind, st.buttonVisible, true, st.imageSize, v->visualRect(idx));
  QList<std::pair<int, qulonglong>> posted;
  QObject::connect(c_.get(), &CameraListController::handleShowSetting,
                   [&](int tag, qulonglong id) { posted.push_back({tag, id}); });
  const QPointF at = l.button.center();
  QMouseEvent press(QEvent::MouseButtonPress, at, v->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, v->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  // Press and release are sent straight to the viewport, so no event-loop turn is needed before
  // checking the signal.
  QApplication::sendEvent(v->viewport(), &press);
  QApplication::sendEvent(v->viewport(), &release);
  ASSERT_EQ(posted.size(), 1);
  // The row button posts pane tag 0 together with the node's own id.
  EXPECT_EQ(posted[0].first, 0);
  EXPECT_EQ(posted[0].second, cam->id());

  // An offline camera's name is drawn red; the status record below turns it white.
  EXPECT_EQ(idx.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
  auto info = std::make_shared<ostrel::link::CamInfo>();
  info->setCamID_str(QStringLiteral("123456789"));
  info->setIsOnline(true);
  info->setModelID(23);
  c_->handleUpdateCamInfo(info);
  EXPECT_EQ(idx.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
  EXPECT_EQ(cam->data.camModel, 23);
  // The update writes the list's name for the camera back into the status object.
  EXPECT_EQ(info->camName(), QStringLiteral("Porch"));

  // The camera's own report keeps the list's model current (the sheets decide by it); a report
  // without a model leaves it.
  info->setModelID(111);
  c_->handleUpdateCamInfo(info);
  EXPECT_EQ(cam->data.camModel, 111);
  // A model ID of 0 is treated as absent and leaves the stored model, 111, in place.
  info->setModelID(0);
  c_->handleUpdateCamInfo(info);
  EXPECT_EQ(cam->data.camModel, 111);
}

TEST_F(TreeWidgets, LanSelectionReachesThePanelAfterATenthOfASecond) {
  TreeNode *lan = c_->addLeafWithNameForAutoSearch(QStringLiteral("555555555"), QStringLiteral("192.168.1.20"));
  c_->setShowCameraList(false);
  c_->selectNode(lan);
  // The hand-over to the panel is delayed, so nothing is filled right after selecting. The loop
  // below polls for up to about 50 rounds of 20 ms plus 10 ms.
  EXPECT_TRUE(panel_.filled.isEmpty());
  for (int i = 0; i < 50 && panel_.filled.isEmpty(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  EXPECT_EQ(panel_.filled, QStringList{QStringLiteral("555555555")});
  // Its web page opens only for a plain dotted address: what the LAN says goes into no URL.
  c_->webConfigureClicked();
  EXPECT_EQ(urls_, QStringList{QStringLiteral("http://192.168.1.20")});
  // The list covers a path, a hostname, an empty value, a port, three parts, an out-of-range part
  // and a trailing space; none of these may add a URL.
  for (const char *bad : {"evil.example/x?y", "10.0.0.5/x", "", "example.com", "10.0.0.5:80", "1.2.3", "300.1.1.1",
                          "10.0.0.5 "}) {
    lan->data.camIP = QString::fromLatin1(bad);
    c_->webConfigureClicked();
    EXPECT_EQ(urls_.size(), 1) << bad;
  }
}

TEST_F(TreeWidgets, DragCarriesNoPasswordAndATileDropKeepsTheRow) {
  TreeNode *cam = AddCamera(QStringLiteral("Porch"), QStringLiteral("123456789"), QStringLiteral("s3cret"));
  std::unique_ptr<QMimeData> m(c_->model()->mimeData({c_->model()->indexOf(cam)}));
  ASSERT_TRUE(m);
  // No format of the drag data may contain the password bytes.
  for (const QString &f : m->formats()) EXPECT_FALSE(m->data(f).contains("s3cret")) << f.toStdString();
  EXPECT_FALSE(m->hasText());
  // Copy is the only supported drag action.
  EXPECT_EQ(c_->model()->supportedDragActions(), Qt::CopyAction);
  EXPECT_TRUE(m->hasFormat(QString::fromLatin1(ostrel::view::kCameraDropType))) << "a tile takes what the list drags";

  // The tile forwards the payload with its number.
  QVariantMap info{{QStringLiteral("payload"), m->data(QString::fromLatin1(kNodeMimeType))},
                   {QStringLiteral("channel"), 2}};
  c_->handleDraggingPlay(info);
  // The tile selects its channel, then the camera plays with the password stored on the node. The
  // row itself stays in the list.
  EXPECT_EQ(wall_.calls, (QStringList{"select 2", "check 1", "play Porch 123456789 s3cret"}));
  EXPECT_EQ(c_->tree()->cameraLeaves().size(), 1);

  // A payload of another instance is refused.
  QByteArray forged = m->data(QString::fromLatin1(kNodeMimeType));
  // Flipping the bits of a single byte is enough for the payload to be refused, so nothing reaches
  // the wall.
  forged[8] = char(forged[8] ^ 0x55);
  wall_.calls.clear();
  c_->handleDraggingPlay({{QStringLiteral("payload"), forged}, {QStringLiteral("channel"), 1}});
  EXPECT_TRUE(wall_.calls.isEmpty());

  // The same payload dropped onto a folder inside the tree moves the row there.
  TreeNode *f = c_->tree()->insert({c_->tree()->cameraList(), 0}, SimpleNodeData::nodeDataWithName("F"));
  // Dropped inside the tree onto a folder, the same payload moves the camera under F.
  EXPECT_TRUE(c_->model()->dropMimeData(m.get(), Qt::CopyAction, -1, 0, c_->model()->indexOf(f)));
  EXPECT_EQ(cam->parent(), f);
}

TEST_F(TreeWidgets, ModelIdQueryRecordsAndChainByCameraId) {
  // The 700 IDs are zero-padded to nine digits. The bad five-digit ID added next must add no
  // record.
  for (int i = 0; i < 700; ++i) AddCamera(QStringLiteral("c%1").arg(i), QStringLiteral("%1").arg(i, 9, 10, QChar('0')));
  AddCamera(QStringLiteral("bad"), QStringLiteral("12345"));
  c_->sendQueryingForCamIDsWithTLVData();
  // The 700 records are split into two batches of 600 and 100, 12 bytes each: two leading bytes,
  // nine digits and a NUL.
  ASSERT_EQ(engine_.records.size(), 2);
  EXPECT_EQ(engine_.records[0].size(), 600 * 12);
  EXPECT_EQ(engine_.records[1].size(), 100 * 12);
  EXPECT_EQ(engine_.records[0].left(12), QByteArray("\x02\x0a" "000000000", 11) + QByteArray(1, '\0'));

  c_->sendQueryingForGetAllSupportedTypes();
  EXPECT_EQ(engine_.calls.last(), QStringLiteral("types 000000000"));
  // An answer for a camera that is not awaited is stored on that camera, but the chain does not
  // move.
  c_->supportedTypesAnswered(QStringLiteral("000000005"), 9);  // not awaited: stored, chain stays
  EXPECT_EQ(engine_.calls.last(), QStringLiteral("types 000000000"));
  EXPECT_EQ(c_->tree()->cameraLeaves()[5]->data.supported_features, 9);
  // The awaited answer moves the chain on to the next leaf.
  c_->supportedTypesAnswered(QStringLiteral("000000000"), 3);
  EXPECT_EQ(engine_.calls.last(), QStringLiteral("types 000000001"));
  // A notification without an answer moves the chain on; the awaited camera keeps 0.
  c_->sendQueryingForGetAllSupportedTypes();
  EXPECT_EQ(engine_.calls.last(), QStringLiteral("types 000000002"));
  EXPECT_EQ(c_->tree()->cameraLeaves()[1]->data.supported_features, 0);
}

TEST_F(TreeWidgets, EditRenameMovesTheCameraFoldersAndAnIdChangeClearsTheModel) {
  // The name contains a slash and dots, so the old folder is named through safeComponent.
  TreeNode *cam = AddCamera(QStringLiteral("Old/.."), QStringLiteral("123456789"), QStringLiteral("pw"));
  cam->data.camModel = 23;
  cam->data.supported_features = 5;
  const QString snaps = ostrel::link::Path::snapshotBase() + QStringLiteral("Snapshots");
  const QString oldFolder = snaps + QStringLiteral("/L@") + ostrel::link::Path::safeComponent(QStringLiteral("Old/..")) +
                            QStringLiteral("-123456789");
  ASSERT_TRUE(QDir().mkpath(oldFolder + QStringLiteral("/20261212")));
  // A rename with the same ID moves the snapshot folder and its dated subfolder to the new name.
  // The model is kept and the password is updated.
  c_->editLeafWithName(QStringLiteral("New"), QStringLiteral("123456789"), QStringLiteral("pw2"), cam);
  EXPECT_TRUE(QDir(snaps + QStringLiteral("/L@New-123456789/20261212")).exists());
  EXPECT_FALSE(QDir(oldFolder).exists());
  EXPECT_EQ(cam->data.camModel, 23);
  EXPECT_EQ(cam->data.password, QStringLiteral("pw2"));

  // A changed ID leaves the snapshot folder where it is, clears the model and the feature bits,
  // and sends a model query for the new ID.
  c_->editLeafWithName(QStringLiteral("Newer"), QStringLiteral("987654321"), QStringLiteral("pw2"), cam);
  EXPECT_TRUE(QDir(snaps + QStringLiteral("/L@New-123456789")).exists());
  EXPECT_EQ(cam->data.camModel, 0);
  EXPECT_EQ(cam->data.supported_features, 0);
  EXPECT_TRUE(engine_.calls.contains(QStringLiteral("model 987654321")));
}

TEST(TreeLan, SearchFolderIsRebuiltFromTheModelSortedAndValidated) {
  App();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ostrel::link::ShareData::Options so;
  // With no listener, only the cameras added below reach the model.
  so.startListener = false;
  ostrel::link::ShareData sd(so);
  FakeTreeWall wall;
  FakeEngine engine;
  CameraListController::Ports p;
  p.wall = &wall;
  p.engine = &engine;
  p.shareData = &sd;
  p.archivePath = dir.path() + QStringLiteral("/cameraList.data");
  CameraListController c(p);
  c.initCameraList();
  const ostrel::link::CamInfo::FunctionBits bits{};
  sd.AddLocalCams(QStringLiteral("900000001"), 201, QStringLiteral("192.168.1.9"), bits, 0, 0);
  sd.AddLocalCams(QStringLiteral("100000009"), 0, QStringLiteral("192.168.1.10"), bits, 0, 0);
  sd.AddLocalCams(QStringLiteral("12345"), 0, QStringLiteral("192.168.1.11"), bits, 0, 0);
  sd.AddLocalCams(QStringLiteral("500000000"), 0, QStringLiteral("http://x/"), bits, 0, 0);
  c.handleRefreshAutoSearchList();
  TreeNode *as = c.tree()->autoSearchList();
  // Four records give three rows: the five-digit ID is dropped and the rest are sorted by name.
  ASSERT_EQ(as->childCount(), 3);
  EXPECT_EQ(as->child(0)->data.name, QStringLiteral("100000009"));
  EXPECT_EQ(as->child(1)->data.name, QStringLiteral("500000000"));
  // A record whose address is not a plain IP is kept, but with an empty address.
  EXPECT_TRUE(as->child(1)->data.camIP.isEmpty());
  EXPECT_EQ(as->child(2)->data.camIP, QStringLiteral("192.168.1.9"));
  EXPECT_FALSE(as->child(2)->data.removable);
  // LAN results never count as taken IDs and are never written.
  EXPECT_TRUE(c.shouldAllowAddingCamera(QStringLiteral("900000001")).isNull());
  ASSERT_TRUE(c.saveCameraList());
  CameraListFile::Loaded l = CameraListFile(p.archivePath).load(QStringLiteral("a"), QStringLiteral("b"));
  EXPECT_EQ(l.tree->autoSearchList()->childCount(), 0);
  // A new search empties the folder first.
  c.autoSearchClicked();
  EXPECT_EQ(as->childCount(), 0);
  EXPECT_EQ(engine.calls, QStringList{QStringLiteral("search")});
}

TEST_F(TreeWidgets, MenusByKindAndTheCameraMenuFollowsTheSelection) {
  TreeNode *cam = AddCamera(QStringLiteral("Porch"), QStringLiteral("123456789"));
  TreeNode *f = c_->tree()->insert({c_->tree()->cameraList(), 0}, SimpleNodeData::nodeDataWithName("F"));
  TreeNode *lan = c_->addLeafWithNameForAutoSearch(QStringLiteral("555555555"), QStringLiteral("192.168.1.20"));
  auto titles = [&](TreeNode *n) {
    std::unique_ptr<QMenu> m(c_->menuForNode(n));
    QStringList t;
    for (QAction *a : m->actions()) t << a->text();
    return t;
  };
  EXPECT_EQ(titles(cam), (QStringList{L("play on selected window"), L("ID / Password setting"), L("video setting"),
                                      L("night mode control"), L("camera settings"), L("delete camera"),
                                      L("SD card playback")}));
  EXPECT_EQ(titles(f), (QStringList{L("new camera"), L("new folder"), L("rename folder"), L("delete folder"),
                                    L("add window")}));
  EXPECT_EQ(titles(c_->tree()->cameraList()), (QStringList{L("new camera"), L("new folder"), L("add window")}));
  EXPECT_EQ(titles(c_->tree()->autoSearchList()), QStringList{L("auto search")});
  EXPECT_EQ(titles(lan), QStringList{L("web configure")});

  // Play is disabled while a folder is selected and enabled again for a camera.
  c_->selectNode(f);
  EXPECT_FALSE(c_->playAction()->isEnabled());
  c_->selectNode(cam);
  EXPECT_TRUE(c_->playAction()->isEnabled());
  EXPECT_TRUE(c_->editAction()->isEnabled());
}

TEST_F(TreeWidgets, ThumbnailIsReadByContentAndANewPictureShowsAtTheNextRepaint) {
  TreeNode *cam = AddCamera(QStringLiteral("Porch"), QStringLiteral("123456789"));
  const QModelIndex idx = c_->model()->indexOf(cam);
  // This is the picture shown before any thumbnail file exists, kept to compare against after
  // removal.
  const QImage placeholder = c_->rowDelegate()->rowPicture(idx).toImage();
  const QString path = ostrel::link::Path::CameraImagePathForCamID(QStringLiteral("123456789"), true);
  auto write = [&](Qt::GlobalColor colour, qint64 mtimeOffset) { WriteThumbnail(path, colour, mtimeOffset); };
  write(Qt::red, -10);
  QImage first = c_->rowDelegate()->rowPicture(idx).toImage();
  // The picture is scaled to 60x45; the pixel at (30, 20) lies inside it.
  ASSERT_EQ(first.size(), QSize(60, 45));
  EXPECT_EQ(QColor(first.pixel(30, 20)), QColor(Qt::red));
  // Newer content with a later modification time is read on the next call.
  write(Qt::blue, 0);
  QImage second = c_->rowDelegate()->rowPicture(idx).toImage();
  EXPECT_EQ(QColor(second.pixel(30, 20)), QColor(Qt::blue));
  QFile::remove(path);
  // Once the file is removed, the placeholder returns.
  EXPECT_EQ(c_->rowDelegate()->rowPicture(idx).toImage(), placeholder);
}

TEST_F(TreeWidgets, EachRepaintOfTheListShowsThePictureAsTheFolderHasItNow) {
  TreeNode *cam = AddCamera(QStringLiteral("Porch"), QStringLiteral("123456789"));
  const QModelIndex idx = c_->model()->indexOf(cam);
  const QString path = ostrel::link::Path::CameraImagePathForCamID(QStringLiteral("123456789"), true);
  auto write = [&](Qt::GlobalColor colour, qint64 mtimeOffset) { WriteThumbnail(path, colour, mtimeOffset); };
  // Pixels of the colour in one repaint of the list (the 60x45 picture is 2,700 of them).
  auto shown = [&](QColor colour) {
    // Grabbing the viewport forces a full repaint of the list.
    const QImage g = c_->widget()->viewport()->grab().toImage();
    int n = 0;
    for (int y = 0; y < g.height(); ++y) {
      for (int x = 0; x < g.width(); ++x) {
        const QColor p = g.pixelColor(x, y);
        // A pixel counts as the colour when the summed channel differences are under 24.
        n += std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                 std::abs(p.blue() - colour.blue()) < 24;
      }
    }
    return n;
  };
  write(Qt::magenta, -20);
  // More than 2,000 of the picture's 2,700 pixels must match.
  EXPECT_GT(shown(Qt::magenta), 2000);
  write(Qt::cyan, -10);
  EXPECT_GT(shown(Qt::cyan), 2000);
  EXPECT_EQ(shown(Qt::magenta), 0);
  {
    // Within one repaint a row already drawn comes from the cache, not from the disk again.
    CameraRowDelegate::PaintPass pass;
    EXPECT_EQ(QColor(c_->rowDelegate()->rowPicture(idx).toImage().pixel(30, 20)), QColor(Qt::cyan));
    write(Qt::yellow, 0);
    EXPECT_EQ(QColor(c_->rowDelegate()->rowPicture(idx).toImage().pixel(30, 20)), QColor(Qt::cyan));
  }
  // The next repaint shows it, and a removed picture is gone at the one after.
  EXPECT_GT(shown(Qt::yellow), 2000);
  // A picture the application's pixmap cache let go is read again.
  QPixmapCache::clear();
  EXPECT_GT(shown(Qt::yellow), 2000);
  ASSERT_TRUE(QFile::remove(path));
  // Once the file is removed, the next repaint shows no yellow at all.
  EXPECT_EQ(shown(Qt::yellow), 0);
}

}  // namespace
