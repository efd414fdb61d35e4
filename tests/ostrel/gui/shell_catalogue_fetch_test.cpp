// The firmware catalogue fetch against a scripted HTTP server on 127.0.0.1 in the test's own
// namespace: every way a fetch fails keeps the old content and retries after the short
// interval; a good fetch swaps the new dictionary in and waits the long one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/catalogue_fetcher.h"
#include "ostrel/gui/gui_test_support.h"

namespace {

using ostrel::app::CatalogueFetcher;
using ostrel::ui::Timing;
using Outcome = CatalogueFetcher::Outcome;

using gui_test::App;

// Pumps the event loop in slices of at most 10 ms until `done` holds, returning false once `ms`
// has passed so callers can fail the test instead of hanging.
template <typename F>
bool RunUntil(F done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Each value is one scripted way the server answers a single request; a test lists them in the
// order the requests should meet them.
enum class Answer { Ok, NotFound, ServerError, Empty, BadUtf8, BadJson, Slow, Huge, HugeUnsized, Reset, Redirect };

// A one-request-per-connection HTTP server that answers each request with the next scripted
// answer and notes when each request came.
class FakeCatalogueServer : public QObject {
 public:
  explicit FakeCatalogueServer(std::deque<Answer> script, QByteArray okBody)
      : script_(std::move(script)), ok_body_(std::move(okBody)) {
    // Port 0 lets the system pick a free port, which base() reads back so each server gets its own
    // URL.
    EXPECT_TRUE(server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onRequest(s); });
        // Each socket deletes itself once the client or the server side has closed it.
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
    // Started after listening, so the request times are roughly relative to the fetcher's
    // creation, which comes right after in Fetch.
    clock_.start();
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1/fw/").arg(server_.serverPort()); }
  std::vector<qint64> times;   // ms since the server started
  std::vector<QByteArray> paths;

 private:
  void onRequest(QTcpSocket *s) {
    // Bytes pile up per socket across readyRead signals until the blank line ending the headers
    // arrives; only then is the request counted.
    QByteArray &buf = pending_[s];
    buf += s->readAll();
    if (!buf.contains("\r\n\r\n")) return;
    const QByteArray line = buf.left(buf.indexOf("\r\n"));
    pending_.remove(s);
    times.push_back(clock_.elapsed());
    // From "GET /fw/pelmafw.info HTTP/1.1", the second space-separated field gives
    // "/fw/pelmafw.info"; value(1) yields an empty array if the line has no space.
    paths.push_back(line.split(' ').value(1));
    // Once the script runs out, every further request is answered with the good body.
    const Answer a = script_.empty() ? Answer::Ok : script_.front();
    if (!script_.empty()) script_.pop_front();
    // With `sized` false no Content-Length is sent, so the body ends only when the connection
    // closes.
    auto reply = [s](const QByteArray &status, const QByteArray &body, bool sized = true) {
      QByteArray head = "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Type: text/plain\r\n";
      if (sized) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
      s->write(head + "\r\n" + body);
      s->disconnectFromHost();
    };
    switch (a) {
      case Answer::Ok: return reply("200 OK", ok_body_);
      case Answer::NotFound: return reply("404 Not Found", "<html><body>k|1|2|3|4</body></html>");
      case Answer::ServerError: return reply("500 Internal Server Error", "k|1|2|3|4\n");
      case Answer::Empty: return reply("200 OK", "");
      case Answer::BadUtf8: return reply("200 OK", "k|1|2|3\n\xff\xfe\n");
      case Answer::BadJson: return reply("200 OK", "{\"products\": [");
      case Answer::Huge: return reply("200 OK", QByteArray(2 << 20, 'k'));
      case Answer::HugeUnsized: return reply("200 OK", QByteArray(2 << 20, 'k'), false);
      // The Location header rides inside the status string because reply() puts its own headers
      // after it.
      case Answer::Redirect: return reply("302 Found\r\nLocation: http://127.0.0.1:9/x", "");
      case Answer::Slow:
        // Headers and a little body, then nothing: only the time-out ends it.
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nk|1");
        return;
      case Answer::Reset:
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        s->abort();
        return;
    }
  }

  QTcpServer server_;
  std::deque<Answer> script_;
  QByteArray ok_body_;
  QHash<QTcpSocket *, QByteArray> pending_;
  QElapsedTimer clock_;
};

// Short intervals keep each case to a few seconds; the checks on server.times use these same 40,
// 150 and 600 ms. The 400 ms time-out is what ends the Slow answer.
Timing FastTiming() {
  Timing t;
  t.catalogueFirstFetch = Timing::ms(40);
  t.catalogueRetry = Timing::ms(150);
  t.catalogueRefresh = Timing::ms(600);
  t.catalogueInvalidHold = Timing::ms(600);
  t.catalogueTimeout = Timing::ms(400);
  return t;
}

struct FetchRun {
  std::vector<Outcome> outcomes;
  std::vector<QVariantMap> applied;
};

// Fetches until `fetches` have ended.
FetchRun Fetch(CatalogueFetcher::Kind kind, FakeCatalogueServer &server, size_t fetches, const QString &base = QString()) {
  // The network manager and fetcher live only for this call, so each run starts with fresh state.
  QNetworkAccessManager network;
  FetchRun run;
  CatalogueFetcher fetcher(kind, &network, base.isEmpty() ? server.base() : base,
                           QString::fromLatin1(kind == CatalogueFetcher::Kind::Text ? CatalogueFetcher::kTextFile
                                                                                     : CatalogueFetcher::kJsonFile),
                           [&](const QVariantMap &m) { run.applied.push_back(m); }, FastTiming());
  QObject::connect(&fetcher, &CatalogueFetcher::fetchEnded, [&](Outcome o) {
    run.outcomes.push_back(o);
    // The next fetch is armed with the interval this outcome asks for.
    const Timing t = FastTiming();
    // Checked inside the handler, right as the fetch ends: Failed arms the 150 ms retry, while Ok
    // and Invalid both arm the 600 ms refresh.
    EXPECT_EQ(fetcher.nextDelay(), o == Outcome::Failed ? t.catalogueRetry : t.catalogueRefresh);
  });
  EXPECT_TRUE(fetcher.start());
  EXPECT_TRUE(RunUntil([&] { return run.outcomes.size() >= fetches; })) << "fetches ended: " << run.outcomes.size();
  return run;
}

const QByteArray kText("# catalogue\nIPC10|20130108|A||7\n");

TEST(ShellCatalogueFetch, EveryFailureKeepsTheOldContentAndRetriesSoon) {
  App();
  const struct {
    const char *name;
    std::deque<Answer> failure;
  } cases[] = {
      {"404 with HTML", {Answer::NotFound}},
      {"500", {Answer::ServerError}},
      {"empty", {Answer::Empty}},
      {"invalid UTF-8", {Answer::BadUtf8}},
      {"slow", {Answer::Slow}},
      {"2 MiB", {Answer::Huge}},
      {"2 MiB unsized", {Answer::HugeUnsized}},
      // The network layer sends a request again once when its connection is reset before any
      // answer; the second reset is the failure.
      {"reset", {Answer::Reset, Answer::Reset}},
      {"redirect", {Answer::Redirect}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A good fetch, the failure, then a good one again.
    std::deque<Answer> script{Answer::Ok};
    // The script always ends with one more good answer than there are scripted failures. The reset
    // case makes four requests but only three outcomes.
    script.insert(script.end(), c.failure.begin(), c.failure.end());
    script.push_back(Answer::Ok);
    FakeCatalogueServer server(script, kText);
    FetchRun run = Fetch(CatalogueFetcher::Kind::Text, server, 3);
    ASSERT_EQ(run.outcomes.size(), 3u);
    EXPECT_EQ(run.outcomes, (std::vector<Outcome>{Outcome::Ok, Outcome::Failed, Outcome::Ok}));
    // Only the good fetches handed a dictionary over; the failure left the first one in place.
    ASSERT_EQ(run.applied.size(), 2u);
    // The line "IPC10|20130108|A||7" keys on its first field and keeps the other four in order,
    // the empty third one included.
    EXPECT_EQ(run.applied[0].value("IPC10").toStringList(), (QStringList{"20130108", "A", "", "7"}));
    // Compared with the script rather than with 3, since a reset case makes one request more than
    // it has outcomes.
    ASSERT_EQ(server.times.size(), script.size());
    // In the reset case `last` is 3, so the retry gap is measured from the second reset to the
    // final good fetch.
    const size_t last = server.times.size() - 1;
    EXPECT_GE(server.times[0], 40) << "first fetch after the short start delay";
    EXPECT_GE(server.times[1] - server.times[0], 600) << "a good fetch holds for the long interval";
    EXPECT_GE(server.times[last] - server.times[last - 1], 150) << "a failed fetch is retried after the short one";
    EXPECT_EQ(server.paths[0], QByteArray("/fw/pelmafw.info"));
  }
}

TEST(ShellCatalogueFetch, InvalidJsonEmptiesTheDictionaryUntilTheNextLongInterval) {
  App();
  const QByteArray json(R"({"products":[{"model":"A","version":"2"}]})");
  FakeCatalogueServer server({Answer::Ok, Answer::BadJson, Answer::Ok}, json);
  QNetworkAccessManager network;
  FetchRun run = Fetch(CatalogueFetcher::Kind::Json, server, 3);
  EXPECT_EQ(run.outcomes, (std::vector<Outcome>{Outcome::Ok, Outcome::Invalid, Outcome::Ok}));
  ASSERT_EQ(run.applied.size(), 3u);
  EXPECT_EQ(run.applied[0].value("A").toMap().value("version").toString(), QStringLiteral("2"));
  // Unlike Failed, an Invalid outcome still hands over a dictionary, an empty one.
  EXPECT_TRUE(run.applied[1].isEmpty());
  // The request after the Invalid one waits the long interval, not the retry.
  EXPECT_GE(server.times[2] - server.times[1], 600);
  EXPECT_EQ(server.paths[0], QByteArray("/fw/versions.json"));
}

TEST(ShellCatalogueFetch, NoUrlOrAForeignSchemeFetchesNothing) {
  App();
  QNetworkAccessManager network;
  // An empty base, a scheme other than http, and unparsable text all make start() refuse, with no
  // fetch armed, shown by a delay of -1.
  for (const char *base : {"", "ftp://127.0.0.1/", "file:///etc/", "not a url"}) {
    CatalogueFetcher fetcher(CatalogueFetcher::Kind::Text, &network, QString::fromLatin1(base),
                             QString::fromLatin1(CatalogueFetcher::kTextFile), [](const QVariantMap &) {},
                             FastTiming());
    EXPECT_FALSE(fetcher.start()) << base;
    EXPECT_EQ(fetcher.nextDelay().count(), -1) << base;
  }
}

TEST(ShellCatalogueFetch, AnAddressOutsideTheMachineIsAFailedFetch) {
  App();
  // Nothing but loopback is up in the test's namespace: the connection is refused at once.
  FakeCatalogueServer unused({}, kText);
  FetchRun run = Fetch(CatalogueFetcher::Kind::Text, unused, 2, QStringLiteral("http://192.0.2.1:8080/"));
  // Both the first fetch and its retry fail, and the apply callback is never called.
  EXPECT_EQ(run.outcomes, (std::vector<Outcome>{Outcome::Failed, Outcome::Failed}));
  EXPECT_TRUE(run.applied.empty());
}

}  // namespace
