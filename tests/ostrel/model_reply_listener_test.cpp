// The reply listener on loopback: what it takes, what it drops, and that the model changes and
// signals on the GUI thread only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QThread>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "link/reply_listener.h"
#include "link/share_data.h"
#include "model_test_support.h"
#include "scoped_port_range.h"

using namespace ostrel::link;
using model_test::Hex;
using model_test::Reply;

namespace {

// A UDP socket playing the receive thread's forwarding side, from a chosen loopback address.
class Sender {
 public:
  explicit Sender(const char *from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  }
  ~Sender() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  uint16_t port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    return getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
  }
  bool Send(uint16_t port, const QByteArray &d) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return sendto(fd_, d.constData(), static_cast<size_t>(d.size()), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to),
                  sizeof to) == d.size();
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class Listener : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    ShareData::Options o;
    o.listenerPort = 0;
    o.listenerSender = [port = forwarder_.port()] { return port; };
    model_ = std::make_unique<ShareData>(o);
  }
  void TearDown() override {
    model_.reset();
    DataFolders::TearDown();
  }
  // The one socket the model's listener takes datagrams from, as the link's forwarder is.
  Sender forwarder_;
  std::unique_ptr<ShareData> model_;
};

ReplyListener::Sender From(const Sender &s) {
  return [port = s.port()] { return port; };
}

// Settings come from the environment in tests: port 0 is not a setting, so bind one explicitly.
class ListenerOnPort : public model_test::DataFolders {};

QByteArray StatusReply(const char *id) {
  return Reply(20).Text(16, QByteArray(id) + "-1-44-68-17- 1 0 0 0 0 0 0-030604-7-P1").Bytes();
}

