// The settings panel end to end, inside the test's own network namespace: the engine runs as its
// own program (tools/wsqc) on the test's ports with no rendezvous servers, the settings camera on
// 127.0.0.2:11110 keeps what it is told, a LAN camera answers the engine's search from 127.0.0.2,
// and the panel (scripted dialogs, ticks every 100 ms) talks to the engine over the viewer's real
// link and reply listener on 127.0.0.1.
//
// The engine searches the LAN from its interfaces only, never from loopback: the namespace gets a
// veth interface on 127.0.0.3/24 (no route of its own, so 127.0.0.2 stays on loopback; loopback
// addresses allowed on it), whose broadcast comes back to this host, so the search reaches the
// LAN camera and the jobs then go straight to the camera's address.
//
// The host binary: $OSTREL_WSQC, else tools/wsqc beside the tests folder of this test binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "link/requests.h"
#include "ostrel/gui/panel_logic_support.h"
#include "ostrel/gui/wire_capture.h"
#include "ostrel/link_harness.h"
#include "peers/fake_engine.h"
#include "peers/lan_camera.h"
#include "peers/settings_camera.h"
#include "settings/core/settings_link.h"
#include "settings/pages/network_page_group.h"
#include "settings/pages/wifi_list_model.h"
#include "settings_panel/PanelWidgets.h"
#include "wsqc/integration/engine_host.h"

namespace ostrel::panel::testing {
namespace {

using namespace std::chrono_literals;

// The LAN camera's answer names this camera.
constexpr char kCam[] = "123045256";
const char *const kAdmin = "admin";
const char *const kAdminPassword = "pw";

peer::Bytes TextValue(const char *text) {
  peer::Bytes b(text, text + strlen(text));
  b.push_back(0);
  return b;
}

// What the camera holds before the test: a 640x480 video record (width bytes 80 02), a night-mode
// record (off, 18:00 to 6:30, lamp currently on), and the information codes.
peer::SettingsCameraKnobs CameraKnobs() {
  peer::SettingsCameraKnobs k;
  k.admin_user = kAdmin;
  k.admin_password = kAdminPassword;
  k.keep_writes = true;
  k.answer_bare_reads = true;
  k.video_record.assign(47, 0);
  k.video_record[0] = 15;                                       // frame rate
  k.video_record[1] = 0x00, k.video_record[2] = 0x02;           // 512 kbit/s
  k.video_record[3] = 0x80, k.video_record[4] = 0x02;           // width 640
  k.video_record[5] = 0xE0, k.video_record[6] = 0x01;           // height 480
  k.video_record[9] = 0x50;                                     // brightness 5
  k.video_record[36] = 13;                                      // model
  k.ir_record = {0, 18, 0, 6, 30, 0, 1, 0};
  k.store[58] = {127, 0, 0, 2};                                 // current address
  k.store[59] = TextValue("Wired-dhcp");                        // network type
  k.store[60] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};           // MAC address
  // Wired network: a fixed address, its mask, gateway and two name servers.
  k.store[12] = {0, 0, 0, 0};
  k.store[13] = {127, 0, 0, 20};
  k.store[14] = {255, 255, 255, 0};
  k.store[15] = {127, 0, 0, 1};
  k.store[16] = {127, 0, 0, 1};
  k.store[17] = {127, 0, 0, 1};
  return k;
}

class SettingsEndToEnd : public model_test::DataFolders {
 protected:
  void SetUp() override {
    PanelApp();
    DataFolders::SetUp();
    ASSERT_EQ(system("ip link add ose2e0 type veth peer name ose2e1 && "
                     "ip addr add 127.0.0.3/24 brd 127.0.0.255 dev ose2e0 noprefixroute && "
                     "sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.ose2e0.route_localnet=1 && "
                     "ip link set ose2e1 up && ip link set ose2e0 up"),
              0)
        << "cannot make the test's LAN interface";
    ASSERT_TRUE(camera_.start()) << "the settings camera cannot bind 127.0.0.2:11110";
    ASSERT_TRUE(lan_.Open()) << "the LAN camera cannot bind port 11111";

    const std::string path = engine_host::WsqcPath();
    ASSERT_EQ(access(path.c_str(), X_OK), 0) << "no wsqc host at " << path << " (set OSTREL_WSQC)";
    const std::string viewerPort = std::to_string(link_.config.viewer_port);
    const std::string enginePort = std::to_string(link_.config.engine_port);
    log_ = root().toStdString() + "/wsqc.log";
    ASSERT_TRUE(host_.Spawn({path, "--viewer-port", viewerPort, "--engine-port", enginePort},
                            {"OSTREL_LAN_SEARCH_BROADCAST=127.0.0.255"}, log_));
    ASSERT_TRUE(host_.WaitOutput("wsqc: engine port " + enginePort + ", viewer port " + viewerPort, 10s))
        << host_.Output();

    ASSERT_TRUE(listener_.start(link_.config.listener_port));
    ASSERT_TRUE(poke_.start(link_.config.mapping_wake_port));
    ASSERT_EQ(link_.start(), 0);
    h_ = std::make_unique<LogicHarness>(13, 0, &settings::EngineSettingsLink::instance());
    h_->node->camID_ = kCam;
    h_->node->password_ = QString(kAdminPassword);
    h_->panel->setNodeData(h_->node);
    pages::NetworkPageGroup::Deps d;
    d.makeProgressTicker = [] { return std::make_unique<settings::ManualTicker>(); };
    network_ = std::make_shared<pages::NetworkPageGroup>(h_->dialogs, d);
    h_->logic->addPageGroup(network_);
    network_->attachPanel(*h_->panel);

    FindCameraOnTheLan();
  }

