// A camera the viewer first learns of from the rendezvous servers (its firmware and client model
// come with their answer), then finds on its own LAN and plays there. After a LAN play the engine
// reports the camera's status without a model, firmware or client model. The play's firmware check
// offers the catalogue's newer firmware, and the camera's firmware and client model outlive that
// status, so any later check (the panel's "check now for update") still knows them.
//
// The viewer is the program's own (ViewerWiring, the engine inside it); the catalogue comes from a
// firmware server on loopback named by the settings, as a user's configuration names it.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "link/share_data.h"
#include "ostrel/gui/catalogue_server.h"
#include "ostrel/gui/viewer_roads.h"
#include "peers/lan_camera.h"

namespace viewer_roads {
namespace {

namespace lk = ostrel::link;
using gui_test::CatalogueServer;

constexpr uint32_t kFirmware = 30605;

// The viewer's LAN: 127.0.0.0/24 behind an interface of its own, so 127.0.0.2 is a neighbour.
// The interface and the namespace's route_localnet it needs are put back with the road.
class LoopbackLan {
 public:
  LoopbackLan() {
    std::ifstream("/proc/sys/net/ipv4/conf/all/route_localnet") >> routeLocalnet_;
    ok_ = system("ip link add orf0 type veth peer name orf1 && "
                 "ip addr add 127.0.0.3/24 brd 127.0.0.255 dev orf0 noprefixroute && "
                 "sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.orf0.route_localnet=1 && "
                 "ip link set orf1 up && ip link set orf0 up") == 0;
  }
  ~LoopbackLan() {
    const std::string put = "sysctl -qw net.ipv4.conf.all.route_localnet=" + std::to_string(routeLocalnet_);
    if (system("ip link del orf0 2>/dev/null") != 0 || system(put.c_str()) != 0)
      ADD_FAILURE() << "the road's LAN interface stays";
  }
  bool ok() const { return ok_; }

 private:
  int routeLocalnet_ = 0;
  bool ok_ = false;
};

TEST_F(ViewerRoads, ALanPlayOfACameraTheServersKnowOffersTheCataloguesFirmware) {
  LoopbackLan lan;
  ASSERT_TRUE(lan.ok()) << "cannot make the test's LAN interface";
  CatalogueServer catalogue(R"({"products":[{"model":"DQX510","version":40000,"devices":"*","source":"*",)"
                            R"("url":"http://127.0.0.1:9/fw/fw.bin"}]})");
  ASSERT_TRUE(catalogue.listen());
  settings_.set("firmware_catalogue_url", catalogue.base().toStdString());
  settings_.set("lan_search_broadcast", "127.0.0.255");

  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 4);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  peer::CameraKnobs k = StreamingCamera(live);
  // The servers hold the firmware and client model ("P1", the catalogue's DQX510) the camera
  // registered with.
  peer::CameraRegistration reg = peer::FakeCamera(k).registration();
  reg.model_id = 5;
  reg.function_bits[0] = 0x09;
  reg.fw_version = kFirmware;
  reg.client_model_id = {'P', '1', 0, 0};
  for (const peer::RendezvousKnobs &knobs : peer::ThreeServers(reg, 1, 5)) {
    servers_.push_back(std::make_unique<peer::FakeRendezvous>(knobs));
    ASSERT_TRUE(servers_.back()->start()) << "a rendezvous server cannot bind";
  }
  StartCamera(k);
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}}));
  StartViewer();

  // The camera list's first query reaches the servers.
  ASSERT_TRUE(WaitFor(
      [] {
        const auto info = lk::ShareData::instance()->GetCamInfo(QString::fromLatin1(kCamId));
        return info && info->fw_version() == kFirmware;
      },
      20000))
      << "the servers' answer never named the camera's firmware";

  // Then the camera says it is on the viewer's LAN, without firmware or client model in its notice.
  peer::LanCamera neighbour;
  ASSERT_TRUE(neighbour.Open(peer::Endpoint::Of("127.0.0.2", 11111)));
  peer::LanAnswer hello;
  hello.model_id = 5;
  ASSERT_TRUE(neighbour.NoticeFrom(peer::Ipv4("127.0.0.2"), peer::Endpoint::Of("127.0.0.1", 11109), hello));
  QTest::qWait(300);

  // Every camera status the engine reports from here on.
  int statuses = 0;
  QObject::connect(lk::ShareData::instance(), &lk::ShareData::handleUpdateCamInfo, window(),
                   [&statuses](const std::shared_ptr<lk::CamInfo> &c) {
                     if (c && c->camID_str() == QLatin1String(kCamId)) ++statuses;
                   });
  ASSERT_TRUE(WaitFor([&] { return !lk::ShareData::instance()->lastesVersionInfo_Dict_For_HTTP().isEmpty(); }, 15000))
      << "no catalogue (" << catalogue.answered() << " answers)";
  PlayFromCameraList(kCamId);
  ASSERT_TRUE(WaitFor([&] { return tile(0)->playingVideo(); }, 30000)) << "tile 0 says " << tile(0)->statusText().toStdString();
  ASSERT_TRUE(WaitForAlert("new firmware available", 20000)) << "alerts: " << Alerts().join("|").toStdString();
  // The engine's status of the camera after the LAN play (no model, firmware or client model).
  ASSERT_TRUE(WaitFor([&] { return statuses > 0; }, 15000)) << "no camera status after the LAN play";
  bool named = false;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *box = qobject_cast<QMessageBox *>(w); box != nullptr && box->isVisible())
      named = named || box->informativeText().contains(QStringLiteral("v40000"));
  EXPECT_TRUE(named) << "the offer does not name the catalogue's firmware";
  // The camera's facts outlive the engine's status after the play.
  const auto info = lk::ShareData::instance()->GetCamInfo(QString::fromLatin1(kCamId));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fw_version(), kFirmware);
  EXPECT_EQ(info->clientModelID(), QStringLiteral("P1"));
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *box = qobject_cast<QMessageBox *>(w); box != nullptr && box->isVisible())
      if (QAbstractButton *cancel = box->button(QMessageBox::Cancel)) QTest::mouseClick(cancel, Qt::LeftButton);
}

}  // namespace
}  // namespace viewer_roads
