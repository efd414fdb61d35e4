// Streams a Dropbox recording (a ".crf" transport stream) from its temporary link into the playback
// channel while it downloads: the bytes are regrouped into whole 188-byte packets and handed to the
// demultiplexer of channel 6. One download at a time; a new one, or stop(), cancels the running one
// and anything it still delivers is dropped. A failed download (HTTP error, 410 for an expired
// link, a reset, a stalled transfer) ends it with "retrieve failed" rather than a silent wait.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>

#include "browse/ts_packet_carry.h"

#include <QNetworkReply>

namespace ostrel::browse {

class DropboxStream : public QObject {
  Q_OBJECT

 public:
  static constexpr int kChannel = 6;
  // Whole packets for the demultiplexer; the default feeds channel 6.
  using Feed = std::function<void(const uint8_t *data, size_t length)>;

  explicit DropboxStream(QNetworkAccessManager *network, Feed feed = {}, QObject *parent = nullptr);
  ~DropboxStream() override;

  // Ends a running download and marks channel 6 as playing a Dropbox recording, a stream of its
  // own: done before the playback tile is asked to play, so the wall routes the play to tile 6
  // and the tile waits for the download instead of asking the engine.
  void prepare();
  // prepare(), then starts the download.
  void start(const QUrl &link);
  // Ends a running download (the carry's partial packet is dropped); the playing flag is the
  // caller's to clear.
  void stop();
  bool running() const { return reply_ != nullptr; }
  // A download that stops delivering for this long fails.
  void setTransferTimeoutMs(int ms) { timeout_ms_ = ms; }

 signals:
  void finished();
  void failed(const QString &key);

 private:
  void onData();
  void onFinished();
  // Tells the pane (failed) and the playback tile that the download failed.
  void fail();
  void endDownload();

  QNetworkAccessManager *network_;
  Feed feed_;
  // The whole download is in: the frame in assembly is stored (channel 6's demultiplexer, with
  // the default feed).
  std::function<void()> ended_;
  TsPacketCarry carry_;
  QPointer<QNetworkReply> reply_;
  int timeout_ms_ = 30000;
};

}  // namespace ostrel::browse
