// The Dropbox client against tests/peers/fake_dropbox.py on 127.0.0.1: linking with PKCE through
// the local return port (the test plays the browser), a refused state, paged listings, a refresh
// after an expired token, the temporary link, the account, unlinking and linking again. No token
// reaches the log.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "../model_test_support.h"
#include "../scoped_port_range.h"
#include "browse/dropbox_browser.h"
#include "browse/dropbox_client.h"
#include "browse/dropbox_stream.h"
#include "ostrel/gui/fake_dropbox_control.h"
#include "ostrel/gui/gui_test_support.h"

using namespace ostrel::browse;

namespace {

using gui_test::App;
using gui_test::WaitFor;

// Plays the system browser: fetches the sign-in page, follows its redirect to our return port,
// optionally with another state.
class Browser : public QObject {
 public:
  // A separate access manager from the client's own, as a real browser would be.
  QNetworkAccessManager net;
  // When not empty, replaces the state the sign-in page put in its redirect, so the client's
  // refusal can be tested.
  QString forcedState;
  // The sign-in URL the client asked to open, kept so tests can read its query items.
  QUrl opened;
  // HTTP status of the return port's answer; it stays 0 until that answer has arrived.
  int redirectStatus = 0;
  void open(const QUrl &url) {
    opened = url;
    QNetworkRequest req(url);
    // With manual redirects the 3xx reply comes back to this code, so the Location header can be
    // read and edited before it is followed.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *r = net.get(req);
    connect(r, &QNetworkReply::finished, this, [this, r] {
      r->deleteLater();
      QUrl target(QString::fromLatin1(r->rawHeader("Location")));
      // Removing every state item before adding one leaves a single state, the forced value.
      if (!forcedState.isEmpty()) {
        QUrlQuery q(target.query());
        q.removeAllQueryItems("state");
        q.addQueryItem("state", forcedState);
        target.setQuery(q);
      }
      // This request is the browser arriving at the client's return port with the code and state.
      QNetworkReply *back = net.get(QNetworkRequest(target));
      connect(back, &QNetworkReply::finished, this, [this, back] {
        back->deleteLater();
        redirectStatus = back->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      });
    });
  }
};

// Lets the kernel pick a free loopback port; the listener closes when s goes out of scope, leaving
// only the port number for the client.
quint16 FreePort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

class BrowseDropbox : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    server_.setProgram("python3");
    const std::string here = __FILE__;
    // Cuts this file's path at "/ostrel/gui/" to find the tests directory.
    const std::string tests = here.substr(0, here.rfind("/ostrel/gui/"));
    server_.setArguments({QString::fromStdString(tests + "/peers/fake_dropbox.py")});
    server_.start();
    ASSERT_TRUE(server_.waitForStarted(5000));
    ASSERT_TRUE(WaitFor([&] { return server_.canReadLine(); }));
    // The fake service prints its port as its first line of output.
    port_ = server_.readLine().trimmed().toUShort();
    ASSERT_NE(port_, 0);
    config_.appKey = "testkey";
    config_.apiBase = QUrl(QString("http://127.0.0.1:%1").arg(port_));
    // Sign-in and API requests both go to the fake service.
    config_.authBase = config_.apiBase;
    config_.redirectPort = FreePort();
    // Lives under the temporary directory, so each test starts unlinked and leaves no token
    // behind.
    config_.tokenFile = dir_.path() + "/data/dropbox_token";
    // Instead of a system browser, the sign-in URL goes to browser_, which follows it to the
    // return port.
    config_.openUrl = [this](const QUrl &u) { browser_.open(u); };
  }
  void TearDown() override {
    server_.kill();
    server_.waitForFinished(5000);
  }
  QJsonObject ServerState() { return fake_dropbox::State(port_); }
  void Expire() { fake_dropbox::Command(port_, "/test/expire"); }
  bool Link(DropboxClient &c) {
    bool linked = false;
    // Connected before startLinking so that an early linked signal is not missed.
    QObject::connect(&c, &DropboxClient::linked, [&] { linked = true; });
    // startLinking returns false when the client refuses to start, for example without an app key.
    if (!c.startLinking()) return false;
    // The token exchange can end before the browser has read the return page's answer.
    return WaitFor([&] { return linked && browser_.redirectStatus != 0; });
  }

  QTemporaryDir dir_;
  QProcess server_;
  quint16 port_ = 0;
  DropboxConfig config_;
  Browser browser_;
};