  void TearDown() override {
    h_.reset();
    link_.stop();
    host_.Stop();
    camera_.stop();
    if (HasFailure()) std::cerr << "---- wsqc output ----\n" << host_.Output() << "\n";
    DataFolders::TearDown();
  }

  // The viewer's LAN search; the camera answers from 127.0.0.2 and the engine reports it.
  void FindCameraOnTheLan() {
    ASSERT_GT(link::AutoSearchRequest(), 0);
    std::vector<peer::Received> searches = lan_.TakeSearches(3s);
    ASSERT_FALSE(searches.empty()) << "the engine's search did not reach the LAN";
    ASSERT_TRUE(lan_.AnswerFrom(peer::Ipv4("127.0.0.2"), searches.front().from, peer::LanAnswer{}));
    ASSERT_TRUE(PumpUntil([this] { return forwardedOfType(16) > 0; }, 5s)) << "no search report";
  }

  size_t forwardedOfType(uint8_t type) const {
    size_t n = 0;
    for (const auto &d : listener_.datagrams()) n += d.bytes.size() > 5 && d.bytes[5] == type;
    return n;
  }

  // Runs the GUI side as the application would until `done`: the link's posted work, the replies
  // it forwarded handed to the model, and a panel tick every 100 ms.
  bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds bound = 5s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
      link_.poster.drain();
      const auto all = listener_.datagrams();
      for (size_t i = delivered_; i < all.size(); ++i)
        h_->model->handleDatagram(QByteArray(reinterpret_cast<const char *>(all[i].bytes.data()),
                                             static_cast<qsizetype>(all[i].bytes.size())));
      delivered_ = all.size();
      QCoreApplication::processEvents();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(100ms);
      h_->tick();
    }
  }

  void Credentials() {
    h_->dialogs.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{kAdmin, kAdminPassword});
  }
  QString FieldText(QWidget *w) {
    if (auto *b = qobject_cast<BorderedLabel *>(w)) return b->text();
    if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
    if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
    return {};
  }

  void Login() {
    Credentials();
    h_->panel->functionTabClicked(SETTING_TAB_CAMERA_SETTING);
    ASSERT_TRUE(PumpUntil([this] { return !h_->c().cameraSettingTable[0]->isHidden(); })) << "no login";
    ASSERT_TRUE(h_->dialogs.alerts().isEmpty()) << h_->dialogs.alerts().join("|").toStdString();
  }

  linktest::LinkHarness link_;
  peer::SettingsCamera camera_{CameraKnobs()};
  peer::LanCamera lan_;
  engine_host::Child host_;
  std::string log_;
  peer::UdpSink listener_;
  peer::UdpSink poke_;
  std::unique_ptr<LogicHarness> h_;
  std::shared_ptr<pages::NetworkPageGroup> network_;
  size_t delivered_ = 0;
};

TEST_F(SettingsEndToEnd, LoginThenTheInformationRead) {
  Login();
  EXPECT_FALSE(camera_.ReceivedWithOp(63).empty()) << "the login reached the camera as a settings read";

  h_->clickField(h_->c().cameraSettingTable[0]);
  auto &info = h_->c().informationItemArray;
  ASSERT_TRUE(PumpUntil([&] { return !info[1]->isHidden() && !FieldText(info[5]).isEmpty(); }))
      << "no information";
  EXPECT_EQ(FieldText(info[3]), "wired(DHCP)");
  EXPECT_EQ(FieldText(info[5]), "127.0.0.2");
  EXPECT_EQ(FieldText(info[7]), "00:11:22:AA:BB:CC");
  EXPECT_TRUE(h_->dialogs.alerts().isEmpty()) << h_->dialogs.alerts().join("|").toStdString();
}

