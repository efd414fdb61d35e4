// The main window's view of the tile wall. The real wall and test fakes implement it; the main
// window never reaches a tile directly.
//
// Layout values: 1, 4 and 6 tiles, and 7 for the playback tile alone. Tiles 0-5 are live, 6 plays
// recordings.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace ostrel::ui {

class OstrelDelegate;

class WallInterface {
 public:
  virtual ~WallInterface() = default;

  // The widget that fills the right-hand side of the window; owned by the wall, reparented into
  // the window by the main window.
  virtual QWidget *widget() = 0;

  // Not owned; reports go here.
  virtual void setDelegate(OstrelDelegate *delegate) = 0;

  // Reads the stored layout and the wall-state store and restores the tiles (start-up).
  virtual void initChannelData() = 0;
  // Writes each tile's camera and state into the wall-state store (quit).
  virtual void saveChannelData() = 0;

  // The layout value; setChannelNumber stores it without laying the tiles out again.
  virtual int channelNumber() const = 0;
  virtual void setChannelNumber(int layout) = 0;
  // Lays the wall out in `layout` (and stores 1, 4 and 6 as "ChannelValue").
  virtual void channelNumberChangeForView(int layout) = 0;
  virtual void rightViewFullScreen() = 0;

  virtual int selectedPlayerNumber() const = 0;
  virtual void setSelection(int tile) = 0;
  virtual void setCameraCheckState(bool check) = 0;

  // Plays a camera (or an SD-card file of it when `sdFile` is not empty) on the right tile.
  virtual void playChannel(const QString &camName, const QString &camID, const QString &password,
                           const QString &sdFile) = 0;
  virtual void stopEveryChannel() = 0;
  // The quit's part of the wall when no window is left to show it (the display went away): the
  // playback tile forgotten as clearPlaybackInfo forgets it, the tiles saved as saveChannelData
  // saves them, then every play ended at its camera and every recording closed, without a widget,
  // the picture surface or the display touched. A wall without tiles has nothing to end.
  virtual void endWithoutWindows() {}
  // True while any tile plays live video.
  virtual bool checkAllChannelPlayStatus() const = 0;

  // Playback tile.
  virtual void clearPlaybackInfo() = 0;
  virtual void updatePlayerViewButtonState(bool enabled) = 0;
  virtual void play() = 0;
  virtual void togglePauseResume() = 0;
  virtual void stop() = 0;
  virtual void trackBarValueChangedTo(int second) = 0;

  // Commands on every shown tile.
  virtual void setSpeedValue(int speed) = 0;
  virtual void recordAllChannels() = 0;
  virtual void stopRecordingAllChannels() = 0;
  virtual void snapshotAllChannels() = 0;
  virtual void playAllChannels() = 0;
  virtual void stopAllChannels() = 0;
  virtual void clearAllConnectionInfo() = 0;

  // A camera was deleted from the list, or its password or name changed in a settings window.
  virtual void clearCammeraInfo(const QString &camID) = 0;
  virtual void changefromSettingWithCamID(const QString &camID, const QString &password, const QString &camName) = 0;
  // The camera list renamed camera `camID` to `name`, and its recordings folder `from` (its
  // camera folder below the recordings base) is about to become `to`. Each tile of the camera
  // takes the name; a tile whose store lies in `from` carries it over to `to` first, a recording in
  // progress cut into `to` and going on there. Returns the stores that could not leave `from`
  // (their tiles go on in them): the folder's move leaves those where they are. A wall without
  // tiles has nothing to carry.
  virtual QStringList renameCamera(const QString &camID, const QString &name, const QString &from, const QString &to) {
    (void)camID, (void)name, (void)from, (void)to;
    return {};
  }

  // The all-function menu's items by tag: record, stop recording, snapshot, play, stop, clear.
  // Any other tag does nothing.
  void allChannelSetting(int tag) {
    switch (tag) {
      case 0: recordAllChannels(); break;
      case 1: stopRecordingAllChannels(); break;
      case 2: snapshotAllChannels(); break;
      case 3: playAllChannels(); break;
      case 4: stopAllChannels(); break;
      case 5: clearAllConnectionInfo(); break;
      default: break;
    }
  }
};

}  // namespace ostrel::ui