TEST_F(BrowseDropbox, PkceChallengeIsS256) {
  // RFC 7636 appendix B.
  EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The verifier is at least 43 characters long and different on each call.
  const QString v = PkceVerifier();
  EXPECT_GE(v.size(), 43);
  EXPECT_NE(v, PkceVerifier());
  // Only https, or http to the loopback address, is allowed; plain http to a public host and other
  // schemes are refused.
  EXPECT_TRUE(DropboxUrlAllowed(QUrl("https://api.dropboxapi.com")));
  EXPECT_TRUE(DropboxUrlAllowed(QUrl("http://127.0.0.1:9/x")));
  EXPECT_FALSE(DropboxUrlAllowed(QUrl("http://api.dropboxapi.com")));
  EXPECT_FALSE(DropboxUrlAllowed(QUrl("ftp://127.0.0.1/")));
}

TEST_F(BrowseDropbox, ListAnswersThatAreNotListings) {
  QString err;
  // Each bad answer yields no result and puts the reason in err.
  EXPECT_FALSE(ParseListFolder("{", &err));
  EXPECT_EQ(err, "malformed JSON");
  EXPECT_FALSE(ParseListFolder(R"({"entries":[{".tag":"symlink","name":"x"}]})", &err));
  EXPECT_EQ(err, "unknown .tag");
  // A page that claims more entries but lists none is refused.
  EXPECT_FALSE(ParseListFolder(R"({"entries":[],"has_more":true})", &err));
  // The deleted entry is left out, so only the folder remains.
  auto ok = ParseListFolder(R"({"entries":[{".tag":"folder","name":"a"},{".tag":"deleted","name":"b"}],"has_more":false})", &err);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->entries.size(), 1u);
  EXPECT_TRUE(ok->entries[0].folder);
}

