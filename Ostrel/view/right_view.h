// RightView: the channel wall. It owns the seven tiles (0-5 live, 6 playback), lays them out in
// layout 1, 4, 6 or 7, keeps one selected (and audible), routes play requests, runs the commands
// on all shown tiles, and keeps each tile's camera and state in channelData.data across runs.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "view/channel_data_store.h"
#include "view/player_view.h"

namespace ostrel::view {

// What the wall tells the main window.
class WallDelegate {
 public:
  virtual ~WallDelegate() = default;
  virtual void setCurrentLayoutImage(int layout) = 0;
  virtual void updatePanTileControlViewStatus(bool panTilt) = 0;
  virtual void updatePlaybackState(int state) = 0;
  virtual void setMaxValue(double v) = 0;
  virtual void setMinValue(double v) = 0;
  virtual void setDoubleValue(double v) = 0;
  virtual void closePanTiltSettingWindow(int channel) = 0;
  // A camera dropped on tile `channel`: the main window selects the tile and plays the camera.
  virtual void handleDraggingPlay(const QByteArray &payload, int channel) = 0;
};

struct WallHooks {
  TileHooks tile;                          // given to every tile
  QString channelDataPath;                 // empty: channelData.data in the support folder
  std::function<int()> readLayout;         // the settings file's "ChannelValue" (0 when missing)
  std::function<void(int)> writeLayout;    // stores "ChannelValue"
  std::function<void(int channel, int mute)> mute;  // empty: the sound output's mute
  int restoreDelayMs = 4000;               // from initChannelData to recoverState; < 0: never by itself
  size_t importChunkPackets = 348;         // a ".crf" is fed to channel 6 in chunks of this many packets
};

class RightView : public QWidget, public PlayerProtocol {
  Q_OBJECT

 public:
  explicit RightView(WallHooks hooks = {}, QWidget *parent = nullptr);
  ~RightView() override;

  void setDelegate(WallDelegate *d) { delegate_ = d; }
  WallDelegate *delegate() const { return delegate_; }
  PlayerView *tile(int i) const { return player_[static_cast<size_t>(i)]; }

  // ---- what the main window drives ----
  void channelNumberChangeForView(int layout);
  void rightViewFullScreen();
  void playChannel(const QString &name, const QString &camID, const QString &password,
                   const QString &sdFile = QString());
  void stopChannel(int tile);
  void stopEveryChannel();
  void setCameraCheckState(bool on);
  void initChannelData();
  void saveChannelData();
  void recoverState();
  void play();
  void togglePauseResume();
  void stop();
  void clearPlaybackInfo();
  void updatePlayerViewButtonState(bool hide);
  bool checkAllChannelPlayStatus() const;
  void setSpeedValue(int speed);
  void recordAllChannels();
  void stopRecordingAllChannels();
  void snapshotAllChannels();
  void playAllChannels();
  void stopAllChannels();
  void clearAllConnectionInfo();
  void trackBarValueChangedTo(int second);
  void clearCammeraInfo(const QString &camID);
  void changefromSettingWithCamID(const QString &camID, const QString &password, const QString &name);
  // A camera's talk-back answer from the shared model.
  void handleMicStatusUpdate(int micStatus, int window);
  // Stops tile 6 (a Dropbox account went away).
  void handleDisconnect();

  int channelNumber() const { return channelNumber_; }
  void setChannelNumber(int n) { channelNumber_ = n; }
  int selectedPlayerNumber() const { return selectedPlayerNumber_; }
  void setSelectedPlayerNumber(int n) { selectedPlayerNumber_ = n; }
  QString filePath() const { return filePath_; }
  void setFilePath(const QString &p) { filePath_ = p; }
  int videoState() const { return videoState_; }
  bool importRunning() const { return import_.joinable() && !importDone_.load(); }
  // Waits for a running ".crf" import and runs what it left to do (tests).
  void finishImport();

  // ---- PlayerProtocol ----
  void rightViewFullscreenState() override;
  bool isWallFullScreen() const override { return fullScreen_; }
  void setSelection(int tile) override;
  bool checkIDRePlay(const QString &camID, int channel) override;
  void updatePlaybackState(int state) override;
  void setMaxValue(double v) override;
  void setMinValue(double v) override;
  void setDoubleValue(double v) override;
  void closePanTiltSettingWindow(int channel) override;
  void draggingPlay(const QByteArray &payload, int channel) override;

 protected:
  void resizeEvent(QResizeEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;

 private:
  void mute(int channel, int on);
  void relayout();
  void playLocalFile(const QString &path);
  void startImport(const QString &crf, const QString &store, const QString &shownName);
  QString channelDataPath() const;

  WallHooks hooks_;
  WallDelegate *delegate_ = nullptr;
  std::array<PlayerView *, 7> player_{};
  std::array<int, 7> playerInWindow_{0, 1, 2, 3, 4, 5, 6};
  int channelNumber_ = 4;
  int selectedPlayerNumber_ = 0;
  int videoState_ = PLAYBACK_STATE_STOPPED;
  QString dbPath_, filePath_;
  bool removeTempSdb_ = false;
  bool fullScreen_ = false;
  QWidget *normalParent_ = nullptr;
  QRect normalGeometry_;

  std::thread import_;
  std::atomic<bool> importDone_{false};
  std::atomic<bool> importCancel_{false};
  QString importName_;
};

}  // namespace ostrel::view