TEST_F(ListenerOnPort, StartsOnItsPortWithoutReuseAndStopsCleanly) {
  ReplyListener first;
  QObject receiver;
  ASSERT_TRUE(first.start(0, &receiver, [](const QByteArray &) {}, {})) << first.error().toStdString();
  const uint16_t port = first.port();
  ASSERT_NE(port, 0);
  // A second listener asked for the same port cannot share it (it moves on to another), nor can
  // another socket, even one asking for address reuse.
  ReplyListener second;
  ASSERT_TRUE(second.start(port, &receiver, [](const QByteArray &) {}, {})) << second.error().toStdString();
  EXPECT_NE(second.port(), port);
  second.stop();
  const int thief = socket(AF_INET, SOCK_DGRAM, 0);
  const int one = 1;
  setsockopt(thief, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_NE(bind(thief, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  close(thief);
  first.stop();
  EXPECT_FALSE(first.running());
  EXPECT_EQ(first.port(), 0) << "a stopped listener holds no port";
  first.stop();
  // The port is free again once the listener has stopped.
  ReplyListener third;
  EXPECT_TRUE(third.start(port, &receiver, [](const QByteArray &) {}, {}));
  EXPECT_EQ(third.port(), port);
}

// Another user's process may hold the listener's port before the viewer starts. The listener then
// takes the probe's next port, or a free one of the kernel's choosing, and the model reports the
// port it holds (the one the link forwards to), never the one asked for. Only when no port at all
// can be had does it not run, and it says why.
struct TakenCase {
  const char *name;
  uint16_t first;
  std::vector<uint16_t> taken;
  uint16_t expected;  // 0: none of the candidates, the kernel's choice
  bool noneLeft = false;  // the kernel has no free port left either
};
void PrintTo(const TakenCase &c, std::ostream *os) { *os << c.name; }

class ListenerPortTaken : public model_test::DataFolders, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(ListenerPortTaken, TheListenerHoldsAPortOfItsOwnAndSaysWhichOrWhyNot) {
  const TakenCase &c = GetParam();
  Sender forwarder;
  ASSERT_TRUE(forwarder.ok());
  std::vector<int> held;
  for (uint16_t p : c.taken) {
    held.push_back(port_range_test::HoldLoopbackPort(p));
    ASSERT_GE(held.back(), 0) << "test set-up: port " << p;
  }
  // The kernel's whole range narrowed to the last port held.
  std::optional<port_range_test::ScopedPortRange> exhausted;
  if (c.noneLeft) {
    exhausted.emplace(c.taken.back());
    ASSERT_TRUE(exhausted->ok()) << "cannot narrow the namespace's port range";
  }
  model_test::LogCatcher log;
  ShareData::Options o;
  o.listenerPort = c.first;
  o.listenerSender = From(forwarder);
  ShareData model(o);
  for (uint16_t p : c.taken) EXPECT_NE(model.listenerPort(), p);
  if (c.noneLeft) {
    EXPECT_FALSE(model.listenerRunning());
    EXPECT_EQ(model.listenerPort(), 0);
    EXPECT_TRUE(model.listenerError().contains(QStringLiteral("bind UDP port error (port 0)")))
        << model.listenerError().toStdString();
    EXPECT_FALSE(model.startListener()) << "asked again, still none";
  } else {
    ASSERT_TRUE(model.listenerRunning()) << model.listenerError().toStdString();
    if (c.expected != 0) {
      EXPECT_EQ(model.listenerPort(), c.expected);
    }
    EXPECT_NE(model.listenerPort(), 0);
    // It takes replies there.
    model_test::Spy<std::shared_ptr<CamInfo>> spy(&model, &ShareData::handleUpdateCamInfo);
    ASSERT_TRUE(forwarder.Send(model.listenerPort(), StatusReply("123456789")));
    ASSERT_TRUE(spy.wait(5000));
    const uint16_t at = model.listenerPort();
    EXPECT_TRUE(model.startListener());
    EXPECT_EQ(model.listenerPort(), at) << "a running listener stays where it is";
  }
  // Each candidate found taken is named in the log.
  const size_t candidatesTaken = c.taken.size() - (c.noneLeft ? 1 : 0);
  for (size_t i = 0; i < candidatesTaken; ++i) {
    const std::string line = "bind UDP port error (port " + std::to_string(c.taken[i]) + ")";
    EXPECT_TRUE(log.Has(line)) << line << "\n" << log.All();
  }
  for (int fd : held) close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ListenerPortTaken,
    ::testing::Values(TakenCase{"Free", 7639, {}, 7639},
                      TakenCase{"FirstTaken", 7639, {7639}, 7655},
                      TakenCase{"FirstThreeTaken", 7639, {7639, 7655, 7671}, 7687},
                      TakenCase{"AllFiveTaken", 7639, {7639, 7655, 7671, 7687, 7703}, 0},
                      TakenCase{"NearTheTop", 65530, {65530}, 0},
                      TakenCase{"NoneLeftAnywhere", 7639, {7639, 7655, 7671, 7687, 7703, 61000}, 0, true}),
    [](const ::testing::TestParamInfo<TakenCase> &i) { return std::string(i.param.name); });

TEST_F(Listener, TwoStatusRecordsSignalTwiceOnTheGuiThread) {
  ASSERT_TRUE(model_->listenerRunning()) << model_->listenerError().toStdString();
  std::vector<QThread *> threads;
  std::vector<int> sizes;
  QObject::connect(model_.get(), &ShareData::handleUpdateCamInfo, model_.get(), [&](std::shared_ptr<CamInfo>) {
    threads.push_back(QThread::currentThread());
    sizes.push_back(static_cast<int>(model_->CamInfoMutableDict().size()));
  });
  model_test::Spy<std::shared_ptr<CamInfo>> spy(model_.get(), &ShareData::handleUpdateCamInfo);
  Sender &s = forwarder_;
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.Send(model_->listenerPort(), Reply(20)
                                                 .Text(16, "123456789-1-44-68-17- 1 0 0 0 0 0 0-030604-7-P1")
                                                 .Text(16, "234567891-1-131-0-0-00000000000000")
                                                 .Bytes()));
  // Nothing is applied on the listener's own thread: the model changes once the GUI loop runs.
  while (spy.count() < 2 && spy.wait(5000)) {
  }
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(threads,
            (std::vector<QThread *>{QCoreApplication::instance()->thread(), QCoreApplication::instance()->thread()}));
  EXPECT_EQ(sizes, (std::vector<int>{1, 2}));
}

TEST_F(Listener, ForeignAndMalformedDatagramsAreDropped) {
  model_test::LogCatcher log(LOG_ERR_DETAIL);
  // Another address, and another local process's socket on 127.0.0.1 itself: neither is the
  // forwarder, whatever they send.
  Sender foreign("127.0.0.2");
  Sender neighbour;
  ASSERT_TRUE(foreign.ok() && neighbour.ok());
  ASSERT_TRUE(foreign.Send(model_->listenerPort(), StatusReply("111111111")));
  ASSERT_TRUE(neighbour.Send(model_->listenerPort(), StatusReply("444444444")));
  Sender &s = forwarder_;
  QByteArray long_field = StatusReply("222222222");
  long_field[3] = char(long_field[3] + 1);
  for (const QByteArray &bad : {Hex("AB CD 00 02 01"), Hex("AB CC 00 02 01 14"), long_field})
    ASSERT_TRUE(s.Send(model_->listenerPort(), bad));
  model_test::Spy<std::shared_ptr<CamInfo>> spy(model_.get(), &ShareData::handleUpdateCamInfo);
  ASSERT_TRUE(s.Send(model_->listenerPort(), StatusReply("333333333")));
  ASSERT_TRUE(spy.wait(5000));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(model_->CamInfoMutableDict().keys(), QStringList{QStringLiteral("333333333")});
  EXPECT_TRUE(log.Has("not from the engine link's forwarder")) << log.All();
  EXPECT_EQ(model_->listenerDroppedForeign(), 2u);
  EXPECT_TRUE(log.Has("shorter than the 6-byte header")) << log.All();
  EXPECT_TRUE(log.Has("without the 0xAB 0xCD marker")) << log.All();
  EXPECT_TRUE(log.Has("length field past its end")) << log.All();
}

TEST_F(Listener, ThreeKilobyteSearchReplyGivesThirtyCameras) {
  Reply r(16);
  r.U8(9, 0);
  for (int i = 0; i < 30; ++i) {
    // 96 characters and the NUL: as long as a record may be.
    const QByteArray rec = QByteArray::number(100000000 + i) + "-192.168.100.200-" + QByteArray(36, 'M') +
                           "-65535-1-131-136-34- 1 2 3 4 5 6 7";
    ASSERT_EQ(rec.size(), 96);
    r.Text(12, rec);
  }
  const QByteArray d = r.Bytes();
  ASSERT_GT(d.size(), 2900);
  model_test::Spy<> refresh(model_.get(), &ShareData::RefreshAutoSearchList);
  Sender &s = forwarder_;
  ASSERT_TRUE(s.Send(model_->listenerPort(), d));
  ASSERT_TRUE(refresh.wait(5000));
  EXPECT_EQ(model_->LocalCamsMutableDict().size(), 30);
  auto rec = model_->LocalCamsMutableDict().value(QStringLiteral("100000029"));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->camIP_str(), QStringLiteral("192.168.100.200"));
}

TEST_F(Listener, BurstArrivesWhole) {
  model_test::Spy<std::shared_ptr<CamInfo>> spy(model_.get(), &ShareData::handleUpdateCamInfo);
  Sender &s = forwarder_;
  constexpr int kBurst = 200;
  for (int i = 0; i < kBurst; ++i)
    ASSERT_TRUE(s.Send(model_->listenerPort(), StatusReply(QByteArray::number(300000000 + i).constData())));
  while (spy.count() < kBurst && spy.wait(5000)) {
  }
  EXPECT_EQ(spy.count(), kBurst);
  EXPECT_EQ(model_->CamInfoMutableDict().size(), kBurst);
}

TEST_F(ListenerOnPort, RepliesQueuedForAGoneReceiverAreDiscarded) {
  ReplyListener listener;
  auto receiver = std::make_unique<QObject>();
  int delivered = 0;
  Sender s;
  ASSERT_TRUE(listener.start(0, receiver.get(), [&](const QByteArray &) { ++delivered; }, From(s)));
  ASSERT_TRUE(s.Send(listener.port(), StatusReply("123456789")));
  // Wait until the listener has posted it, without running the GUI loop.
  for (int i = 0; i < 5000 && listener.delivered() == 0; ++i) QThread::msleep(1);
  ASSERT_EQ(listener.delivered(), 1u);
  listener.stop();
  receiver.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered, 0);
}

}  // namespace
