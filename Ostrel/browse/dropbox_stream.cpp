/*
 * Streams a Dropbox recording from its link into channel 6 while it downloads. start() calls
 * prepare(), which stops any running download, marks the channel as playing a Dropbox recording
 * and restarts its timebase, and then issues the GET request. Bytes pass through the carry to the
 * feed. The flag dropbox_receiveDataFinishFlag and the pointer reply_ together decide whether
 * arriving data is still wanted: endDownload() sets the one and clears the other, so a stopped or
 * replaced reply delivers nothing more.
 */
#include "dropbox_stream.h"

#include <QNetworkReply>

#include "browse/dropbox_client.h"
#include "link/link_state.h"
#include "base/log.h"
#include "media/channel_state.h"
#include "media/ts_demux.h"
#include "view/tile_notices.h"

namespace ostrel::browse {

using media::GoTSParser;
using media::MediaChannel;
using media::finishStream;
using media::resetForPlay;
using media::restartTimebase;

namespace lk = ostrel::link;

DropboxStream::DropboxStream(QNetworkAccessManager *network, Feed feed, QObject *parent)
    : QObject(parent), network_(network), carry_([this](const uint8_t *d, size_t n) { feed_(d, n); }) {
  if (feed) {
    feed_ = std::move(feed);
  } else {
    // A custom feed leaves ended_ empty, so onFinished() skips the end-of-stream call.
    feed_ = [](const uint8_t *d, size_t n) { GoTSParser(kChannel, d, static_cast<int>(n), 0); };
    ended_ = [] { finishStream(MediaChannel(kChannel)); };
  }
}

DropboxStream::~DropboxStream() { stop(); }

void DropboxStream::prepare() {
  stop();
  lk::dropbox_playingFlag[kChannel] = true;
  resetForPlay(MediaChannel(kChannel), false);
  restartTimebase(MediaChannel(kChannel));
}

void DropboxStream::start(const QUrl &link) {
  prepare();
  // A refused link fails at once. The finish flag stays set, so no data is taken.
  if (!DropboxUrlAllowed(link)) {
    lk::dropbox_receiveDataFinishFlag[kChannel] = true;
    fail();
    return;
  }
  QNetworkRequest req(link);
  req.setTransferTimeout(timeout_ms_);
  QNetworkReply *reply = network_->get(req);
  reply_ = reply;
  lk::dropbox_receiveDataFinishFlag[kChannel] = false;
  // Each lambda compares its reply with reply_, so late signals from an earlier, aborted reply are
  // ignored.
  connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
    if (reply == reply_) onData();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    // The reply is freed in every case, whether it is still current or not.
    reply->deleteLater();
    if (reply == reply_) onFinished();
  });
}

void DropboxStream::onData() {
  // A redirect or an error page is not the recording.
  const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Unread bytes from a non-200 reply stay in the reply, and onFinished() then reports the
  // failure.
  if (status != 200) return;
  if (lk::dropbox_receiveDataFinishFlag[kChannel]) {
    // The data is drained and dropped once the download is marked finished.
    reply_->readAll();
    return;
  }
  lk::gConnectionStatus_ipad[kChannel] = lk::kStatusPlaying;
  const QByteArray piece = reply_->readAll();
  carry_.push(reinterpret_cast<const uint8_t *>(piece.constData()), static_cast<size_t>(piece.size()));
}

void DropboxStream::onFinished() {
  const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const int error = static_cast<int>(reply_->error());
  const bool ok = error == QNetworkReply::NoError && status == 200;
  // The reply's remaining bytes are taken before the end of the stream is signalled.
  if (ok) onData();
  // The last frame has no next header to close it.
  if (ok && ended_) ended_();
  // The download is cleared before the signals, so running() is false in their handlers.
  endDownload();
  if (ok) {
    emit finished();
  } else {
    if (LogOn(LOG_PLAYBACK)) print_log("\n Dropbox download failed (HTTP %d, error %d)\n", status, error);
    fail();
  }
}

void DropboxStream::fail() {
  const QString key = QStringLiteral("retrieve failed");
  emit failed(key);
  // The playback tile says so itself, rather than waiting for data that will not come.
  emit ostrel::view::TileNotices::instance().playbackFailed(kChannel, key);
}

void DropboxStream::endDownload() {
  lk::dropbox_receiveDataFinishFlag[kChannel] = true;
  carry_.clear();
  reply_ = nullptr;
}

void DropboxStream::stop() {
  restartTimebase(MediaChannel(kChannel));
  if (!reply_) return;
  QNetworkReply *r = reply_;
  // reply_ is cleared before abort(), so the finished signal that abort() raises fails the reply
  // == reply_ check and reports no failure.
  endDownload();
  r->abort();
}

}  // namespace ostrel::browse