TEST_F(BrowseDropbox, LinkListRefreshAndUnlink) {
  // Captures log output so the end of the test can search it for tokens and the code.
  model_test::LogCatcher log;
  DropboxClient c(config_);
  ASSERT_TRUE(Link(c));
  // 200 means the return port accepted the code and state.
  EXPECT_EQ(browser_.redirectStatus, 200);
  const QUrlQuery q(browser_.opened.query());
  EXPECT_EQ(q.queryItemValue("code_challenge_method"), "S256");
  EXPECT_EQ(q.queryItemValue("token_access_type"), "offline");
  // The sign-in relies on the PKCE challenge, not a client secret.
  EXPECT_FALSE(q.hasQueryItem("client_secret"));
  EXPECT_EQ(c.accountId(), "dbid:AAA");
  struct stat st;
  ASSERT_EQ(stat(QFile::encodeName(config_.tokenFile).constData(), &st), 0);
  // Only the owner may read or write the stored token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::optional<std::vector<DropboxEntry>> entries;
  bool done = false;
  c.listFolder("/IPCamRecordFiles/Recording", [&](auto e, QString, int) {
    entries = e;
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  ASSERT_TRUE(entries);
  // The fake service splits this folder over two pages; the client joins them into one callback of
  // four entries.
  ASSERT_EQ(entries->size(), 4u) << "both pages";
  EXPECT_EQ((*entries)[3].name, "notes.txt");

  // Expire makes the fake service reject the current access token, so the next listing must
  // refresh first.
  Expire();
  done = false;
  c.listFolder("/IPCamRecordFiles/Recording/N@123456789-123456789", [&](auto e, QString, int) {
    entries = e;
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  ASSERT_TRUE(entries) << "refreshed once and retried";
  EXPECT_EQ(entries->size(), 2u);

  std::optional<QUrl> link;
  done = false;
  c.temporaryLink("/IPCamRecordFiles/Recording/N@123456789-123456789/20261212/130509.crf", [&](auto l, QString) {
    link = l;
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  ASSERT_TRUE(link);
  // The temporary link points at the fake service, so the stream tests can fetch it.
  EXPECT_EQ(link->host(), "127.0.0.1");

  std::optional<QString> name;
  done = false;
  c.currentAccount([&](auto n, QString, int) {
    name = n;
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_EQ(name.value_or(""), "Test User");

  done = false;
  c.unlink([&] { done = true; });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_FALSE(c.isLinked());
  EXPECT_FALSE(QFile::exists(config_.tokenFile));
  const QJsonObject state = ServerState();
  EXPECT_TRUE(state["revoked"].toArray().contains("RT-1")) << "the sign-in's tokens are revoked";
  // A refresh_token grant on record shows the expired token was renewed with the refresh token,
  // not with a new sign-in.
  EXPECT_TRUE(state["token_grants"].toArray().contains("refresh_token"));
  // No token request was refused for a mismatched return address.
  EXPECT_TRUE(state["refused"].toArray().isEmpty());
  const std::string all = log.All();
  // Neither token nor the authorization code may appear anywhere in the log.
  for (const char *secret : {"AT-1", "RT-1", "CODE-1"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(BrowseDropbox, WrongStateIsRefused) {
  DropboxClient c(config_);
  // The redirect now carries a state the client did not issue.
  browser_.forcedState = "not-the-state";
  QString failure;
  QObject::connect(&c, &DropboxClient::linkFailed, [&](const QString &m) { failure = m; });
  ASSERT_TRUE(c.startLinking());
  // The client's failure and the browser's answer arrive on separate paths, so each is awaited.
  ASSERT_TRUE(WaitFor([&] { return !failure.isEmpty(); }));
  ASSERT_TRUE(WaitFor([&] { return browser_.redirectStatus != 0; }));
  // 400 is the return port's answer to the wrong state.
  EXPECT_EQ(browser_.redirectStatus, 400);
  EXPECT_FALSE(c.isLinked());
  EXPECT_FALSE(QFile::exists(config_.tokenFile));
}

TEST_F(BrowseDropbox, NotConfiguredWithoutAnAppKey) {
  config_.appKey.clear();
  DropboxClient c(config_);
  EXPECT_FALSE(c.configured());
  EXPECT_FALSE(c.startLinking());
  // No sign-in page is opened without an app key.
  EXPECT_TRUE(browser_.opened.isEmpty());
}

TEST_F(BrowseDropbox, PaneAccountsTreeAndPlayback) {
  model_test::LogCatcher log;
  DropboxClient c(config_);
  QNetworkAccessManager net;
  size_t fed = 0;
  // The feed only counts bytes; this test checks the pane's flow, not the content.
  DropboxStream stream(&net, [&](const uint8_t *, size_t n) { fed += n; });
  const QString plist = dir_.path() + "/DropboxAccounts.plist";
  DropboxBrowser pane(&c, &stream, plist);
  pane.loadDropBoxAccounts();
  EXPECT_TRUE(QFile::exists(plist)) << "a missing file is written empty";
  EXPECT_TRUE(pane.accounts().isEmpty());

  int changes = 0;
  QObject::connect(&pane, &DropboxBrowser::accountsChanged, [&] { ++changes; });
  pane.linkButtonClicked();
  // The account appears once the pane has both its id and its name.
  ASSERT_TRUE(WaitFor([&] { return pane.accounts().size() == 1; }));
  EXPECT_EQ(pane.accounts().value("dbid:AAA"), "Test User");
  const QString before = browser_.opened.toString();
  pane.linkButtonClicked();
  // A second click while an account is linked opens no new sign-in page.
  EXPECT_EQ(browser_.opened.toString(), before) << "one account at a time";
  QFile f(plist);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_TRUE(text.contains("Test User"));
  // The accounts file keeps the id and name but no token.
  for (const char *secret : {"AT-", "RT-"}) EXPECT_FALSE(text.contains(secret)) << secret;

  int level = 0;
  QObject::connect(&pane, &DropboxBrowser::levelLoaded, [&](int l) { level = l; });
  // levelLoaded reports the depth just listed: 1 for cameras, 2 for days, 3 for the times of one
  // day.
  pane.showCameras();
  ASSERT_TRUE(WaitFor([&] { return level == 1; }));
  EXPECT_EQ(pane.cameras(), QStringList({"123456789", "987654321"}));
  pane.selectCamera("123456789");
  ASSERT_TRUE(WaitFor([&] { return level == 2; }));
  EXPECT_EQ(pane.days(), QStringList({"2026/12/12"}));
  pane.selectDay("2026/12/12");
  ASSERT_TRUE(WaitFor([&] { return level == 3; }));
  EXPECT_EQ(pane.times(), QStringList({"13:05:09", "13:10:00"}));

  QVariantMap playing;
  bool streamDone = false;
  QObject::connect(&pane, &DropboxBrowser::handleDropboxPlayback, [&](const QVariantMap &m) { playing = m; });
  QObject::connect(&stream, &DropboxStream::finished, [&] { streamDone = true; });
  // Playing a time announces the camera and time through handleDropboxPlayback and streams the
  // file; the wait is on the stream finishing.
  pane.playRecording("13:05:09");
  ASSERT_TRUE(WaitFor([&] { return streamDone; }));
  EXPECT_EQ(playing.value("camID").toString(), "123456789");
  EXPECT_EQ(playing.value("time").toString(), "13:05:09");

  bool disconnected = false;
  QObject::connect(&pane, &DropboxBrowser::handleDisconnect, [&] { disconnected = true; });
  pane.unlinkAccount();
  ASSERT_TRUE(WaitFor([&] { return pane.accounts().isEmpty() && !c.isLinked(); }));
  EXPECT_TRUE(disconnected);
  EXPECT_TRUE(ServerState()["revoked"].toArray().contains("AT-1"));
  f.close();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // After the unlink the name is gone from the accounts file.
  EXPECT_FALSE(f.readAll().contains("Test User"));

  // Linked again after the unlink: the new sign-in's token counts though the old one is revoked,
  // and the account and the recordings come back.
  pane.linkButtonClicked();
  ASSERT_TRUE(WaitFor([&] { return pane.accounts().size() == 1; }));
  EXPECT_EQ(pane.accounts().value("dbid:AAA"), "Test User");
  level = 0;
  pane.showCameras();
  ASSERT_TRUE(WaitFor([&] { return level == 1; }));
  EXPECT_EQ(pane.cameras(), QStringList({"123456789", "987654321"}));
  // No token request was refused after linking again.
  EXPECT_TRUE(ServerState()["refused"].toArray().isEmpty());
  const std::string all = log.All();
  // The second sign-in's tokens are checked as well as the first's.
  for (const char *secret : {"AT-1", "AT-2", "RT-1", "RT-2"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// Another user's process listens at the sign-in's return port before the sign-in starts. The
// browser is only ever sent to a port this client holds: the next candidate, or one of the
// kernel's choosing; the token exchange names that same return address (the fake service refuses
// any other), and the other process never sees a connection. With no port to be had at all the
// sign-in page gets no return address and shows the code to be pasted.
struct ReturnCase {
  const char *name;
  int taken;         // candidates held, from the configured port on
  int expectedStep;  // the candidate the browser returns to; -1: the kernel's choice
  // When true, the row also leaves the kernel no port to choose.
  bool noneLeft = false;
};
// Lets gtest print a row by its name.
void PrintTo(const ReturnCase &c, std::ostream *os) { *os << c.name; }

// Reuses BrowseDropbox's fake service and configuration, running once per ReturnCase row.
class DropboxReturnPort : public BrowseDropbox, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(DropboxReturnPort, TheBrowserReturnsOnlyToAPortThisClientHolds) {
  const ReturnCase &c = GetParam();
  // Candidates clear of the ports the kernel hands out, so none is in use by chance.
  config_.redirectPort = 23682;
  // File descriptors of the held sockets, checked and closed at the end.
  std::vector<int> held;
  for (int i = 0; i < c.taken; ++i) {
    // Candidate i is 23682 + 16 * i; taken 2 would hold 23682 and 23698.
    held.push_back(port_range_test::HoldLoopbackPort(static_cast<uint16_t>(23682 + 16 * i), SOCK_STREAM));
    ASSERT_GE(held.back(), 0);
  }
  if (c.noneLeft) {
    // 61001 is held here and then given as the only port in the range, so the kernel has none left
    // to offer.
    const int last = port_range_test::HoldLoopbackPort(61001, SOCK_STREAM);
    ASSERT_GE(last, 0);
    held.push_back(last);
    port_range_test::ScopedPortRange none(61001);
    ASSERT_TRUE(none.ok());
    // The page is only looked at: without a free port the test's browser could not connect.
    QUrl opened;
    config_.openUrl = [&opened](const QUrl &u) { opened = u; };
    DropboxClient client(config_);
    ASSERT_TRUE(client.startLinking());
    // No return port is listening, so the sign-in page must be opened without a redirect_uri.
    EXPECT_FALSE(client.redirectListening());
    EXPECT_FALSE(opened.isEmpty());
    EXPECT_FALSE(QUrlQuery(opened.query()).hasQueryItem("redirect_uri")) << opened.toString().toStdString();
  } else {
    DropboxClient client(config_);
    ASSERT_TRUE(Link(client));
    EXPECT_EQ(browser_.redirectStatus, 200);
    // The redirect_uri the client put in the sign-in URL names its return port.
    const QUrl back(QUrlQuery(browser_.opened.query()).queryItemValue("redirect_uri", QUrl::FullyDecoded));
    EXPECT_EQ(back.host(), "127.0.0.1");
    const int port = back.port();
    // The return port is never a held candidate.
    for (int i = 0; i < c.taken; ++i) EXPECT_NE(port, 23682 + 16 * i);
    // For ConfiguredPortTaken (taken 1, expectedStep 1) the port must be 23682 + 16 = 23698; rows
    // with -1 only need some other port.
    if (c.expectedStep >= 0) {
      EXPECT_EQ(port, 23682 + 16 * c.expectedStep);
    }
    EXPECT_GT(port, 0);
    // The fake service refuses a token exchange whose return address differs from the sign-in's,
    // so an empty list shows the two matched.
    EXPECT_TRUE(ServerState()["refused"].toArray().isEmpty());
  }
  // No connection ever reached the other process.
  for (int fd : held) {
    // With a zero timeout poll returns at once; 0 means no connection is pending on the held
    // socket.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "a connection reached a port another process holds";
    close(fd);
  }
}

// The last lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(Rows, DropboxReturnPort,
                         ::testing::Values(ReturnCase{"Free", 0, 0}, ReturnCase{"ConfiguredPortTaken", 1, 1},
                                           ReturnCase{"AllFiveTaken", 5, -1},
                                           ReturnCase{"NoPortAtAll", 5, -1, true}),
                         [](const ::testing::TestParamInfo<ReturnCase> &i) { return std::string(i.param.name); });

}  // namespace
