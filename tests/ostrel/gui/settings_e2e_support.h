// The settings panel end to end, inside the test's own network namespace: the engine runs as its
// own program (tools/wsqc) on the test's ports with no rendezvous servers, the settings camera on
// 127.0.0.2:11110 keeps what it is told, a LAN camera answers the engine's search from 127.0.0.2,
// and the panel (scripted dialogs, ticks every 100 ms, the application's timers too) talks to
// the engine over the viewer's real link and reply listener on 127.0.0.1.
//
// The engine searches the LAN from its interfaces only, never from loopback: the namespace gets a
// veth interface on 127.0.0.3/24 (no route of its own, so 127.0.0.2 stays on loopback; loopback
// addresses allowed on it), whose broadcast comes back to this host, so the search reaches the
// LAN camera and the jobs then go straight to the camera's address.
//
// The host binary: $OSTREL_WSQC, else tools/wsqc beside the tests folder of this test binary.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "base/config.h"
#include "link/requests.h"
#include "settings/core/admin_session.h"
#include "ostrel/gui/panel_logic_support.h"
#include "ostrel/link_harness.h"
#include "peers/fake_engine.h"
#include "peers/lan_camera.h"
#include "peers/settings_camera.h"
#include "settings/core/settings_link.h"
#include "settings/pages/network_page_group.h"
#include "settings/pages/wifi_list_model.h"
#include "settings/panel/panel_widgets.h"
#include "wsqc/integration/engine_host.h"

