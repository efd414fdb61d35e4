// The panel with its logic over the real engine link, against the fake engine on loopback: the
// engine answers from a small settings store, the link forwards the replies to the model's
// listener port and fills the video record, and the panel shows and writes what came back.
#include <gtest/gtest.h>

#include <array>
#include <mutex>

#include "link/result_wait.h"
#include "ostrel/gui/panel_logic_support.h"
#include "ostrel/link_harness.h"
#include "peers/engine_replies.h"
#include "peers/fake_engine.h"

namespace ostrel::panel::testing {
namespace {

using namespace std::chrono_literals;
using peer::EngineRequest;
namespace replies = peer::replies;
using peer::ScriptedReply;

// The nine-character camera ID that the fake engine puts in its replies; the harness node uses the
// same ID.
constexpr char kCam[] = "123456789";

// Each test gets a fake engine, a UDP sink on the link's listener port, the real engine link and a
// logic harness wired to that link.
class PanelLogicEngine : public model_test::DataFolders {
 protected:
  // The listener must be bound and the link started before the harness exists. Any failed start
  // ends the test in SetUp.
  void SetUp() override {
    PanelApp();  // the widgets' application object, before the data folders make a plain one
    DataFolders::SetUp();
    ASSERT_TRUE(engine_.start());
    ASSERT_TRUE(listener_.start(link_.config.listener_port));
    ASSERT_EQ(link_.start(), 0);
    // Model 13 is the model whose video tab shows the night-mode row (see
    // VideoTabHidesNightModeSectionWithoutSupport). No feature bits, and requests go through the
    // real link singleton.
    h_ = std::make_unique<LogicHarness>(13, 0, &settings::EngineSettingsLink::instance());
  }
  void TearDown() override {
    // The harness goes first, so the logic is gone before the link it sends on stops.
    h_.reset();
    link_.stop();
    engine_.stop();
    DataFolders::TearDown();
  }
  // Runs the link's posted work (video replies) once `n` tasks in all have been posted.
  void ApplyPosted(size_t n) {
    // `n` counts every task posted since the link started, not just new ones, which is why callers
    // pass a running total.
    ASSERT_TRUE(link_.poster.WaitPosted(n, 3s)) << "posted " << link_.poster.posted() << " of " << n;
    // Runs the posted work on the test thread, where the widgets live.
    link_.poster.drain();
  }
  // Hands the model the settings replies the link forwarded so far.
  void DeliverForwarded(size_t n) {
    // `n` is also a running total, so DeliverForwarded(3) waits for a third datagram in all.
    ASSERT_TRUE(listener_.WaitCount(n, 3s)) << "forwarded " << listener_.count();
    const auto all = listener_.datagrams();
    // Starts at delivered_, so each forwarded datagram reaches the model exactly once however
    // often this is called.
    for (size_t i = delivered_; i < all.size(); ++i)
      h_->model->handleDatagram(
          QByteArray(reinterpret_cast<const char *>(all[i].bytes.data()), static_cast<qsizetype>(all[i].bytes.size())));
    delivered_ = all.size();
  }

