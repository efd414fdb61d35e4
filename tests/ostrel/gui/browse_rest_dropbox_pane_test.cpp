// The Dropbox pane's widgets over the browser and client, against tests/peers/fake_dropbox.py on
// 127.0.0.1: the "not configured" text without an application key, linking with a pasted code when
// no return port at all can be bound, the recordings tree level by level with a double-click that asks for
// the recording, a camera or day opened by its name or its arrow, unlinking only after the
// window-modal confirmation, and what the pane says when Dropbox refuses the token or fails a
// listing or the account information for another reason, and how the user tries again.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <unistd.h>
#include <vector>

#include "ui/strings.h"
#include "browse/dropbox_browser.h"
#include "browse/dropbox_client.h"
#include "browse/dropbox_pane.h"
#include "browse/dropbox_stream.h"
#include "browse/playback_delete.h"
#include "ostrel/gui/fake_dropbox_control.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/scoped_port_range.h"

using namespace ostrel::browse;

namespace {

using gui_test::App;
using gui_test::WaitFor;

TEST(BrowseRestDropboxPane, WithoutAnAppKeySaysNotConfigured) {
  App();
  QTemporaryDir dir;
  DropboxConfig config;
  config.apiBase = QUrl("http://127.0.0.1:9");
  config.authBase = config.apiBase;
  config.tokenFile = dir.path() + "/token";
  bool opened = false;
  config.openUrl = [&](const QUrl &) { opened = true; };
  DropboxClient client(config);
  DropboxStream stream(&client.network(), [](const uint8_t *, size_t) {});
  DropboxBrowser browser(&client, &stream, dir.path() + "/DropboxAccounts.plist");
  DropboxPane pane(&client, &browser);
  pane.show();
  pane.loadDropBoxAccounts();
  EXPECT_TRUE(pane.notConfiguredLabel()->isVisible());
  EXPECT_EQ(pane.notConfiguredLabel()->text(), ostrel::ui::localized("Dropbox is not configured"));
  EXPECT_FALSE(pane.accountsList()->isVisible());
  pane.linkButton()->click();
  EXPECT_FALSE(opened) << "no sign-in without a key";
  EXPECT_FALSE(pane.codeRow()->isVisible());
}

class BrowseRestDropboxPaneFake : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    server_.setProgram("python3");
    const std::string here = __FILE__;
    const std::string tests = here.substr(0, here.rfind("/ostrel/gui/"));
    server_.setArguments({QString::fromStdString(tests + "/peers/fake_dropbox.py")});
    server_.start();
    ASSERT_TRUE(server_.waitForStarted(5000));
    ASSERT_TRUE(WaitFor([&] { return server_.canReadLine(); }));
    port_ = server_.readLine().trimmed().toUShort();
    ASSERT_NE(port_, 0);
    // The return port and every port the client would move on to are taken (the kernel's own
    // choice too while the link button is clicked, Link()): the code has to be pasted.
    for (int i = 0; i < 5; ++i) {
      taken_.push_back(port_range_test::HoldLoopbackPort(static_cast<uint16_t>(kReturnPort + 16 * i), SOCK_STREAM));
      ASSERT_GE(taken_.back(), 0);
    }
    taken_.push_back(port_range_test::HoldLoopbackPort(kLastFreePort, SOCK_STREAM));
    ASSERT_GE(taken_.back(), 0);
    DropboxConfig config;
    config.appKey = "testkey";
    config.apiBase = QUrl(QString("http://127.0.0.1:%1").arg(port_));
    config.authBase = config.apiBase;
    config.redirectPort = kReturnPort;
    config.tokenFile = dir_.path() + "/data/dropbox_token";
    config.openUrl = [this](const QUrl &u) { OpenSignInPage(u); };
    client_ = std::make_unique<DropboxClient>(config);
    stream_ = std::make_unique<DropboxStream>(&client_->network(), [](const uint8_t *, size_t) {});
    browser_ = std::make_unique<DropboxBrowser>(client_.get(), stream_.get(), dir_.path() + "/DropboxAccounts.plist");
    pane_ = std::make_unique<DropboxPane>(client_.get(), browser_.get());
    pane_->resize(300, 500);
    pane_->show();
    pane_->loadDropBoxAccounts();
  }
  void TearDown() override {
    for (int fd : taken_) close(fd);
    pane_.reset();
    browser_.reset();
    stream_.reset();
    client_.reset();
    server_.kill();
    server_.waitForFinished(5000);
  }
  // The system browser opens the page once the link button's click is over.
  void OpenSignInPage(const QUrl &url) { opened_ = url; }
  // Plays the user in the system browser: the page without a return address shows the code.
  void ReadTheCode() {
    QNetworkReply *r = net_.get(QNetworkRequest(opened_));
    QObject::connect(r, &QNetworkReply::finished, [this, r] {
      r->deleteLater();
      shownCode_ = QJsonDocument::fromJson(r->readAll()).object().value("code").toString();
    });
  }
  // The link button, clicked while no return port at all can be bound: the code row shows and the
  // user reads the code off the page.
  void ClickLink() {
    {
      port_range_test::ScopedPortRange none(kLastFreePort);
      ASSERT_TRUE(none.ok());
      pane_->linkButton()->click();
    }
    ASSERT_TRUE(pane_->codeRow()->isVisible());
    ASSERT_FALSE(opened_.isEmpty());
    ReadTheCode();
  }
  void Link() {
    ClickLink();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(WaitFor([&] { return !shownCode_.isEmpty(); }));
    pane_->codeField()->setText("  " + shownCode_ + " ");
    pane_->codeSubmit()->click();
    EXPECT_FALSE(pane_->codeRow()->isVisible());
    ASSERT_TRUE(WaitFor([&] { return pane_->accountsList()->topLevelItem(0)->childCount() == 1; }));
  }

  QJsonObject ServerState() { return fake_dropbox::State(port_); }
  // The next call to the API is answered 401 invalid_access_token, as for a token the user revoked
  // on the service's own pages.
  void RefuseNextCall() { ASSERT_TRUE(fake_dropbox::Command(port_, "/test/refuse")); }
  // The next API call (or, given `path`, the next call there) is answered with `status`, as by a
  // service at fault.
  void FailNextCall(int status, const char *path = nullptr) {
    std::string command = "/test/fail?status=" + std::to_string(status);
    if (path) command += std::string("&path=") + path;
    ASSERT_TRUE(fake_dropbox::Command(port_, command.c_str()));
  }
  // How many times the service was asked to list `folder`.
  int Listed(const QString &folder) {
    int n = 0;
    for (const QJsonValue &v : ServerState()["listed"].toArray()) n += v.toString() == folder;
    return n;
  }

  QTemporaryDir dir_;
  QProcess server_;
  quint16 port_ = 0;
  // Clear of the ports the kernel hands out, so none is in use by chance.
  static constexpr uint16_t kReturnPort = 23782;
  static constexpr uint16_t kLastFreePort = 61004;
  std::vector<int> taken_;
  QNetworkAccessManager net_;
  QUrl opened_;
  QString shownCode_;
  std::unique_ptr<DropboxClient> client_;
  std::unique_ptr<DropboxStream> stream_;
  std::unique_ptr<DropboxBrowser> browser_;
  std::unique_ptr<DropboxPane> pane_;
};

