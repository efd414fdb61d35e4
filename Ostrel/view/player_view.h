// PlayerView: one tile of the wall, showing one camera (tiles 0-5) or one recording (tile 6).
// It plays and stops its channel, turns the connection status into texts, alerts and stops,
// records with cut and split, takes snapshots, talks back, and takes drops and clicks.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <optional>

#include "pictures/image_button.h"
#include "view/eagl_view.h"
#include "view/tile_recording.h"
#include "link/requests.h"
#include "tree/camera_tree_model.h"

#include <QMessageBox>
#include <QMimeData>

namespace ostrel::view {

enum PlaybackState { PLAYBACK_STATE_STOPPED = 0, PLAYBACK_STATE_PLAYING = 1, PLAYBACK_STATE_PAUSED = 2 };

// What a tile asks of the wall.
class PlayerProtocol {
 public:
  virtual ~PlayerProtocol() = default;
  virtual void rightViewFullscreenState() = 0;
  virtual bool isWallFullScreen() const = 0;
  virtual void setSelection(int tile) = 0;
  virtual bool checkIDRePlay(const QString &camID, int channel) = 0;
  virtual void updatePlaybackState(int state) = 0;
  virtual void setMaxValue(double v) = 0;
  virtual void setMinValue(double v) = 0;
  virtual void setDoubleValue(double v) = 0;
  virtual void closePanTiltSettingWindow(int channel) = 0;
  // A camera dropped on tile `channel`: the camera list's drag data, passed on unread.
  virtual void draggingPlay(const QByteArray &payload, int channel) = 0;
  // The camera list's current password of `camID`, or a null text when the list has no such
  // camera: a tile that plays its camera again takes the password the user last set.
  virtual QString currentPassword(const QString &camID) const {
    (void)camID;
    return QString();
  }
  // True the first time a tile of this wall asks: the alert that no rendezvous server is set
  // comes once for the wall, not once per tile.
  bool firstNoServerAlert() {
    const bool first = !noServerTold_;
    noServerTold_ = true;
    return first;
  }

 private:
  bool noServerTold_ = false;
};

// What a tile needs from outside; empty members take the real thing.
struct TileHooks {
  // The firmware check at the first status 4 of a live play (the recordings and firmware work
  // installs it).
  std::function<void(class PlayerView &)> firmwareCheck;
  // A live play that reached status 4 with the factory password: the user must change it.
  std::function<void(class PlayerView &)> defaultPasswordInUse;
  media::MediaClock clock;          // the monotonic ms clock (guards, splits)
  int64_t splitBytes = 47'662'545;  // frame payload after which a recording is cut and restarted
  EaglViewDeps viewDeps;            // handed to every video view the tile makes
  bool sendRequests = true;         // false: tests without a link
  // True while an upgrade's progress bar of this tile is shown; a disconnection then stops the
  // tile without an alert (the camera restarts as part of the upgrade). Empty: asks the tile's
  // firmware prompt.
  std::function<bool(const class PlayerView &)> upgradeProgressVisible;
  // Opens a folder in the desktop's file browser; empty: QDesktopServices::openUrl.
  std::function<void(const QUrl &)> openUrl;
};

class PlayerView : public QWidget, public EaglViewDelegate {
  Q_OBJECT

 public:
  PlayerView(int channel, PlayerProtocol *delegate, TileHooks hooks = {}, QWidget *parent = nullptr);
  ~PlayerView() override;

  int channelNumber() const { return channel_; }

  // The reconnect after a camera's video settings changed: 8 s after the stop of a showing tile,
  // 1 s after a stopped tile took a new password.
  static constexpr uint64_t kReconnectAfterStopMs = 8'000;
  static constexpr uint64_t kReconnectWithPasswordMs = 1'000;

  // ---- play and stop ----
  void playChannel(int channel, const QString &name, const QString &camID, const QString &password,
                   const QString &sdFile = QString());
  void stopChannel();
  // The stop of the quit that has no windows left (the display went away): the play is stopped
  // at its camera, a recording closed as a recording, the store and the decoding worker ended, and
  // nothing of the tile's widgets, its picture surface or the display is touched.
  void endWithoutWindows();
  void reConnect();
  // The reconnect that handleReConnect scheduled, if it is due by the tile's clock (its timer
  // calls this; tests call it after moving their clock).
  void reconnectTick();
  bool reconnectPending() const { return reconnectAt_ != 0; }
  // The playback fed into this tile failed (a Dropbox download): the tile stops and shows `key`.
  void playbackFailed(const QString &key);
  // Tile 6: shows the recording the wall opened as the channel's store.
  void play(const QString &displayName);
  void togglePauseResume();
  void trackBarValueChangedTo(int second);
  void setEaglViewSpeedValue(int v);
  void setGlViewPauseRenderState(bool on);
  void updateButtonState(bool hide);
  void updateSubView();

