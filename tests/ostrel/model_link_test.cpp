// The whole road of a forwarded reply: fake engine -> the link's receive thread -> the model's
// listener -> ShareData on the GUI thread; and the model-ID query of a start going out through
// the link's builder.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <ostream>
#include <string>

#include "link/osr.h"
#include "link/requests.h"
#include "link/share_data.h"
#include "link_harness.h"
#include "model_test_support.h"
#include "scoped_port_range.h"
#include "peers/engine_replies.h"
#include "peers/fake_engine.h"

using namespace ostrel::link;
using namespace std::chrono_literals;

namespace {

// The engine and link are started for every test, but the model is built in StartModel so each
// test can choose its query sender. TearDown stops them in reverse order: model, link, engine.
class ModelOverLink : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    ASSERT_TRUE(engine_.start());
    ASSERT_EQ(link_.start(), 0);
  }
  void TearDown() override {
    model_.reset();
    link_.stop();
    engine_.stop();
    DataFolders::TearDown();
  }
  // The model's listener is pointed at the port the link forwards replies to; a null sender leaves
  // the model-ID query unwired.
  void StartModel(std::function<void(const QByteArray &)> sender = nullptr) {
    ShareData::Options o;
    o.listenerPort = link_.config.listener_port;
    o.modelIdQuerySender = std::move(sender);
    model_ = std::make_unique<ShareData>(o);
    ASSERT_TRUE(model_->listenerRunning()) << model_->listenerError().toStdString();
  }

  linktest::LinkHarness link_;
  // link_ is declared before engine_, so link_.config already holds its ports when the engine is
  // built with them.
  peer::FakeEngine engine_{{link_.config.engine_port, link_.config.viewer_port}};
  std::unique_ptr<ShareData> model_;
};

TEST_F(ModelOverLink, StatusRecordsArriveOnTheGuiThread) {
  StartModel();
  std::vector<QThread *> threads;
  // model_ is the connection's context object, so the lambda runs on the model's thread; recording
  // that thread shows where each record was delivered.
  QObject::connect(model_.get(), &ShareData::handleUpdateCamInfo, model_.get(),
                   [&](std::shared_ptr<CamInfo>) { threads.push_back(QThread::currentThread()); });
  model_test::Spy<std::shared_ptr<CamInfo>> spy(model_.get(), &ShareData::handleUpdateCamInfo);
  peer::replies::CameraStatus first;
  first.cam_id = "123456789";
  first.model_id = 44;
  first.function_version = 68;
  first.function_usage = 17;
  first.function_bits = {1, 0, 0, 0, 0, 0, 0};
  first.fw_version = 30604;
  first.config_version = 7;
  first.client_model = "P1";
  peer::replies::CameraStatus second;
  second.cam_id = "234567891";
  second.model_id = 131;
  engine_.send({peer::replies::Status(first)});
  engine_.send({peer::replies::Status(second)});
  // Waits until both records have arrived, stopping early if a 5-second wait passes with no new
  // signal.
  while (spy.count() < 2 && spy.wait(5000)) {
  }
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(threads, (std::vector<QThread *>(2, QCoreApplication::instance()->thread())));
  // The first signal carries the first record sent, whose firmware version is 30604.
  EXPECT_EQ(spy.arg<0>(0)->fw_version(), 30604u);
  // The two distinct camera IDs give two entries in the status dictionary.
  EXPECT_EQ(model_->CamInfoMutableDict().size(), 2);
}