TEST_F(BrowseRestDropboxPaneFake, PastedCodeLinksOneAccount) {
  EXPECT_FALSE(pane_->notConfiguredLabel()->isVisible());
  QTreeWidgetItem *root = pane_->accountsList()->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(0), ostrel::ui::localized("accounts"));
  EXPECT_EQ(root->childCount(), 0);
  EXPECT_EQ(pane_->unlinkButton(), nullptr);
  Link();
  EXPECT_FALSE(opened_.query().contains("redirect_uri"));
  EXPECT_EQ(pane_->accountsList()->topLevelItem(0)->child(0)->text(0), "Test User");
  ASSERT_NE(pane_->unlinkButton(), nullptr);
  // With an account linked the link button does nothing.
  opened_.clear();
  pane_->linkButton()->click();
  EXPECT_TRUE(opened_.isEmpty());
  EXPECT_FALSE(pane_->codeRow()->isVisible());
}

TEST_F(BrowseRestDropboxPaneFake, WrongPastedCodeSaysSoAndLinksNothing) {
  ClickLink();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitFor([&] { return !shownCode_.isEmpty(); }));
  pane_->codeField()->setText("CODE-999");
  pane_->codeSubmit()->click();
  ASSERT_TRUE(WaitFor([&] { return pane_->messageLabel()->isVisible(); }));
  EXPECT_FALSE(client_->isLinked());
  EXPECT_EQ(pane_->accountsList()->topLevelItem(0)->childCount(), 0);
}