  // Declared before engine_, because engine_'s initializer reads link_'s ports and members are
  // built in declaration order.
  linktest::LinkHarness link_;
  peer::FakeEngine engine_{{link_.config.engine_port, link_.config.viewer_port}};
  peer::UdpSink listener_;
  // Built in SetUp, only after the link is running.
  std::unique_ptr<LogicHarness> h_;
  size_t delivered_ = 0;
};

TEST_F(PanelLogicEngine, LoginThenTheInformationRead) {
  // The login request 138 is answered by one 139 naming kCam, with no values.
  engine_.on(138, [](const EngineRequest &) {
    return std::vector<ScriptedReply>{{replies::SettingsReply(139, kCam)}};
  });
  // The information read 94 is answered by 95, carrying text 157 as the network type.
  engine_.on(94, [](const EngineRequest &) {
    return std::vector<ScriptedReply>{
        {replies::SettingsReply(95, kCam, replies::SettingsValues().Text(157, "Wired-dhcp"))}};
  });
  // Records the network type of each information reply it is handed and owns no other page.
  struct Info : PageGroup {
    std::vector<QString> *types;
    explicit Info(std::vector<QString> *t) : types(t) {}
    bool ownsPage(int page) const override { return page == SETTING_PAGE_INFORMATION; }
    void load(int, const QVariantMap &reply, PageHost &) override {
      types->push_back(reply.value("currentNetworkType_s").toString());
    }
  };
  std::vector<QString> networkTypes;
  h_->logic->addPageGroup(std::make_shared<Info>(&networkTypes));

  // Empty user and password fields; the assertion below shows the empty user leaves as the text
  // "null".
  h_->dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"", ""});
  h_->panel->functionTabClicked(SETTING_TAB_CAMERA_SETTING);
  auto login = engine_.WaitRequest(138, 3s);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->Text(14), std::optional<std::string>("null"));
  // The 139 reply is the first datagram the link forwards. The tick lets the logic act on it and
  // lay out the headers.
  DeliverForwarded(1);
  h_->tick();
  for (QWidget *w : h_->c().cameraSettingTable) EXPECT_FALSE(w->isHidden());

  // Header 0 is the information header; clicking it sends 94, whose 95 is the second datagram
  // forwarded.
  h_->clickField(h_->c().cameraSettingTable[0]);
  ASSERT_TRUE(engine_.WaitRequest(94, 3s));
  DeliverForwarded(2);
  h_->tick();
  // Exactly one load: the 95 reply reached the group once.
  ASSERT_EQ(networkTypes.size(), 1u);
  EXPECT_TRUE(networkTypes[0].startsWith("Wired"));
  EXPECT_TRUE(h_->dialogs.alerts().isEmpty());
}