TEST_F(SettingsEndToEnd, WiredReadThenAStaticWriteThenTheNewAddressesReadBack) {
  Login();
  auto &items = h_->c().wiredNetworkItemArray;
  auto edit = [&](int row) { return static_cast<QLineEdit *>(items[size_t(2 * row + 1)]); };
  auto openWired = [&] { h_->clickField(h_->c().cameraSettingTable2[SETTING_PAGE_WIRED_NETWORK - 10]); };
  openWired();
  ASSERT_TRUE(PumpUntil([&] { return edit(0)->text() == "127.0.0.20"; })) << edit(0)->text().toStdString();
  EXPECT_EQ(h_->c().wiredStateSegmentedControl->selectedSegment(), 1) << "a fixed address";
  EXPECT_EQ(edit(1)->text(), "255.255.255.0");

  const char *next[5] = {"127.0.0.21", "255.255.0.0", "127.0.0.22", "127.0.0.23", "127.0.0.24"};
  for (int i = 0; i < 5; ++i) edit(i)->setText(next[i]);
  h_->press(h_->c().updateButton);
  ASSERT_TRUE(PumpUntil([&] {
    for (const QString &a : h_->dialogs.alerts())
      if (a.startsWith(Key(settings::kUpdateSettingsSuccess))) return true;
    return false;
  })) << h_->dialogs.alerts().join("|").toStdString();
  const auto kept = camera_.stored();
  ASSERT_TRUE(kept.count(13));
  EXPECT_EQ(kept.at(13), (peer::Bytes{127, 0, 0, 21})) << "the camera holds the new address";
  ASSERT_TRUE(kept.count(17));
  EXPECT_EQ(kept.at(17), (peer::Bytes{127, 0, 0, 24}));

  // Read back into a cleared form.
  for (int i = 0; i < 5; ++i) edit(i)->clear();
  h_->press(h_->c().cancelButton);
  const size_t reads = camera_.ReceivedWithOp(63).size();
  openWired();
  ASSERT_TRUE(PumpUntil([&] { return camera_.ReceivedWithOp(63).size() > reads && edit(4)->text() == next[4]; }))
      << edit(4)->text().toStdString();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(edit(i)->text(), next[i]) << "row " << i;
  EXPECT_EQ(h_->c().wiredStateSegmentedControl->selectedSegment(), 1);
}

bool HasAlert(const QStringList &alerts, const QString &text) {
  for (const QString &a : alerts)
    if (a.startsWith(text)) return true;
  return false;
}

// The stream tab reads the camera's 640x480 record; writing it back unchanged leaves the camera
// holding width bytes 80 02 and height E0 01. The traffic of the engine and viewer ports, decoded
// apart from the system, shows 640x480 big-endian both ways.
TEST_F(SettingsEndToEnd, VideoReadOf640ThenItsUnchangedWriteKeeps8002) {
  // The requests travel to the engine port, its replies to the viewer port.
  wire_test::WireCapture capture, replies;
  ASSERT_TRUE(capture.start(link_.config.engine_port));
  ASSERT_TRUE(replies.start(link_.config.viewer_port));
  h_->panel->functionTabClicked(SETTING_TAB_STREAM);
  auto *size = qobject_cast<ClickableField *>(h_->c().streamSettingTable[5]);
  ASSERT_NE(size, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return size->text() == "640x480(VGA)"; }))
      << size->text().toStdString() << " (record width "
      << link::gIPCSettings_ipad[link::kSettingsChannel].videoWidth() << ")";
  const auto reads = camera_.ReceivedWithOp(16);
  ASSERT_FALSE(reads.empty()) << "the video read reached the camera";
  ASSERT_TRUE(h_->dialogs.alerts().isEmpty()) << h_->dialogs.alerts().join("|").toStdString();

  Credentials();
  h_->press(h_->c().updateButton);
  ASSERT_TRUE(PumpUntil([&] { return HasAlert(h_->dialogs.alerts(), Key(settings::kUpdateSettingsSuccess)); }))
      << h_->dialogs.alerts().join("|").toStdString();
  // The engine may send the write again before the camera's answer is in: every copy holds 80 02.
  const auto writes = camera_.ReceivedWithOp(13);
  ASSERT_FALSE(writes.empty());
  for (const peer::Bytes &w : writes) {
    ASSERT_GT(w.size(), 69u);
    EXPECT_EQ((peer::Bytes{w[66], w[67]}), (peer::Bytes{0x80, 0x02}));
  }
  const peer::Bytes kept = camera_.video_record();
  ASSERT_GE(kept.size(), 7u);
  EXPECT_EQ((peer::Bytes{kept[3], kept[4]}), (peer::Bytes{0x80, 0x02})) << "the camera still holds width 640";
  EXPECT_EQ((peer::Bytes{kept[5], kept[6]}), (peer::Bytes{0xE0, 0x01})) << "and height 480";
  EXPECT_EQ(kept[0], 15) << "and its frame rate";

  const QString file = capture.finish(), replyFile = replies.finish();
  ASSERT_FALSE(file.isEmpty()) << "the capture saw its end mark";
  ASSERT_FALSE(replyFile.isEmpty()) << "the reply capture saw its end mark";
  QString decoded, decodedReplies;
  ASSERT_TRUE(model_test::RunPython(QString::fromLatin1(wire_test::kWireDecoder), {file}, &decoded));
  ASSERT_TRUE(model_test::RunPython(QString::fromLatin1(wire_test::kWireDecoder), {replyFile}, &decodedReplies));
  const QStringList reply = wire_test::DecodedRequest(decodedReplies, 12);
  EXPECT_TRUE(reply.contains("4=0280")) << decodedReplies.toStdString();
  EXPECT_TRUE(reply.contains("5=01e0"));
  const QStringList write = wire_test::DecodedRequest(decoded, 13);
  EXPECT_TRUE(write.contains("4=0280")) << decoded.toStdString();
  EXPECT_TRUE(write.contains("5=01e0"));
  EXPECT_TRUE(write.contains("14=61646d696e00")) << "the user \"admin\"";
}

