// Streaming a Dropbox recording into the playback channel, against tests/peers/fake_dropbox.py:
// whatever the piece sizes, the demultiplexer gets the file's bytes in whole packets; a trailing
// partial packet is dropped; failures end with "retrieve failed"; a new download cancels the
// running one and nothing of the old one arrives afterwards.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QProcess>

#include "browse/dropbox_stream.h"
#include "ui/strings.h"
#include "link/link_state.h"
#include "media/channel_state.h"
#include "view/player_view.h"
#include "ostrel/gui/gui_test_support.h"

using namespace ostrel::browse;

namespace {

using gui_test::App;
using gui_test::WaitFor;

// Cuts this file's own path at "/ostrel/gui/", leaving the tests directory, so fixture and peer
// paths resolve from any build directory.
std::string TestsDir() {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind("/ostrel/gui/"));
}

class BrowseDropboxStream : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    recording_ = TestsDir() + "/ostrel/fixtures/media/cam_h264_g711.ts";
    QFile f(QString::fromStdString(recording_));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    bytes_ = f.readAll();
    // The recording is a whole number of 188-byte transport stream packets, so when every delivery
    // holds whole packets and any tail is dropped, the received bytes equal bytes_ exactly.
    ASSERT_EQ(bytes_.size() % 188, 0);
    server_.setProgram("python3");
    // The fake service is given the recording's path and serves its bytes; its first line of
    // output is the port it listens on, read below.
    server_.setArguments({QString::fromStdString(TestsDir() + "/peers/fake_dropbox.py"), QString::fromStdString(recording_)});
    server_.start();
    ASSERT_TRUE(server_.waitForStarted(5000));
    ASSERT_TRUE(WaitFor([&] { return server_.canReadLine(); }));
    port_ = server_.readLine().trimmed().toUShort();
    // The callback records each delivery's size in calls_ and appends its bytes to got_, so tests
    // can check both packet alignment and content.
    stream_ = std::make_unique<DropboxStream>(&net_, [this](const uint8_t *d, size_t n) {
      calls_.push_back(n);
      got_.append(reinterpret_cast<const char *>(d), static_cast<qsizetype>(n));
    });
    QObject::connect(stream_.get(), &DropboxStream::finished, [this] { ++finished_; });
    QObject::connect(stream_.get(), &DropboxStream::failed, [this](const QString &k) { failures_ << k; });
  }
  void TearDown() override {
    // The stream, whose callback writes into this fixture's members, is destroyed before the
    // server goes away.
    stream_.reset();
    server_.kill();
    server_.waitForFinished(5000);
  }
  // The query passes the fake service its behaviour for this download: piece sizes, extra tail
  // bytes, or a failure mode.
  QUrl Link(const QString &query) { return QUrl(QString("http://127.0.0.1:%1/dl/130509.crf?%2").arg(port_).arg(query)); }

  std::string recording_;
  QByteArray bytes_, got_;
  std::vector<size_t> calls_;
  int finished_ = 0;
  QStringList failures_;
  QProcess server_;
  quint16 port_ = 0;
  QNetworkAccessManager net_;
  // Declared after net_, so it is destroyed before the access manager it was given.
  std::unique_ptr<DropboxStream> stream_;
};

TEST_F(BrowseDropboxStream, WholePacketsWhateverThePieces) {
  // "pieces" sets the sizes the server writes in, and tail 77 adds bytes short of one packet. With
  // pieces=189, the first piece carries one 188-byte packet plus 1 byte that must wait for the
  // next piece; with tail 77 the last 77 bytes never complete a packet and must not reach got_.
  for (const char *pieces : {"1", "187", "188", "189", "376", "1,187,188,189,376,1000"}) {
    for (int tail : {0, 77}) {
      got_.clear();
      calls_.clear();
      finished_ = 0;
      stream_->start(Link(QString("pieces=%1&tail=%2").arg(pieces).arg(tail)));
      // The playing flag for slot 6 is already set when start returns, before any data arrives.
      EXPECT_TRUE(ostrel::link::dropbox_playingFlag[6].load());
      ASSERT_TRUE(WaitFor([&] { return finished_ == 1; })) << pieces;
      EXPECT_TRUE(got_ == bytes_) << pieces << " tail " << tail << ": " << got_.size();
      // Each delivery is a multiple of 188, so no call hands the demultiplexer part of a packet.
      for (size_t n : calls_) ASSERT_EQ(n % 188, 0u) << pieces;
      EXPECT_TRUE(ostrel::link::dropbox_receiveDataFinishFlag[6].load());
      EXPECT_TRUE(failures_.isEmpty());
    }
  }
}