  // ---- recording and snapshots ----
  void recordBtnClicked();
  // `afterCut`: the store has just been cut and already starts at the key row being shown.
  void startRecording(bool afterCut = false);
  // `windows` false: the tile's look is left as it is (the quit without windows).
  void stopRecording(bool windows = true);
  void recordingFileSplit();
  // The camera list renamed this tile's camera to `name` and is about to move its recordings
  // folder `from` to `to`. The tile takes the name. Its store, when it lies in `from`, goes over
  // to `to` first; a recording in progress is cut there, the part so far kept under its name in
  // `to`, and goes on into the new folder, as at a split. A snapshot asked for and not yet written
  // goes to the new snapshot folder. False when the store had to stay in `from` (the tile goes on
  // in it there, and its recording is kept there).
  bool cameraRenamed(const QString &name, const QString &from, const QString &to);
  void snapshotBtnClicked();
  // The folder button: a menu to open the camera's recording or snapshot folder (only for a tile
  // with a camera).
  void openFolderBtnClicked();
  void openRecordFolder();
  void openSnapshotFolder();
  QMenu *folderMenu() const { return folderMenu_; }
  // ---- talk-back ----
  void microphoneBtnClicked();
  void handleMicStatusUpdate(int micStatus, int window);
  void stopMic(bool windows = true);
  // ---- other input ----
  void connectBtnClicked();
  void handleReConnect(const QString &object);
  // A drop on the tile: a camera from the camera list is passed on unread; anything else is
  // ignored. True when it was taken.
  bool takeDrop(const QMimeData *data);

  // ---- state ----
  QString camID() const { return camID_; }
  void setCamID(const QString &v) { camID_ = v; }
  QString camName() const { return camName_; }
  void setCamName(const QString &v) { camName_ = v; }
  QString password() const { return password_; }
  void setPassword(const QString &v) { password_ = v; }
  bool playingVideo() const { return playingVideo_; }
  void setPlayingVideo(bool v) { playingVideo_ = v; }
  bool isRecording() const { return isRecording_; }
  void setIsRecording(bool v) { isRecording_ = v; }
  bool recordBtnStatus() const { return recordButton_.wanted(); }
  void setRecordBtnStatus(bool v) { recordButton_.setWanted(v); }
  bool isPlaying() const { return isPlaying_; }
  bool isSelected() const { return isSelected_; }
  void setIsSelected(bool v);
  bool isSupportPanTile() const { return isSupportPanTile_; }
  void setCameraCheckState(bool v) { cameraCheckState_ = v; }
  void setSpeed_value(int v) { speed_value_ = v; }
  int speed_value() const { return speed_value_; }
  int micState() const { return mic_state_; }
  int videoState() const { return videoState_; }
  QString recordingPath() const { return recordingPath_; }
  QString storePath() const { return storePath_; }
  QString statusText() const { return labelConnectionStatus_->text(); }
  QString nameText() const { return labelCameraName_->text(); }
  bool statusPanelShown() const { return !playStatusIndicatorView_->isHidden(); }
  // The name bar's notice that the play's sound cannot be heard here; empty while none is shown.
  QString soundNoticeText() const { return soundNotice_->isHidden() ? QString() : soundNotice_->text(); }
  // The notice under it that talk-back found no microphone to capture from; empty while none is shown.
  QString micNoticeText() const { return micNotice_->isHidden() ? QString() : micNotice_->text(); }
  bool glViewPauseRenderState() const { return glViewPauseRenderState_; }
  EAGLView *glView() const { return glView_; }
  QLabel *labelConnectionStatus() const { return labelConnectionStatus_; }
  QLabel *labelCameraName() const { return labelCameraName_; }
  pictures::ImageButton *button(int which) const { return buttons_[which]; }
  // The alert shown now, if any (one per tile at most).
  QMessageBox *alert() const { return alert_; }
  // A record/cut failure message (empty when the last cut worked).
  QString lastRecordingError() const { return recordingError_; }

  // EaglViewDelegate
  void setProgress(uint8_t status, int channel) override;
  void UpdatePlayingState(bool playing) override;
  void renderDataOver() override;
  void setDoubleValue(double seconds) override;
  void setSelection(int channel) override;
  void toggleFullScreen() override;
  void soundUnavailable() override;

