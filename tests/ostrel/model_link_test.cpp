// The whole road of a forwarded reply: fake engine -> the link's receive thread -> the model's
// listener -> ShareData on the GUI thread; and the model-ID query of a start going out through
// the link's builder.
#include <gtest/gtest.h>

#include <QThread>

#include "link/osr.h"
#include "link/requests.h"
#include "link/share_data.h"
#include "link_harness.h"
#include "model_test_support.h"
#include "peers/fake_engine.h"

using namespace ostrel::link;
using namespace std::chrono_literals;

namespace {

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
  void StartModel(std::function<void(const QByteArray &)> sender = nullptr) {
    ShareData::Options o;
    o.listenerPort = link_.config.listener_port;
    o.modelIdQuerySender = std::move(sender);
    model_ = std::make_unique<ShareData>(o);
    ASSERT_TRUE(model_->listenerRunning()) << model_->listenerError().toStdString();
  }

  linktest::LinkHarness link_;
  peer::FakeEngine engine_{{link_.config.engine_port, link_.config.viewer_port}};
  std::unique_ptr<ShareData> model_;
};

TEST_F(ModelOverLink, StatusRecordsArriveOnTheGuiThread) {
  StartModel();
  std::vector<QThread *> threads;
  QObject::connect(model_.get(), &ShareData::handleUpdateCamInfo, model_.get(),
                   [&](std::shared_ptr<CamInfo>) { threads.push_back(QThread::currentThread()); });
  model_test::Spy<std::shared_ptr<CamInfo>> spy(model_.get(), &ShareData::handleUpdateCamInfo);
  engine_.send({peer::EngineReplyWriter(20)
                    .Text(16, "123456789-1-44-68-17- 1 0 0 0 0 0 0-030604-7-P1")
                    .Text(16, "234567891-1-131-0-0-00000000000000")
                    .Finish()});
  while (spy.count() < 2 && spy.wait(5000)) {
  }
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(threads, (std::vector<QThread *>(2, QCoreApplication::instance()->thread())));
  EXPECT_EQ(spy.arg<0>(0)->fw_version(), 30604u);
  EXPECT_EQ(model_->CamInfoMutableDict().size(), 2);
}

TEST_F(ModelOverLink, ThreeKilobyteSearchReplyGivesThirtyLanCameras) {
  StartModel();
  peer::EngineReplyWriter w(16);
  w.U8(9, 0);
  for (int i = 0; i < 30; ++i) {
    const std::string rec = std::to_string(100000000 + i) + "-192.168.100.200-" + std::string(36, 'M') +
                            "-65535-1-131-136-34- 1 2 3 4 5 6 7";
    w.Text(12, rec);
  }
  const peer::Bytes reply = w.Finish();
  ASSERT_GT(reply.size(), 2900u);
  model_test::Spy<> refresh(model_.get(), &ShareData::RefreshAutoSearchList);
  engine_.send({reply});
  ASSERT_TRUE(refresh.wait(5000));
  EXPECT_EQ(model_->LocalCamsMutableDict().size(), 30);
  auto rec = model_->GetCamInfo(QStringLiteral("100000017"));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->modelID(), 131u);
  EXPECT_EQ(rec->functionBits(), (CamInfo::FunctionBits{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(ModelOverLink, SettingsReplyReachesItsTicket) {
  StartModel();
  const SettingsTicket ticket = model_->beginSettingsExchange(QStringLiteral("123456789"), {97});
  model_test::Spy<const SettingsReply &> arrived(model_.get(), &ShareData::settingsReplyArrived);
  engine_.send({peer::EngineReplyWriter(97).U8(1, 6).Text(2, "987654321").U8(9, 0).Finish()});
  engine_.send({peer::EngineReplyWriter(97).U8(1, 6).Text(2, "123456789").U8(9, 0).Be32(117, 1).Finish()});
  while (arrived.count() < 2 && arrived.wait(5000)) {
  }
  ASSERT_EQ(arrived.count(), 2);
  std::optional<SettingsReply> r = model_->replyFor(ticket);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->values.value(QStringLiteral("wiredDhcp_i")).toInt(), 1);
}

TEST_F(ModelOverLink, StartWithThreeCamerasQueriesTheirModels) {
  QFile f(QString::fromStdString(model_test::FixtureDir()) + QStringLiteral("/plist/id_array_three.bin"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  ASSERT_TRUE(WriteBytes(docs() + QStringLiteral("/id_array.plist"), f.readAll()));
  StartModel([](const QByteArray &records) {
    SendQueryingModelIDForCamIDsWithTLVData(reinterpret_cast<const uint8_t *>(records.constData()),
                                            static_cast<int>(records.size()));
  });
  std::optional<peer::EngineRequest> q = engine_.WaitRequest(19, 5000ms);
  ASSERT_TRUE(q);
  ASSERT_EQ(q->Count(2), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const peer::EngineTlv *id = q->Find(2, i);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->value.size(), 10u);
  }
  EXPECT_EQ(q->Text(2), "123456789");
  EXPECT_EQ(engine_.requests().size(), 1u);
}

}  // namespace