TEST_F(ModelOverLink, AFullSearchReportGivesThirtyFiveLanCameras) {
  StartModel();
  // The widest records the engine writes (a 20-character model name, the widest port), as many
  // as fit its report.
  std::vector<std::string> records;
  // IDs run from 100000000 to 100000034, each nine digits long.
  for (int i = 0; i < 35; ++i) {
    peer::replies::LanSearchEntry e;
    e.cam_id = std::to_string(100000000 + i);
    e.ip = "192.168.100.200";
    e.model_name = std::string(20, 'M');
    e.web_port = 65535;
    e.model_id = 131;
    e.function_version = 136;
    e.function_usage = 34;
    e.function_bits = {1, 2, 3, 4, 5, 6, 7};
    records.push_back(peer::replies::LanSearchRecord(e));
  }
  const peer::Bytes reply = peer::replies::LanSearch(records);
  // Checks the built report is large, over 2800 bytes, so the whole path carries a big reply and
  // not a small one.
  ASSERT_GT(reply.size(), 2800u);
  model_test::Spy<> refresh(model_.get(), &ShareData::RefreshAutoSearchList);
  engine_.send({reply});
  ASSERT_TRUE(refresh.wait(5000));
  EXPECT_EQ(model_->LocalCamsMutableDict().size(), 35);
  // A record from the middle of the report is looked up, and its model and all seven function bits
  // must come through.
  auto rec = model_->GetCamInfo(QStringLiteral("100000017"));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->modelID(), 131u);
  EXPECT_EQ(rec->functionBits(), (CamInfo::FunctionBits{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(ModelOverLink, SettingsReplyReachesItsTicket) {
  StartModel();
  // The ticket waits for code 97 from camera 123456789.
  const SettingsTicket ticket = model_->beginSettingsExchange(QStringLiteral("123456789"), {97});
  model_test::Spy<const SettingsReply &> arrived(model_.get(), &ShareData::settingsReplyArrived);
  // The first reply, from a different camera, still raises the signal (the count below is 2) but
  // must not answer the ticket.
  engine_.send({peer::replies::SettingsReply(97, "987654321")});
  engine_.send({peer::replies::SettingsReply(97, "123456789", peer::replies::SettingsValues().U32(117, 1))});
  while (arrived.count() < 2 && arrived.wait(5000)) {
  }
  ASSERT_EQ(arrived.count(), 2);
  std::optional<SettingsReply> r = model_->replyFor(ticket);
  ASSERT_TRUE(r);
  // The U32 value sent under key 117 appears in the reply's values as "wiredDhcp_i" with the value
  // 1.
  EXPECT_EQ(r->values.value(QStringLiteral("wiredDhcp_i")).toInt(), 1);
}

TEST_F(ModelOverLink, StartWithThreeCamerasQueriesTheirModels) {
  QFile f(QString::fromStdString(model_test::FixtureDir()) + QStringLiteral("/plist/id_array_three.bin"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The three-camera ID file is written into the docs folder before StartModel, so the model reads
  // it while starting and sends the query then.
  ASSERT_TRUE(WriteBytes(docs() + QStringLiteral("/id_array.plist"), f.readAll()));
  StartModel([](const QByteArray &records) {
    // The sender passes the model's record bytes straight to the link's query builder, which sends
    // the request to the fake engine.
    SendQueryingModelIDForCamIDsWithTLVData(reinterpret_cast<const uint8_t *>(records.constData()),
                                            static_cast<int>(records.size()));
  });
  // Waits up to 5 seconds for a request of type 19 to reach the engine.
  std::optional<peer::EngineRequest> q = engine_.WaitRequest(19, 5000ms);
  ASSERT_TRUE(q);
  // The request carries one tag-2 entry per camera, each 10 bytes long for a nine-character ID.
  ASSERT_EQ(q->Count(2), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const peer::EngineTlv *id = q->Find(2, i);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->value.size(), 10u);
  }
  // Text(2) gives the first ID in the file.
  EXPECT_EQ(q->Text(2), "123456789");
  // Three cameras must cause exactly one request, not one per camera.
  EXPECT_EQ(engine_.requests().size(), 1u);
}

// Another user's process holds the setting's listener port before the viewer starts. The model's
// listener moves on, the link is told the port it holds, and every reply for the model (status,
// settings, search) reaches it there; the other process hears nothing. A link told of no
// listener forwards nothing at all, least of all to the setting's port.
// Turns the event loop until `done` holds or `ms` pass.
template <typename F>
bool Until(F done, int ms) {
  // The 5 ms timer makes sure processEvents with WaitForMoreEvents wakes at least that often, so
  // the deadline and `done` are checked again even when no other event comes.
  QElapsedTimer t;
  t.start();
  QTimer beat;
  beat.start(5);
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

struct ForwardCase {
  const char *name;
  bool listenerHeld;  // false: the listener held no port, the link was told 0
};
// Lets gtest print a case by its name in failure output.
void PrintTo(const ForwardCase &c, std::ostream *os) { *os << c.name; }

class ForwardToTheHeldPort : public ModelOverLink, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(ForwardToTheHeldPort, RepliesReachTheListenersPortAndNoOther) {
  const ForwardCase &c = GetParam();
  const uint16_t setting = link_.config.listener_port;
  // Holds the configured listener port on loopback before the model starts; a negative result
  // means the port could not be taken.
  const int stranger = port_range_test::HoldLoopbackPort(setting);
  ASSERT_GE(stranger, 0);
  // The link is stopped so it can be started again with the port chosen below.
  link_.stop();
  ShareData::Options o;
  o.listenerPort = setting;
  model_ = std::make_unique<ShareData>(o);
  ASSERT_TRUE(model_->listenerRunning()) << model_->listenerError().toStdString();
  // The listener could not bind the held port, so it must have moved to another one.
  ASSERT_NE(model_->listenerPort(), setting);
  link_.config.listener_port = c.listenerHeld ? model_->listenerPort() : 0;
  // Clears the counters so the counts below cover only the three replies sent in this test.
  LinkStats().clear();
  ASSERT_EQ(link_.start(), 0);

  model_test::Spy<std::shared_ptr<CamInfo>> status(model_.get(), &ShareData::handleUpdateCamInfo);
  model_test::Spy<const SettingsReply &> settings(model_.get(), &ShareData::settingsReplyArrived);
  model_test::Spy<> search(model_.get(), &ShareData::RefreshAutoSearchList);
  peer::replies::CameraStatus cam;
  cam.cam_id = "123456789";
  cam.model_id = 44;
  engine_.send({peer::replies::Status(cam)});
  engine_.send({peer::replies::SettingsReply(97, "123456789")});
  engine_.send({peer::replies::LanSearch({})});
  if (c.listenerHeld) {
    // The link counts a reply once it is sent, and the listener may have taken it before that.
    ASSERT_TRUE(Until([&] {
      return status.count() == 1 && settings.count() == 1 && search.count() == 1 &&
             LinkStats().replies_forwarded.load() >= 3;
    }, 5000));
    // Exactly three: one status, one settings reply and one search report, with no failures.
    EXPECT_EQ(LinkStats().replies_forwarded.load(), 3u);
    EXPECT_EQ(LinkStats().forward_failed.load(), 0u);
  } else {
    // With port 0 the link must fail to forward each of the three replies.
    ASSERT_TRUE(Until([] { return LinkStats().forward_failed.load() == 3; }, 5000));
    EXPECT_EQ(LinkStats().replies_forwarded.load(), 0u);
    // Handles any queued signals first, so a reply delivered late would still show up in the
    // counts.
    QCoreApplication::processEvents();
    EXPECT_EQ(status.count() + settings.count() + search.count(), 0);
  }
  char b[64];
  // MSG_DONTWAIT makes recv return a negative value at once when nothing is queued on the held
  // socket.
  EXPECT_LT(recv(stranger, b, sizeof b, MSG_DONTWAIT), 0) << "the other process heard a reply";
  close(stranger);
}

// Each instance is named after its case, so the two runs show as TheListenerMovedOn and
// NoListenerPort.
INSTANTIATE_TEST_SUITE_P(Rows, ForwardToTheHeldPort,
                         ::testing::Values(ForwardCase{"TheListenerMovedOn", true},
                                           ForwardCase{"NoListenerPort", false}),
                         [](const ::testing::TestParamInfo<ForwardCase> &i) { return std::string(i.param.name); });

}  // namespace