// The camera keeps its video size and night-mode values; a write then a read round-trips.
TEST_F(PanelLogicEngine, VideoAndNightModeRoundTrip) {
  // The engine's handlers read and write `video` and `night`, and the lock serialises those
  // handlers.
  std::mutex m;
  replies::VideoSettings video;
  video.width = 640;
  video.height = 480;
  video.frame_rate = 15;
  video.model_id = 13;
  replies::NightMode night;
  night.start_hour = 18;
  night.stop_hour = 6;
  night.stop_min = 30;
  night.current_state = 1;
  night.numbers_supported = 1;
  // Every 11 read answers with the record as it stands now, so a write through 13 shows up in the
  // next read.
  engine_.on(11, [&](const EngineRequest &) {
    std::lock_guard<std::mutex> l(m);
    return std::vector<ScriptedReply>{{replies::VideoSettingsRead(video)}};
  });
  engine_.on(13, [&](const EngineRequest &r) {
    std::lock_guard<std::mutex> l(m);
    // Each size is two bytes, high byte first; for example, 0x02 0x80 gives 2 << 8 | 0x80 = 640. A
    // variable missing or of another length leaves the stored value as it was.
    if (auto *t = r.Find(4); t && t->value.size() == 2) video.width = uint16_t(t->value[0] << 8 | t->value[1]);
    if (auto *t = r.Find(5); t && t->value.size() == 2) video.height = uint16_t(t->value[0] << 8 | t->value[1]);
    return std::vector<ScriptedReply>{{replies::JobDone(14)}};
  });
  engine_.on(39, [&](const EngineRequest &) {
    std::lock_guard<std::mutex> l(m);
    return std::vector<ScriptedReply>{{replies::NightModeRead(night)}};
  });
  // Pairs each variable with the field at the same index. Only variables present in the request
  // overwrite their field, so unwritten fields keep the earlier read's values.
  engine_.on(41, [&](const EngineRequest &r) {
    std::lock_guard<std::mutex> l(m);
    uint8_t *const fields[] = {&night.mode,     &night.start_hour, &night.start_min,         &night.stop_hour,
                               &night.stop_min, &night.manual_on,  &night.numbers_supported, &night.numbers};
    const uint8_t vars[] = {54, 55, 56, 57, 58, 59, 84, 85};
    for (size_t i = 0; i < std::size(vars); ++i)
      if (auto v = r.Le(vars[i])) *fields[i] = uint8_t(*v);
    return std::vector<ScriptedReply>{{replies::JobDone(42)}};
  });

  // Video: read 640x480, write it back unchanged.
  size_t posted = 0;
  h_->panel->functionTabClicked(SETTING_TAB_STREAM);
  ASSERT_TRUE(engine_.WaitRequest(11, 3s));
  // Video replies come back as posted link work, not as forwarded datagrams, so the first read
  // needs one posted task applied.
  ApplyPosted(++posted);
  h_->tick();
  ASSERT_TRUE(h_->dialogs.alerts().isEmpty());
  EXPECT_EQ(qobject_cast<ClickableField *>(h_->c().streamSettingTable[5])->text(), "640x480(VGA)");
  h_->dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  h_->press(h_->c().updateButton);
  auto write = engine_.WaitRequest(13, 3s);
  ASSERT_TRUE(write);
  ASSERT_NE(write->Find(4), nullptr);
  // The unchanged 640x480 goes back as 0x0280 and 0x01E0, high byte first.
  EXPECT_EQ(write->Find(4)->value, (peer::Bytes{0x02, 0x80}));
  EXPECT_EQ(write->Find(5)->value, (peer::Bytes{0x01, 0xE0}));
  ApplyPosted(++posted);
  // The write's outcome is shown only after five ticks, so five are given before the alert is
  // checked.
  h_->tick(5);
  EXPECT_EQ(h_->dialogs.alerts(), QStringList{Key(settings::kUpdateSettingsSuccess)});

  // Night mode: read, change the mode to "schedule" and its end, write, read back.
  h_->panel->functionTabClicked(SETTING_TAB_VIDEO);
  // The video tab reads 11 again before its rows are filled.
  ASSERT_TRUE(engine_.WaitRequest(11, 3s, 1));
  ApplyPosted(++posted);
  h_->tick();
  h_->clickField(h_->c().videoSettingTable[2]);
  ASSERT_TRUE(engine_.WaitRequest(39, 3s));
  // The 40 reply is the first datagram this test forwards; the video replies before it took the
  // posted path.
  DeliverForwarded(1);
  h_->tick();
  EXPECT_FALSE(h_->c().currentStatusText->isHidden());
  // Row 1 of the option list, which the check below reads back as mode 1.
  h_->logic->chooseRow(LIST_OPTION, 1);
  // The end-hour combo goes to index 7, later read back as stopHour 7.
  h_->logic->comboBoxSelectionIsChanging(COMBO_END_HOUR, 7);
  h_->dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
  h_->press(h_->c().updateButton);
  ASSERT_TRUE(engine_.WaitRequest(41, 3s));
  // The 42 job-done reply is the second forwarded datagram.
  DeliverForwarded(2);
  h_->tick();
  EXPECT_EQ(h_->dialogs.alerts().last(), Key(settings::kUpdateSettingsSuccess));

  h_->clickField(h_->c().videoSettingTable[2]);
  ASSERT_TRUE(engine_.WaitRequest(39, 3s, 1));
  // The read after the write is the third. It must show mode 1 and stop hour 7 as written, while
  // the start hour keeps 18 from the first read.
  DeliverForwarded(3);
  h_->tick();
  EXPECT_EQ(h_->logic->nightMode().mode, 1);
  EXPECT_EQ(h_->logic->nightMode().stopHour, 7);
  EXPECT_EQ(h_->logic->nightMode().startHour, 18);
  EXPECT_FALSE(h_->c().comboBox_endHour->isHidden());
  EXPECT_EQ(h_->c().comboBox_endHour->currentIndex(), 7);
}

}  // namespace
}  // namespace ostrel::panel::testing
