// RightView: the channel wall. It owns the seven tiles (0-5 live, 6 playback), lays them out in
// layout 1, 4, 6 or 7, keeps one selected (and audible), routes play requests, runs the commands
// on all shown tiles, and keeps each tile's camera and state in channelData.data across runs.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "ui/ostrel_delegate.h"
#include "ui/timing.h"
#include "ui/wall_interface.h"
#include "view/channel_data_store.h"
#include "view/player_view.h"

namespace ostrel::view {

class WallSurface;

struct WallHooks {
  TileHooks tile;                          // given to every tile
  QString channelDataPath;                 // empty: channelData.data in the support folder
  std::function<int()> readLayout;         // empty: the settings file's "ChannelValue" (0 when missing)
  std::function<void(int)> writeLayout;    // empty: stores "ChannelValue" in the settings file
  std::function<void(int channel, int mute)> mute;  // empty: the sound output's mute
  // From initChannelData to recoverState; < 0: never by itself.
  int restoreDelayMs = static_cast<int>(ostrel::ui::Timing{}.wallRecover.count());
  size_t importChunkPackets = 348;         // a ".crf" is fed to channel 6 in chunks of this many packets
};

class RightView : public QWidget, public PlayerProtocol, public ostrel::ui::WallInterface {
  Q_OBJECT

 public:
  explicit RightView(WallHooks hooks = {}, QWidget *parent = nullptr);
  ~RightView() override;

  // ---- WallInterface ----
  QWidget *widget() override { return this; }
  void setDelegate(ostrel::ui::OstrelDelegate *d) override { delegate_ = d; }
  ostrel::ui::OstrelDelegate *delegate() const { return delegate_; }
  PlayerView *tile(int i) const { return player_[static_cast<size_t>(i)]; }

  // ---- what the main window drives ----
  void channelNumberChangeForView(int layout) override;
  void rightViewFullScreen() override;
  void playChannel(const QString &name, const QString &camID, const QString &password,
                   const QString &sdFile) override;
  void stopChannel(int tile);
  void stopEveryChannel() override;
  void endWithoutWindows() override;
  void setCameraCheckState(bool on) override;
  void initChannelData() override;
  void saveChannelData() override;
  void recoverState();
  void play() override;
  void togglePauseResume() override;
  void stop() override;
  void clearPlaybackInfo() override;
  void updatePlayerViewButtonState(bool hide) override;
  bool checkAllChannelPlayStatus() const override;
  void setSpeedValue(int speed) override;
  void recordAllChannels() override;
  void stopRecordingAllChannels() override;
  void snapshotAllChannels() override;
  void playAllChannels() override;
  void stopAllChannels() override;
  void clearAllConnectionInfo() override;
  void trackBarValueChangedTo(int second) override;
  void clearCammeraInfo(const QString &camID) override;
  void changefromSettingWithCamID(const QString &camID, const QString &password, const QString &name) override;
  QStringList renameCamera(const QString &camID, const QString &name, const QString &from, const QString &to) override;
  // A camera's talk-back answer from the shared model.
  void handleMicStatusUpdate(int micStatus, int window);
  // Stops tile 6 (a Dropbox account went away).
  void handleDisconnect();

  int channelNumber() const override { return channelNumber_; }
  void setChannelNumber(int n) override { channelNumber_ = n; }
  int selectedPlayerNumber() const override { return selectedPlayerNumber_; }
  void setSelectedPlayerNumber(int n) { selectedPlayerNumber_ = n; }
  QString filePath() const { return filePath_; }
  void setFilePath(const QString &p) { filePath_ = p; }
  int videoState() const { return videoState_; }
  bool importRunning() const { return import_.joinable() && !importDone_.load(); }
  // Waits for a running ".crf" import and runs what it left to do (also called by the import
  // worker's queued call when it is done).
  Q_INVOKABLE void finishImport();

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
  QString currentPassword(const QString &camID) const override {
    return passwordLookup_ ? passwordLookup_(camID) : QString();
  }
  // Where the tiles read a camera's current password (the camera list).
  void setPasswordLookup(std::function<QString(const QString &camID)> lookup) { passwordLookup_ = std::move(lookup); }
  // Mutes (true) or unmutes the sound of player `player` (0-6; others are ignored), as the
  // main window does while the settings panel covers the wall.
  void muteChannel(int player, bool on);

 signals:
  // A camera dropped on tile `channel`, with the camera list's drag data unread: the main window
  // selects the tile and plays the camera.
  void handleDraggingPlay(const QByteArray &payload, int channel);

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
  std::function<QString(const QString &)> passwordLookup_;
  ostrel::ui::OstrelDelegate *delegate_ = nullptr;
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