// What the service does to the first listing of a row.
enum class Fault {
  kNone,
  kHttp500,
  kHttp503,
  kRefreshHttp503,  // the access token has expired, and the token request that follows answers 503
  kDown,            // the service's port is closed
};

// How a row of the recordings tree is opened.
struct OpenCase {
  const char *name;
  int level;          // 0 the "camera list" row, listed as the tree shows; 1 the camera, 2 its day
  const char *steps;  // in turn: 'n' a click on the row's name, 'a' a click on its arrow
  Fault fault = Fault::kNone;
  const char *words = nullptr;  // under the lists once the listing failed
  char again = 0;               // then the click that lists the row again
  bool noFolder = false;        // the camera has no folder: its listing is answered 409 path/not_found
};

TEST_F(BrowseRestDropboxPaneFake, RecordingsTreeAndPlay) {
  Link();
  QVariantMap asked;
  QObject::connect(browser_.get(), &DropboxBrowser::handleDropboxPlayback, [&](const QVariantMap &m) { asked = m; });
  QTreeWidgetItem *account = pane_->accountsList()->topLevelItem(0)->child(0);
  pane_->accountsList()->setCurrentItem(account);
  emit pane_->accountsList()->itemClicked(account, 0);
  ASSERT_TRUE(pane_->showingRecordings());
  QTreeWidget *tree = pane_->cameraList();
  QTreeWidgetItem *root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), ostrel::ui::localized("camera list"));
  ASSERT_TRUE(WaitFor([&] { return root->childCount() == 2; })) << "only well-formed camera folders";
  EXPECT_EQ(root->child(0)->text(0), "123456789");
  tree->setCurrentItem(root->child(0));
  ASSERT_TRUE(WaitFor([&] { return root->child(0)->childCount() == 1; }));
  QTreeWidgetItem *day = root->child(0)->child(0);
  EXPECT_EQ(day->text(0), "2026/12/12");
  tree->setCurrentItem(day);
  ASSERT_TRUE(WaitFor([&] { return day->childCount() == 2; })) << "only six-digit .crf names";
  EXPECT_EQ(day->child(0)->text(0), "13:05:09");
  pane_->doubleClickedOnItem(day);
  EXPECT_TRUE(asked.isEmpty()) << "a day row plays nothing";
  pane_->doubleClickedOnItem(day->child(1));
  ASSERT_TRUE(WaitFor([&] { return !asked.isEmpty(); }));
  EXPECT_EQ(asked.value("camID").toString(), "123456789");
  EXPECT_EQ(asked.value("time").toString(), "13:10:00");
  stream_->stop();
  // Rows of both lists are white Geneva 16.
  int rows = 0;
  for (QTreeWidget *list : {pane_->accountsList(), tree})
    for (QTreeWidgetItemIterator it(list); *it; ++it, ++rows) {
      EXPECT_EQ((*it)->foreground(0).color(), QColor(Qt::white)) << (*it)->text(0).toStdString();
      EXPECT_EQ((*it)->font(0).family(), "Geneva");
      EXPECT_EQ((*it)->font(0).pixelSize(), 16);
    }
  EXPECT_EQ(rows, 2 + 1 + 2 + 1 + 2) << "accounts, account; camera list, two cameras, a day, two recordings";

  pane_->backButton()->click();
  EXPECT_FALSE(pane_->showingRecordings());

  // A camera or a day opened by the arrow before it lists its rows as a click on its name does, and
  // once only when the user does both. A listing that fails for another reason than the token says
  // so under the lists and keeps the link; the row lists again at the next click on its arrow or
  // its name, once, and the words go when it lists. A folder that is not there is an empty row,
  // and the words go too when the listing asked again finds no folder.
  const OpenCase cases[] = {
      {"camera by name", 1, "n"},
      {"camera by arrow", 1, "a"},
      {"day by name", 2, "n"},
      {"day by arrow", 2, "a"},
      {"day by arrow, then name", 2, "an"},
      {"day by name, then arrow", 2, "na"},
      {"camera list, HTTP 500, again by its name", 0, "", Fault::kHttp500,
       "Dropbox could not list the recordings (HTTP\u00a0500). Try again.", 'n'},
      {"camera by name, HTTP 500, again by arrow", 1, "n", Fault::kHttp500,
       "Dropbox could not list the recordings (HTTP\u00a0500). Try again.", 'a'},
      {"day by arrow, HTTP 503, again by name", 2, "a", Fault::kHttp503,
       "Dropbox could not list the recordings (HTTP\u00a0503). Try again.", 'n'},
      {"camera by arrow, service down, again by arrow", 1, "a", Fault::kDown,
       "Dropbox could not list the recordings (Connection refused). Try again.", 'a'},
      {"day by name, service down, again by name", 2, "n", Fault::kDown,
       "Dropbox could not list the recordings (Connection refused). Try again.", 'n'},
      {"camera by name, token refresh answered 503, again by arrow", 1, "n", Fault::kRefreshHttp503,
       "Dropbox could not list the recordings (HTTP\u00a0503). Try again.", 'a'},
      {"camera without a folder", 1, "n", Fault::kNone, nullptr, 0, true},
      {"camera without a folder, HTTP 500, again by name", 1, "n", Fault::kHttp500,
       "Dropbox could not list the recordings (HTTP\u00a0500). Try again.", 'n', true}};
  auto click = [tree](QTreeWidgetItem *item, char where) {
    const QRect row = tree->visualItemRect(item);
    // The arrow stands in the indentation left of the row's text.
    const QPoint at = where == 'a' ? QPoint(row.left() - tree->indentation() / 2, row.center().y()) : row.center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  auto fail = [this](Fault fault) {
    if (fault == Fault::kHttp500) FailNextCall(500);
    if (fault == Fault::kHttp503) FailNextCall(503);
    if (fault == Fault::kRefreshHttp503) {
      ASSERT_TRUE(fake_dropbox::Command(port_, "/test/expire"));
      FailNextCall(503, "/oauth2/token");
    }
    if (fault == Fault::kDown) {
      ASSERT_TRUE(fake_dropbox::Down(server_));
    }
  };
  // Answers to listings the client has had, to know when one that changes nothing has come.
  int answers = 0;
  QObject scope;  // ends the count with this test
  QObject::connect(&client_->network(), &QNetworkAccessManager::finished, &scope, [&](QNetworkReply *r) {
    answers += r->url().path() == "/2/files/list_folder";
  });
  const QString recordings = "/IPCamRecordFiles/Recording";
  const QString camera = recordings + "/N@123456789-123456789";
  const QString missing = recordings + "/N@987654321-987654321";  // the other camera has no folder
  for (const OpenCase &c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = c.level == 0                 ? recordings
                           : c.level == 2               ? camera + "/20261212"
                           : c.noFolder                 ? missing
                                                        : camera;
    // The fault meets the row's own listing; the camera list's comes as the tree shows.
    int before = 0;
    auto arm = [&] {
      before = Listed(folder);
      fail(c.fault);
    };
    if (c.level == 0) arm();
    ASSERT_FALSE(HasFatalFailure());
    pane_->showRecordings();
    QTreeWidgetItem *cameras = tree->topLevelItem(0);
    QTreeWidgetItem *row = cameras;
    if (c.level > 0) {
      ASSERT_TRUE(WaitFor([&] { return cameras->childCount() == 2; }));
      row = cameras->child(c.noFolder ? 1 : 0);
    }
    if (c.level == 2) {
      tree->setCurrentItem(row);
      ASSERT_TRUE(WaitFor([&] { return row->childCount() == 1; }));
      row = row->child(0);
    }
    if (c.level > 0) arm();
    ASSERT_FALSE(HasFatalFailure());
    int answered = answers;
    for (const char *step = c.steps; *step; ++step) click(row, *step);
    if (c.fault != Fault::kNone) {
      ASSERT_TRUE(WaitFor([&] { return pane_->messageLabel()->isVisible(); })) << "nothing said";
      EXPECT_EQ(pane_->messageLabel()->text(), QString(c.words));
      EXPECT_EQ(row->childCount(), 0);
      EXPECT_FALSE(row->isExpanded()) << "open over nothing";
      EXPECT_TRUE(pane_->showingRecordings());
      if (c.fault == Fault::kDown) {
        ASSERT_TRUE(fake_dropbox::Up(server_));
      }
      EXPECT_EQ(Listed(folder) - before, c.fault == Fault::kDown ? 0 : 1);
      before = Listed(folder);
      answered = answers;
      click(row, c.again);
    }
    if (c.noFolder) {
      ASSERT_TRUE(WaitFor([&] { return answers > answered; }));
      EXPECT_EQ(row->childCount(), 0);
      EXPECT_FALSE(pane_->messageLabel()->isVisible()) << pane_->messageLabel()->text().toStdString();
      EXPECT_EQ(Listed(folder) - before, 1);
      continue;
    }
    ASSERT_TRUE(WaitFor([&] { return row->childCount() > 0; })) << "the row lists nothing";
    EXPECT_TRUE(row->isExpanded());
    EXPECT_EQ(row->child(0)->text(0), c.level == 0 ? "123456789" : c.level == 1 ? "2026/12/12" : "13:05:09");
    EXPECT_FALSE(pane_->messageLabel()->isVisible()) << "the words stay after the listing came";
    // Both clicks come before either answer: a second listing would have reached the service
    // before the answer whose rows show.
    EXPECT_EQ(Listed(folder) - before, 1);
  }
  // No failure dropped the link.
  EXPECT_TRUE(client_->isLinked());
  EXPECT_TRUE(ServerState()["revoked"].toArray().isEmpty());
  EXPECT_EQ(pane_->accountsList()->topLevelItem(0)->childCount(), 1);
}