// The video tab's night-mode section: read (off, 18:00 to 6:30), switch to the schedule and end
// it at 7, write; the camera keeps it, and a second read shows it.
TEST_F(SettingsEndToEnd, NightModeReadThenWriteThenReadBack) {
  h_->panel->functionTabClicked(SETTING_TAB_VIDEO);
  ASSERT_TRUE(PumpUntil(
      [&] { return !camera_.ReceivedWithOp(16).empty() && !h_->c().videoSettingTable[2]->isHidden(); }))
      << "no video record, or no night-mode row for this model";
  h_->clickField(h_->c().videoSettingTable[2]);
  ASSERT_TRUE(PumpUntil([&] { return !h_->c().currentStatusText->isHidden(); }))
      << "no night-mode read: " << h_->dialogs.alerts().join("|").toStdString();
  const size_t nightReads = camera_.ReceivedWithOp(22).size();
  ASSERT_GT(nightReads, 0u);
  EXPECT_EQ(h_->logic->nightMode().mode, 0);
  EXPECT_EQ(h_->logic->nightMode().startHour, 18);
  EXPECT_EQ(h_->logic->nightMode().stopHour, 6);
  ASSERT_TRUE(h_->dialogs.alerts().isEmpty()) << h_->dialogs.alerts().join("|").toStdString();

  h_->logic->chooseRow(LIST_OPTION, 1);
  h_->logic->comboBoxSelectionIsChanging(COMBO_END_HOUR, 7);
  Credentials();
  h_->press(h_->c().updateButton);
  ASSERT_TRUE(PumpUntil([&] { return HasAlert(h_->dialogs.alerts(), Key(settings::kUpdateSettingsSuccess)); }))
      << h_->dialogs.alerts().join("|").toStdString();
  ASSERT_FALSE(camera_.ReceivedWithOp(24).empty());
  const peer::Bytes kept = camera_.ir_record();
  ASSERT_GE(kept.size(), 8u);
  EXPECT_EQ(kept[0], 1) << "by schedule";
  EXPECT_EQ(kept[1], 18);
  EXPECT_EQ(kept[3], 7) << "the new end hour";
  EXPECT_EQ(kept[4], 30);
  EXPECT_EQ(kept[6], 1) << "the lamp's current state is the camera's own";

  h_->logic->comboBoxSelectionIsChanging(COMBO_END_HOUR, 0);
  h_->clickField(h_->c().videoSettingTable[2]);
  ASSERT_TRUE(PumpUntil([&] {
    return camera_.ReceivedWithOp(22).size() > nightReads && !h_->c().currentStatusText->isHidden() &&
           h_->logic->nightMode().stopHour == 7;
  })) << "stop hour " << h_->logic->nightMode().stopHour;
  EXPECT_EQ(h_->logic->nightMode().mode, 1);
  EXPECT_EQ(h_->logic->nightMode().startHour, 18);
  EXPECT_FALSE(h_->c().comboBox_endHour->isHidden());
  EXPECT_EQ(h_->c().comboBox_endHour->currentIndex(), 7);
}

}  // namespace
}  // namespace ostrel::panel::testing
