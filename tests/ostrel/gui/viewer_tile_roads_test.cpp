// Roads of the wall's tiles and their recordings, through the viewer the program wires
// (ViewerWiring, in the test's process) with the real engine, the simulated cameras and their
// rendezvous servers, acted out with clicks:
//
//   Firmware         two cameras offering firmware at once: one prompt at a time, the credentials
//                    of the one accepted before the other's prompt.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDate>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <memory>
#include <vector>

#include "link/path.h"
#include "link/share_data.h"
#include "media/channel_state.h"
#include "media/frame_store.h"
#include "media/ts_demux.h"
#include "ostrel/gui/catalogue_server.h"
#include "ostrel/gui/viewer_roads.h"
#include "ostrel/gui/xvfb_support.h"
#include "view/view_media.h"
#include "view/wall_geometry.h"

namespace {

namespace lk = ostrel::link;
using namespace viewer_roads;
using ostrel::view::kConnectButton;
using ostrel::view::kRecordButton;

// The boxes over the viewer's windows now: alerts, prompts and their forms.
std::vector<QDialog *> BoxesShown() {
  std::vector<QDialog *> shown;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *d = qobject_cast<QDialog *>(w); d != nullptr && d->isVisible() && d->windowModality() != Qt::NonModal)
      shown.push_back(d);
  return shown;
}

// The camera's stream at the camera's own pace, or all at once.
peer::CameraKnobs StreamingCamera(const QByteArray &stream, const char *id = kCamId,
                                  const char *ip = "127.0.0.2") {
  peer::CameraKnobs k;
  k.camera_id = id;
  k.password = kPassword;
  k.model_id = 5;
  k.function_version = 0x44;
  k.robust = true;
  k.stream = BytesOf(stream);
  k.query = peer::Endpoint::Of(ip, 11110);
  k.media = peer::Endpoint::Of(ip, 20000);
  return k;
}

// ---- Firmware prompts ----

TEST_F(ViewerRoads, TwoCamerasOfferingFirmwareAtOncePromptOneAtATime) {
  gui_test::CatalogueServer catalogue(R"({"products":[{"model":"DQX510","version":40000,"devices":"*","source":"*",)"
                                      R"("url":"http://127.0.0.1:9/fw/fw.bin"}]})");
  ASSERT_TRUE(catalogue.listen());
  settings_.set("firmware_catalogue_url", catalogue.base().toStdString());
  const QByteArray live = MakeStream(dir_.path(), "live", "320x240", 10);
  ASSERT_GT(live.size(), 10000) << "ffmpeg made no stream";
  // Two cameras of the catalogue's model ("P1", its DQX510) with older firmware.
  std::vector<peer::CameraRegistration> regs;
  std::vector<std::unique_ptr<peer::FakeCamera>> cameras;
  for (const auto &[id, ip] : {std::pair{kCamId, "127.0.0.2"}, std::pair{"111222233", "127.0.0.3"}}) {
    const peer::CameraKnobs k = StreamingCamera(live, id, ip);
    cameras.push_back(std::make_unique<peer::FakeCamera>(k));
    ASSERT_TRUE(cameras.back()->start()) << "a camera cannot bind " << ip;
    peer::CameraRegistration reg = cameras.back()->registration();
    reg.model_id = 5;
    reg.function_bits[0] = 0x09;
    reg.fw_version = 30605;
    reg.client_model_id = {'P', '1', 0, 0};
    regs.push_back(reg);
  }
  for (const peer::RendezvousKnobs &knobs : peer::ThreeServers(regs, 1, 5)) {
    servers_.push_back(std::make_unique<peer::FakeRendezvous>(knobs));
    ASSERT_TRUE(servers_.back()->start()) << "a rendezvous server cannot bind";
  }
  ASSERT_TRUE(WriteCameraList({{"porch", kCamId, kPassword, 5}, {"hall", "111222233", kPassword, 5}}));
  StartViewer();
  ASSERT_TRUE(WaitFor(
      [] {
        for (const char *id : {kCamId, "111222233"}) {
          const auto info = lk::ShareData::instance()->GetCamInfo(QString::fromLatin1(id));
          if (!info || info->fw_version() != 30605) return false;
        }
        return !lk::ShareData::instance()->lastesVersionInfo_Dict_For_HTTP().isEmpty();
      },
      20000))
      << "no catalogue, or the servers' answers never named the cameras' firmware";

  PlayFromCameraList(kCamId);
  QTest::mouseClick(tile(1), Qt::LeftButton, {}, tile(1)->rect().center());
  ASSERT_EQ(wall()->selectedPlayerNumber(), 1);
  PlayFromCameraList("111222233");
  ASSERT_TRUE(WaitFor([&] { return tile(0)->playingVideo() && tile(1)->playingVideo(); }, 30000))
      << "tile 0 says " << tile(0)->statusText().toStdString() << ", tile 1 " << tile(1)->statusText().toStdString();
  // Both prompts come 2 s after their tile's first picture; never two boxes at once.
  size_t most = 0;
  WaitFor(
      [&] {
        most = std::max(most, BoxesShown().size());
        return false;
      },
      4000);
  EXPECT_EQ(most, 1u) << "boxes stacked over the window";
  std::vector<QDialog *> boxes = BoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  auto *first = qobject_cast<QMessageBox *>(boxes[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), localized("new firmware available"));
  QWidget *firstTile = first->parentWidget();
  ASSERT_TRUE(firstTile == tile(0) || firstTile == tile(1));

  // Ok: its credentials come next, before the other camera's prompt.
  QTest::mouseClick(first->button(QMessageBox::Ok), Qt::LeftButton);
  QDialog *credentials = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    boxes = BoxesShown();
    credentials = boxes.size() == 1 && qobject_cast<QMessageBox *>(boxes[0]) == nullptr ? boxes[0] : nullptr;
    return credentials != nullptr;
  }, 5000)) << BoxesShown().size() << " boxes";
  EXPECT_EQ(credentials->parentWidget(), firstTile);
  EXPECT_EQ(credentials->windowTitle(), localized("please enter your administrator username and password"));
  credentials->reject();

  // Then the other camera's prompt, alone.
  QMessageBox *second = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    boxes = BoxesShown();
    second = boxes.size() == 1 ? qobject_cast<QMessageBox *>(boxes[0]) : nullptr;
    return second != nullptr;
  }, 5000)) << BoxesShown().size() << " boxes";
  EXPECT_EQ(second->text(), localized("new firmware available"));
  EXPECT_NE(second->parentWidget(), firstTile);
  QTest::mouseClick(second->button(QMessageBox::Cancel), Qt::LeftButton);
  EXPECT_TRUE(WaitFor([] { return BoxesShown().empty(); }, 5000));
  for (auto &c : cameras) c->stop();
}

}  // namespace