TEST_F(BrowseRestDropboxPaneFake, KeyPressSkipsTheNextCameraListing) {
  Link();
  pane_->showRecordings();
  QTreeWidget *tree = pane_->cameraList();
  QTreeWidgetItem *root = tree->topLevelItem(0);
  ASSERT_TRUE(WaitFor([&] { return root->childCount() == 2; }));
  tree->setCurrentItem(root);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(tree, &down);
  EXPECT_EQ(tree->currentItem(), root) << "a key press moves no selection";
  EXPECT_TRUE(pane_->isNotReloadItem());
  tree->setCurrentItem(root->child(0));
  EXPECT_TRUE(browser_->currentCamera().isEmpty()) << "the first camera selected after a key is not listed";
  EXPECT_FALSE(pane_->isNotReloadItem());
  tree->setCurrentItem(root->child(1));
  EXPECT_EQ(browser_->currentCamera(), "987654321");
}

// Where Dropbox refuses the token.
struct RefusalCase {
  const char *name;
  bool whenListing;  // false: when the account is asked for
  const char *key;
};

TEST_F(BrowseRestDropboxPaneFake, UnlinkOnlyAfterOkThenLinkAgain) {
  Link();
  int disconnects = 0;
  QObject::connect(browser_.get(), &DropboxBrowser::handleDisconnect, [&] { ++disconnects; });
  pane_->unlinkButton()->click();
  QMessageBox *box = pane_->unlinkConfirm();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(box->text().contains("Test User"));
  box->button(QMessageBox::Cancel)->click();
  ASSERT_TRUE(WaitFor([&] { return pane_->unlinkConfirm() == nullptr; }));
  EXPECT_EQ(disconnects, 0);
  EXPECT_TRUE(client_->isLinked());

  pane_->unlinkButton()->click();
  box = pane_->unlinkConfirm();
  ASSERT_NE(box, nullptr);
  box->button(QMessageBox::Ok)->click();
  EXPECT_EQ(disconnects, 1);
  ASSERT_TRUE(WaitFor([&] { return pane_->accountsList()->topLevelItem(0)->childCount() == 0; }));
  EXPECT_FALSE(client_->isLinked());

  // Linked again, Dropbox refuses the token (revoked by the user on its own pages) when the account
  // is asked for right after linking, or when a listing is: the pane says under its lists what
  // failed and to link the account again, shows the accounts list with the link button that now
  // starts a sign-in, and keeps the text until the account or a listing comes after the new sign-in.
  const RefusalCase cases[] = {{"account information", false, "dropbox account refused"},
                               {"listing", true, "dropbox listing refused"}};
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.whenListing) {
      pane_->showRecordings();
      QTreeWidgetItem *root = pane_->cameraList()->topLevelItem(0);
      ASSERT_TRUE(WaitFor([&] { return root->childCount() == 2; }));
      RefuseNextCall();
      pane_->cameraList()->setCurrentItem(root->child(0));
    } else {
      shownCode_.clear();
      ClickLink();
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_TRUE(WaitFor([&] { return !shownCode_.isEmpty(); }));
      RefuseNextCall();
      pane_->codeField()->setText(shownCode_);
      pane_->codeSubmit()->click();
    }
    ASSERT_TRUE(WaitFor([&] { return pane_->messageLabel()->isVisible(); })) << "nothing said";
    EXPECT_EQ(pane_->messageLabel()->text(), FillPlaceholder(ostrel::ui::localized(c.key), "401"));
    EXPECT_TRUE(pane_->messageLabel()->text().endsWith("Link the account again."));
    EXPECT_FALSE(pane_->showingRecordings());
    ASSERT_TRUE(WaitFor([&] { return !client_->isLinked(); }));
    EXPECT_EQ(pane_->accountsList()->topLevelItem(0)->childCount(), 0);

    shownCode_.clear();
    ClickLink();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(pane_->messageLabel()->isVisible()) << "gone before the new link loaded anything";
    ASSERT_TRUE(WaitFor([&] { return !shownCode_.isEmpty(); }));
    pane_->codeField()->setText(shownCode_);
    pane_->codeSubmit()->click();
    ASSERT_TRUE(WaitFor([&] { return pane_->accountsList()->topLevelItem(0)->childCount() == 1; }));
    EXPECT_FALSE(pane_->messageLabel()->isVisible());
  }
}

