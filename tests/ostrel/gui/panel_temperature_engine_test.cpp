// The temperature tab over the real engine link against the fake engine on loopback: one history
// request leaves, and of the scripted answers only the one for this camera, arriving after the
// tab took its ticket, completes the tab's poll.
#include <gtest/gtest.h>

#include "ostrel/gui/panel_logic_support.h"
#include "link/settings_requests.h"
#include "ostrel/link_harness.h"
#include "peers/engine_replies.h"
#include "peers/fake_engine.h"

namespace ostrel::panel::testing {
namespace {

using namespace std::chrono_literals;
using peer::EngineRequest;
using peer::ScriptedReply;

constexpr char kChartCam[] = "123456789";
constexpr char kOtherCam[] = "987654321";

class PanelTemperatureEngine : public model_test::DataFolders {
 protected:
  void SetUp() override {
    PanelApp();
    DataFolders::SetUp();
    ASSERT_TRUE(engine_.start());
    ASSERT_TRUE(listener_.start(link_.config.listener_port));
    ASSERT_EQ(link_.start(), 0);
    link::ShareData::Options o;
    o.startListener = false;
    model_ = std::make_unique<link::ShareData>(o);
    h_ = std::make_unique<PanelHarness>(true, QColor(10, 20, 200), [this](PanelEnv &env) {
      env.beginTemperatureExchange = [this](const QString &camID) {
        return model_->beginSettingsExchange(camID, {kTemperatureReplyType});
      };
      env.getTemperatureRecord = [](const QString &camID) { return link::GetTemperatureRecord(camID.toStdString()); };
    });
    h_->camera(kChartCam);
  }
  void TearDown() override {
    h_.reset();
    model_.reset();
    link_.stop();
    engine_.stop();
    DataFolders::TearDown();
  }
  // Hands the model the settings replies the link forwarded so far.
  void DeliverForwarded(size_t n) {
    ASSERT_TRUE(listener_.WaitCount(n, 3s)) << "forwarded " << listener_.count();
    const auto all = listener_.datagrams();
    for (size_t i = delivered_; i < all.size(); ++i)
      model_->handleDatagram(
          QByteArray(reinterpret_cast<const char *>(all[i].bytes.data()), static_cast<qsizetype>(all[i].bytes.size())));
    delivered_ = all.size();
  }
  // A history reply in the camera's short form: one zero byte for "no records yet".
  static peer::Bytes History(const char *camID) {
    return peer::replies::SettingsReply(159, camID, peer::replies::SettingsValues().TemperatureHistory());
  }

  linktest::LinkHarness link_;
  peer::FakeEngine engine_{{link_.config.engine_port, link_.config.viewer_port}};
  peer::UdpSink listener_;
  std::unique_ptr<link::ShareData> model_;
  std::unique_ptr<PanelHarness> h_;
  size_t delivered_ = 0;
};

TEST_F(PanelTemperatureEngine, OnlyThisCamerasLaterHistoryCompletesThePoll) {
  // A history for this camera from before the tab opened: older than any ticket the tab takes.
  engine_.send({History(kChartCam)});
  DeliverForwarded(1);
  // The answer to the tab's request: another camera's history first, then this camera's.
  engine_.on(158, [](const EngineRequest &) {
    return std::vector<ScriptedReply>{{History(kOtherCam)}, {History(kChartCam), 150ms}};
  });

  h_->panel->functionTabClicked(SETTING_TAB_TEMPERATURE_CHART);
  const auto request = engine_.WaitRequest(158, 3s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Text(2), std::optional<std::string>(kChartCam));
  EXPECT_EQ(request->Text(228), std::optional<std::string>("")) << "an empty text asks for the records";
  EXPECT_EQ(request->Find(14), nullptr);
  EXPECT_EQ(request->Find(15), nullptr);
  const auto &ticket = h_->panel->temperatureTicket();
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->camID, kChartCam);
  EXPECT_FALSE(model_->replyFor(*ticket)) << "the earlier history is stale";
  EXPECT_TRUE(model_->replyFor(link::SettingsTicket{kChartCam, {159}, -1, 0})) << "though it was read";

  DeliverForwarded(2);
  EXPECT_FALSE(model_->replyFor(*ticket)) << "another camera's history";
  EXPECT_TRUE(model_->replyFor(link::SettingsTicket{kOtherCam, {159}, -1, ticket->after})) << "though it was read";
  h_->ticker().tick();
  ASSERT_EQ(h_->logic.tickets.size(), 1u);
  EXPECT_EQ(h_->logic.tickets[0].camID, ticket->camID);
  EXPECT_EQ(h_->logic.tickets[0].after, ticket->after);

  DeliverForwarded(3);
  const auto reply = model_->replyFor(*ticket);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->msgType, 159);
  EXPECT_EQ(reply->camID, kChartCam);
  EXPECT_TRUE(reply->values.contains("Temperaturerecords_d"));

  size_t histories = 0;
  for (const EngineRequest &r : engine_.requests()) histories += r.type == 158;
  EXPECT_EQ(histories, 1u) << "one request for one tab click";
}

}  // namespace
}  // namespace ostrel::panel::testing