 protected:
  void paintEvent(QPaintEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseDoubleClickEvent(QMouseEvent *e) override;
  void keyReleaseEvent(QKeyEvent *e) override;
  void dragEnterEvent(QDragEnterEvent *e) override;
  void dragMoveEvent(QDragMoveEvent *e) override;
  void dropEvent(QDropEvent *e) override;

 signals:
  // The connect button during a Dropbox playback: the Dropbox browser ends its download.
  void handleDropboxDisConnect();

 private:
  bool hasCamera() const;
  // Plays the tile's camera again, with the camera list's password when it has the camera.
  void replay(const QString &sdFile);
  media::ChannelState &state() const;
  // The channel's playback flags, kept by the link (one copy for everyone).
  bool sdPlaying() const;
  void setSdPlaying(bool on);
  bool dropboxPlaying() const;
  void setDropboxPlaying(bool on);
  // Tile 6 while the local recordings pane is shown.
  bool localPlaybackPane() const;
  void showAlert(const QString &text);
  void showSoundNotice(bool on);
  void showMicNotice(bool on);
  // Shows or hides one of the notices' lines under the name bar.
  void showNotice(QLabel *notice, bool on);
  void showErrorSheet();
  void setConnectLook(bool on);
  void setRecordLook(bool on);
  void setMicLook(bool on);
  // The view's worker joined; with `windows` the view is hidden and deleted as well.
  void destroyView(bool windows = true);
  // The play's stop, with or without touching the tile's widgets and the display.
  void endPlay(bool windows);
  QString computeStorePath(bool create) const;
  // The recording cut under the store lock: the rows so far into recordingPath_, the fresh store
  // at `freshAt` (the store's own path when empty). Whether the recording was kept.
  bool cutRecording(const QString &freshAt);
  // The tile's store moved to `target` (free, in a folder that is there), the recording in progress
  // cut to `recording` on the way. False leaves everything where it was.
  bool carryStoreTo(const QString &target, const QString &recording);
  // The name bar's text for the camera: its name, and the start of the SD-card file it plays.
  void showCameraName();
  QString snapshotName() const;
  void openFolder(const QString &folder);
  void scheduleReconnect(uint64_t delayMs);
  bool upgradeProgressShown() const;

  const int channel_;
  PlayerProtocol *delegate_;
  TileHooks hooks_;
  QString camID_, camName_, password_, SDfilePath_;
  int modelID_ = 0;
  bool isPlaying_ = false;
  bool playingVideo_ = false;
  bool disconnectVideo_ = false;
  bool isSelected_ = false;
  bool cameraCheckState_ = false;
  bool isReplay_ = false;
  bool isSupportSpeaker_ = true;
  bool isSupportPanTile_ = false;
  bool isSDplayback_ = false;
  int videoState_ = PLAYBACK_STATE_STOPPED;
  int startTime_ = 0, endTime_ = 0;
  int speed_value_ = 2;
  bool glViewPauseRenderState_ = false;
  int mic_state_ = 0;

  RecordButton recordButton_;
  bool isRecording_ = false;
  QString recordingPath_;
  QString recordingError_;
  // A cut that failed left the recording's rows in the live store: the stop keeps them.
  bool keepStoreAtStop_ = false;
  std::optional<media::InfoRow> carriedInfo_;  // the Info row of the file just cut, for the next one
  QTimer splitTimer_;
  QString storePath_;  // the store this play opened, kept so a play across midnight finds it

  QPointer<EAGLView> glView_;
  QLabel *labelCameraName_;
  QLabel *labelConnectionStatus_;
  QWidget *playStatusIndicatorView_;
  QLabel *soundNotice_;
  QLabel *micNotice_;
  QLabel *waitingIndicator_;
  pictures::ImageButton *buttons_[5];
  QPointer<QMessageBox> alert_;
  QPointer<QMenu> folderMenu_;
  QTimer reconnectTimer_;
  uint64_t reconnectAt_ = 0;  // by hooks_.clock; 0: none pending
};

// A camera dragged out of the camera list: the list's own drag type, whose payload names a node
// and never carries its password. The tile passes it on unread.
inline constexpr const char *kCameraDropType = ostrel::tree::kNodeMimeType;

// The arrow keys steer a camera's motor: the motor command of a key, or -1 for any other key.
inline int MotorCommandForKey(int key) {
  switch (key) {
    case Qt::Key_Up: return ostrel::link::MOTOR_UP;
    case Qt::Key_Down: return ostrel::link::MOTOR_DOWN;
    case Qt::Key_Left: return ostrel::link::MOTOR_LEFT;
    case Qt::Key_Right: return ostrel::link::MOTOR_RIGHT;
    default: return -1;
  }
}

}  // namespace ostrel::view
