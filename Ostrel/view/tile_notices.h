// Notices to the tiles from parts of the viewer that hold no tile: a download that feeds a
// channel tells that channel's tile when it fails, so the tile ends the playback and says so
// instead of waiting for data that will not come.
#pragma once

#include <QObject>
#include <QString>

namespace ostrel::view {

class TileNotices : public QObject {
  Q_OBJECT

 public:
  // The process's one instance (GUI thread).
  static TileNotices &instance();

 signals:
  // The playback fed into `channel` failed; `key` is the string-table key of what the tile shows.
  void playbackFailed(int channel, const QString &key);
};

}  // namespace ostrel::view