namespace ostrel::panel::testing {

using namespace std::chrono_literals;

// The LAN camera's answer names this camera.
inline constexpr char kCam[] = "123045256";
inline const char *const kAdmin = "admin";
inline const char *const kAdminPassword = "pw";

inline peer::Bytes Be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline uint32_t Be32At(const peer::Bytes &b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
// A kept text value up to its terminating zero.
inline std::string KeptText(const std::map<uint16_t, peer::Bytes> &kept, uint16_t code) {
  auto it = kept.find(code);
  if (it == kept.end()) return "<none>";
  const peer::Bytes &b = it->second;
  return std::string(b.begin(), std::find(b.begin(), b.end(), uint8_t(0)));
}

inline peer::Bytes TextValue(const char *text) {
  peer::Bytes b(text, text + strlen(text));
  b.push_back(0);
  return b;
}

// What the camera holds before the test: a 640x480 video record (width bytes 80 02), a night-mode
// record (off, 18:00 to 6:30, lamp currently on), and the information codes.
inline peer::SettingsCameraKnobs CameraKnobs() {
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

// The rig: the engine host, the settings camera, the LAN camera and the viewer's link, with the
// replies the link forwards handed to the model a suite names. No panel of its own.
class SettingsE2eRig : public model_test::DataFolders {
 protected:
  void SetUp() override {
    // What the application builds (the panel, the windows) beats ten times a second instead of
    // once, as the harness's own ticks do: a reboot's hold of 30 beats passes in three seconds and
    // a read in a tenth of one.
    usualSettings_ = CurrentSettings();
    Settings fast = usualSettings_;
    ASSERT_TRUE(fast.set("settings_tick_ms", "100"));
    SetCurrentSettings(fast);
    PanelApp();
    DataFolders::SetUp();
    ASSERT_EQ(system("ip link add ose2e0 type veth peer name ose2e1 && "
                     "ip addr add 127.0.0.3/24 brd 127.0.0.255 dev ose2e0 noprefixroute && "
                     "sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.ose2e0.route_localnet=1 && "
                     "ip link set ose2e1 up && ip link set ose2e0 up"),
              0)
        << "cannot make the test's LAN interface";
    peer::SettingsCameraKnobs knobs = CameraKnobs();
    AddKnobs(knobs);
    camera_.set_knobs(std::move(knobs));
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
    ASSERT_EQ(link_.start(), 0);
  }

  void TearDown() override {
    link_.stop();
    host_.Stop();
    camera_.stop();
    if (HasFailure()) std::cerr << "---- wsqc output ----\n" << host_.Output() << "\n";
    // The suite's next test runs in this process and namespace, and makes the pair again.
    if (system("ip link del ose2e0 2>/dev/null") != 0) ADD_FAILURE() << "the test's LAN interface was not there";
    // A login the camera accepted lasts as long as the viewer runs; the next test is a new start.
    settings::AdminSession::forget(QString::fromLatin1(kCam));
    DataFolders::TearDown();
    SetCurrentSettings(usualSettings_);
  }

  // The model the forwarded replies go to, and one tick of the suite's settings poll (nothing
  // when the suite's poll runs on real timers).
  virtual link::ShareData &ReplyModel() = 0;
  virtual void TickPoll() {}

  // The viewer's LAN search; the camera answers from 127.0.0.2 and the engine reports it.
  // The viewer's LAN search, which the camera answers from 127.0.0.2 with `answer`. The engine also
  // searches as it starts, sends each search more than once, and starts its list of LAN cameras
  // afresh with each search: the camera answers every search it hears, and the search is over
  // when the last report, sent after the last answer, names the camera and no search has come
  // for half a second.
  void FindCameraOnTheLan(const peer::LanAnswer &answer = {}) {
    ASSERT_GT(link::AutoSearchRequest(), 0);
    size_t answered = 0;
    bool heard = false;
    auto lastAnswer = std::chrono::steady_clock::now();
    const bool named = PumpUntil(
        [&] {
          for (const peer::Received &search : lan_.TakeSearches(50ms)) {
            heard = true;
            answered = forwardedOfType(16);
            lastAnswer = std::chrono::steady_clock::now();
            lan_.AnswerFrom(peer::Ipv4("127.0.0.2"), search.from, answer);
          }
          return heard && forwardedOfType(16) > answered && lastReportNames(answer) &&
                 std::chrono::steady_clock::now() - lastAnswer > 500ms;
        },
        15s);
    ASSERT_TRUE(heard) << "the engine's search did not reach the LAN";
    ASSERT_TRUE(named) << "the last search report does not name the camera";
  }

  // Whether the last search report (type 16) names the camera of `answer`.
  bool lastReportNames(const peer::LanAnswer &answer) const {
    // Each three digits of the ID travel as one byte, one less than their value.
    char id[16];
    snprintf(id, sizeof id, "%03d%03d%03d", answer.cam_id[0] + 1, answer.cam_id[1] + 1, answer.cam_id[2] + 1);
    const auto all = listener_.datagrams();
    for (auto d = all.rbegin(); d != all.rend(); ++d)
      if (d->bytes.size() > 5 && d->bytes[5] == 16)
        return std::search(d->bytes.begin(), d->bytes.end(), id, id + 9) != d->bytes.end();
    return false;
  }

  size_t forwardedOfType(uint8_t type) const {
    size_t n = 0;
    for (const auto &d : listener_.datagrams()) n += d.bytes.size() > 5 && d.bytes[5] == type;
    return n;
  }

  // One turn of the GUI side: the link's posted work, the replies it forwarded since the last turn
  // handed to the model, and the events they posted.
  void Deliver() {
    link_.poster.drain();
    const auto all = listener_.datagrams();
    for (size_t i = delivered_; i < all.size(); ++i)
      ReplyModel().handleDatagram(QByteArray(reinterpret_cast<const char *>(all[i].bytes.data()),
                                             static_cast<qsizetype>(all[i].bytes.size())));
    delivered_ = all.size();
    QCoreApplication::processEvents();
  }

  // Runs the GUI side as the application would until `done`: the link's posted work, the replies
  // it forwarded handed to the model, and a poll tick every 100 ms.
  bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds bound = 5s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
      Deliver();
      if (done()) {
        // What `done` saw may have come in after the delivery it followed: it is handed over too.
        Deliver();
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(100ms);
      TickPoll();
    }
  }

  // What a suite adds to the camera's knobs before it starts.
  virtual void AddKnobs(peer::SettingsCameraKnobs &) {}

  linktest::LinkHarness link_;
  peer::SettingsCamera camera_{CameraKnobs()};
  peer::LanCamera lan_;
  engine_host::Child host_;
  std::string log_;
  peer::UdpSink listener_;
  size_t delivered_ = 0;
  Settings usualSettings_;
};

// The rig with the panel on its harness (scripted dialogs, manual ticks, a private model).
class SettingsE2eFixture : public SettingsE2eRig {
 protected:
  void SetUp() override {
    SettingsE2eRig::SetUp();
    if (HasFatalFailure()) return;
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
    SettingsE2eRig::TearDown();
  }

  link::ShareData &ReplyModel() override { return *h_->model; }
  void TickPoll() override {
    if (h_) h_->tick();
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

  std::unique_ptr<LogicHarness> h_;
  std::shared_ptr<pages::NetworkPageGroup> network_;
};

inline bool HasAlert(const QStringList &alerts, const QString &text) {
  for (const QString &a : alerts)
    if (a.startsWith(text)) return true;
  return false;
}

}  // namespace ostrel::panel::testing