// The account information read right after linking fails for another reason than the token: the
// pane says so and to try again, the link stays, and the link button (the account shows no row
// yet) asks for the information again, which the words wait for.
TEST_F(BrowseRestDropboxPaneFake, FailedAccountInformationKeepsTheLinkAndIsAskedAgain) {
  ClickLink();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitFor([&] { return !shownCode_.isEmpty(); }));
  FailNextCall(500);
  pane_->codeField()->setText(shownCode_);
  pane_->codeSubmit()->click();
  ASSERT_TRUE(WaitFor([&] { return pane_->messageLabel()->isVisible(); })) << "nothing said";
  EXPECT_EQ(pane_->messageLabel()->text(),
            QString("Dropbox could not read the account information (HTTP\u00a0500). Try again."));
  EXPECT_TRUE(client_->isLinked());
  EXPECT_EQ(pane_->accountsList()->topLevelItem(0)->childCount(), 0);
  auto asked = [this] {
    int n = 0;
    for (const QJsonValue &v : ServerState()["calls"].toArray()) n += v.toString() == "/2/users/get_current_account";
    return n;
  };
  EXPECT_EQ(asked(), 1);

  opened_.clear();
  QTest::mouseClick(pane_->linkButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return pane_->accountsList()->topLevelItem(0)->childCount() == 1; }));
  EXPECT_EQ(pane_->accountsList()->topLevelItem(0)->child(0)->text(0), "Test User");
  EXPECT_FALSE(pane_->messageLabel()->isVisible()) << "the words stay after the account came";
  EXPECT_TRUE(opened_.isEmpty()) << "a new sign-in";
  EXPECT_EQ(asked(), 2);
  EXPECT_TRUE(ServerState()["revoked"].toArray().isEmpty());
}

}  // namespace