TEST_F(BrowseDropboxStream, FailuresSayRetrieveFailed) {
  // Each mode makes the fake service fail in a different way; all must end the same way.
  for (const char *mode : {"500", "410", "reset"}) {
    failures_.clear();
    got_.clear();
    stream_->start(Link(QString("mode=%1&pieces=188").arg(mode)));
    ASSERT_TRUE(WaitFor([&] { return !failures_.isEmpty(); })) << mode;
    EXPECT_EQ(failures_, QStringList{"retrieve failed"}) << mode;
    // finished_ is never reset in this loop; it stays 0 only if no failing download also emits
    // finished.
    EXPECT_EQ(finished_, 0) << mode;
    EXPECT_TRUE(ostrel::link::dropbox_receiveDataFinishFlag[6].load()) << mode;
    // Fewer bytes than the file shows the failure stopped delivery.
    EXPECT_LT(got_.size(), bytes_.size()) << mode;
  }
  stream_->start(QUrl("http://example.invalid/x.crf"));
  // failures_ still holds the last mode's single entry, so a second entry means start failed the
  // disallowed link at once, without waiting on the network.
  EXPECT_EQ(failures_.size(), 2) << "a link that is neither https nor loopback is not fetched";
}

TEST_F(BrowseDropboxStream, ANewDownloadCancelsTheFirst) {
  // One-byte pieces keep the first download running long enough for the second start to arrive
  // mid-stream.
  stream_->start(Link("pieces=1"));
  ASSERT_TRUE(WaitFor([&] { return !got_.isEmpty(); }));
  // Clearing after the first bytes arrive means anything the first download delivered later would
  // show up as a mismatch below.
  got_.clear();
  calls_.clear();
  // Tail 5 checks again that a partial packet is dropped.
  stream_->start(Link("pieces=4096&tail=5"));
  ASSERT_TRUE(WaitFor([&] { return finished_ == 1; }));
  EXPECT_TRUE(got_ == bytes_) << "only the second download's bytes, from its start";
  EXPECT_TRUE(failures_.isEmpty());
  // After stop, running() is false even though the download had already finished.
  stream_->stop();
  EXPECT_FALSE(stream_->running());
}

// The playback tile, set up for the recording before its data comes, ends the playback and says
// "retrieve failed" when the download fails, instead of waiting for data that will not come.
TEST_F(BrowseDropboxStream, AFailedDownloadEndsTheTileSixPlayback) {
  ostrel::view::TileHooks hooks;
  // With sendRequests off, the tile sends nothing to a camera and depends only on the stream.
  hooks.sendRequests = false;
  ostrel::view::PlayerView tile(6, nullptr, hooks);
  tile.resize(320, 240);
  tile.show();
  // The download starts before the tile plays; its failure arrives through the event loop, so the
  // tile is still playing when checked next.
  stream_->start(Link("mode=500&pieces=188"));
  tile.playChannel(6, "13:05:09", "123456789", QString());
  ASSERT_TRUE(tile.isPlaying());
  ASSERT_TRUE(WaitFor([&] { return tile.alert() != nullptr; }));
  EXPECT_EQ(tile.alert()->text(), ostrel::ui::localized("retrieve failed"));
  EXPECT_EQ(tile.statusText(), ostrel::ui::localized("retrieve failed"));
  EXPECT_FALSE(tile.isPlaying());
  EXPECT_FALSE(ostrel::link::dropbox_playingFlag[6].load());
}

}  // namespace
