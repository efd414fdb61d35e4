// The whole live road once, with the real engine running in this process: a tile plays the fake
// camera (127.0.0.2:11110, registered on the second of three fake rendezvous servers), its video
// view decodes the stream on its worker and shows a picture, and the stop leaves no view and no
// store file. Everything on 127.0.0.x of the test's own namespace.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <memory>

#include "loop/main_loop.h"
#include "base/config.h"
#include "camera_stream.h"
#include "gui_test_support.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "media/ts_media_path.h"
#include "peers/fake_camera.h"
#include "peers/fake_rendezvous.h"
#include "view/right_view.h"

using namespace ostrel::media;
using namespace ostrel::view;
namespace lk = ostrel::link;
using gui_test::App;
using gui_test::WaitFor;

namespace {

constexpr char kSmokeCamId[] = "123045256";
constexpr char kCamPassword[] = "1234";
constexpr uint16_t kViewerPort = 17038;
constexpr uint16_t kEnginePort = 17037;

TEST(ViewSmokeEngine, PlayPictureStopThroughTheRealEngine) {
  setenv("ALSOFT_DRIVERS", "null", 1);
  App();
  lk::ResetLinkState();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());

  gui_test::CameraBehindServers peers;
  const std::string why = peers.start(kSmokeCamId, kCamPassword, dir.path());
  ASSERT_TRUE(why.empty()) << why;
  uint16_t bound = 0;
  ASSERT_EQ(::Run(kViewerPort, kEnginePort, &bound), 0);
  lk::LinkConfig config;
  config.viewer_port = kViewerPort;
  config.engine_port = bound;
  config.listener_port = 17039;
  config.media_port_first = 43000;
  config.media_port_last = 43999;
  TsMediaPath media;
  lk::LinkHooks hooks;
  hooks.media = &media;
  ASSERT_EQ(lk::InitOSR(config, hooks), 0);

  {
    WallHooks h;
    h.mute = [](int, int) {};
    h.restoreDelayMs = -1;
    h.channelDataPath = dir.filePath("channelData.data");
    RightView wall(h);
    wall.resize(640, 480);
    wall.show();
    wall.channelNumberChangeForView(4);
    wall.setSelection(2);
    wall.playChannel("porch", kSmokeCamId, kCamPassword, QString());
    PlayerView *t = wall.tile(2);
    ASSERT_TRUE(WaitFor([&] { return t->playingVideo(); }, 60000))
        << "no picture; the tile says " << t->statusText().toStdString();
    ASSERT_NE(t->glView(), nullptr);
    EXPECT_TRUE(t->glView()->decodesOnWorker());
    EXPECT_GT(t->glView()->picturesDecoded(), 0u);
    EXPECT_EQ(t->glView()->currentPicture().size(), QSize(320, 240));
    EXPECT_FALSE(t->statusPanelShown()) << "the first picture hides the spinner";
    const QString store = t->storePath();
    EXPECT_TRUE(QFileInfo::exists(store));

    t->stopChannel();
    EXPECT_EQ(t->glView(), nullptr);
    EXPECT_FALSE(t->isPlaying());
    EXPECT_FALSE(QFileInfo::exists(store)) << "no store file after a stop";
    WaitFor([] { return false; }, 300);
  }
  lk::StopOSR();
  ::Stop();
}

}  // namespace
