#include "view/player_view.h"

#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <algorithm>

#include <sys/stat.h>

#include "ui/error_alert.h"
#include "ui/strings.h"
#include "view/channel_data_store.h"
#include "view/tile_firmware_prompt.h"
#include "link/cam_info.h"
#include "link/link_config.h"
#include "link/link_state.h"
#include "link/path.h"
#include "link/requests.h"
#include "link/share_data.h"
#include "media/audio_output.h"
#include "media/media_codecs.h"
#include "pictures/pictures.h"
#include "view/full_screen_keys.h"
#include "view/talk_back.h"
#include "view/tile_notices.h"
#include "view/tile_status.h"
#include "view/view_log.h"
#include "view/view_media.h"
#include "view/wall_geometry.h"

namespace ostrel::view {

using media::ChannelState;
using media::DefaultMediaClock;
using media::FrameRow;
using media::FrameStore;
using media::InfoRow;
using media::MediaChannel;
using media::MediaClock;

namespace lk = ostrel::link;

namespace {

QString T(const char *key) { return ostrel::ui::localized(key); }

// Where the name bar's texts begin, clear of the selected tile's frame.
constexpr int kNameInset = 4;

// The factory password is a setting, not a literal, so a brand with another one needs no build.
QString FactoryPassword() { return QString::fromStdString(lk::CameraFactoryPassword()); }

}  // namespace

PlayerView::PlayerView(int channel, PlayerProtocol *delegate, TileHooks hooks, QWidget *parent)
    : QWidget(parent),
      channel_(channel),
      delegate_(delegate),
      hooks_(std::move(hooks)),
      recordButton_(hooks_.clock ? hooks_.clock : MediaClock(DefaultMediaClock())) {
  if (!hooks_.clock) hooks_.clock = DefaultMediaClock();
  setFocusPolicy(Qt::ClickFocus);
  setAcceptDrops(true);
  labelCameraName_ = new QLabel(this);
  labelCameraName_->setTextFormat(Qt::PlainText);
  // The bar starts where the selected tile's frame ends: the name keeps a gap from the frame so
  // its first letter never runs into it.
  labelCameraName_->setStyleSheet(QStringLiteral("color: white; background: transparent; font: 16px Arial; padding-left: %1px;")
                                      .arg(kNameInset));
  labelCameraName_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  playStatusIndicatorView_ = new QWidget(this);
  labelConnectionStatus_ = new QLabel(playStatusIndicatorView_);
  labelConnectionStatus_->setTextFormat(Qt::PlainText);
  labelConnectionStatus_->setAlignment(Qt::AlignCenter);
  // A reason that names a setting takes two lines in a small tile.
  labelConnectionStatus_->setWordWrap(true);
  labelConnectionStatus_->setStyleSheet("color: white; background: transparent; font: 16px Arial;");
  waitingIndicator_ = new QLabel(playStatusIndicatorView_);
  waitingIndicator_->setText(QStringLiteral("…"));
  waitingIndicator_->setAlignment(Qt::AlignCenter);
  playStatusIndicatorView_->hide();
  // Said on a line of its own under the name bar (updateSubView).
  auto notice = [this](const char *key) {
    auto *l = new QLabel(this);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->setStyleSheet("color: #ffcc66; background: transparent; font: 12px Arial;");
    l->setText(T(key));
    l->hide();
    return l;
  };
  soundNotice_ = notice("sound unavailable");
  micNotice_ = notice("microphone unavailable");
  static const char *const kTips[5] = {"open folder", "microphoneOn", "snapshot", "record", "connect"};
  for (int i = 0; i < 5; ++i) {
    buttons_[i] = new pictures::ImageButton(labelCameraName_);
    buttons_[i]->setToolTip(T(kTips[i]));
    buttons_[i]->setText(T(kTips[i]));
    buttons_[i]->setFocusPolicy(Qt::NoFocus);
  }
  buttons_[kSnapshotButton]->setImages("snapshot.png", "snapshot_down.png");
  buttons_[kFolderButton]->setImages("folder.png", "folder_down.png");
  connect(buttons_[kRecordButton], &QAbstractButton::clicked, this, [this] { recordBtnClicked(); });
  connect(buttons_[kSnapshotButton], &QAbstractButton::clicked, this, [this] { snapshotBtnClicked(); });
  connect(buttons_[kConnectButton], &QAbstractButton::clicked, this, [this] { connectBtnClicked(); });
  connect(buttons_[kMicrophoneButton], &QAbstractButton::clicked, this, [this] { microphoneBtnClicked(); });
  connect(buttons_[kFolderButton], &QAbstractButton::clicked, this, [this] { openFolderBtnClicked(); });
  reconnectTimer_.setSingleShot(true);
  reconnectTimer_.setTimerType(Qt::PreciseTimer);
  connect(&reconnectTimer_, &QTimer::timeout, this, [this] { reconnectTick(); });
  connect(&TileNotices::instance(), &TileNotices::playbackFailed, this, [this](int channel, const QString &key) {
    if (channel == channel_) playbackFailed(key);
  });
  setConnectLook(false);
  setRecordLook(false);
  setMicLook(false);
  splitTimer_.setInterval(500);
  splitTimer_.setTimerType(Qt::PreciseTimer);
  connect(&splitTimer_, &QTimer::timeout, this, [this] { recordingFileSplit(); });
  isSelected_ = channel_ == 0;
  updateSubView();
}

PlayerView::~PlayerView() {
  if (mic_state_ != 0 && TalkBack::instance().channel() == channel_) TalkBack::instance().stop();
  if (glView_) {
    glView_->release();
    delete glView_.data();
  }
}

ChannelState &PlayerView::state() const {
  return hooks_.viewDeps.state != nullptr ? *hooks_.viewDeps.state : MediaChannel(channel_);
}

bool PlayerView::hasCamera() const { return !IsNullText(camID_) && !camName_.isEmpty(); }

bool PlayerView::sdPlaying() const { return lk::IsChannel(channel_) && lk::SD_playingFlag[channel_].load(); }
void PlayerView::setSdPlaying(bool on) {
  if (lk::IsChannel(channel_)) lk::SD_playingFlag[channel_] = on;
}
bool PlayerView::dropboxPlaying() const { return lk::IsChannel(channel_) && lk::dropbox_playingFlag[channel_].load(); }
void PlayerView::setDropboxPlaying(bool on) {
  if (lk::IsChannel(channel_)) lk::dropbox_playingFlag[channel_] = on;
}
bool PlayerView::localPlaybackPane() const { return channel_ == 6 && lk::isPlaybackStatus.load(); }

void PlayerView::setIsSelected(bool v) {
  isSelected_ = v;
  update();
}

// ---- Layout and drawing ----

void PlayerView::updateSubView() {
  const int W = width(), H = height();
  const TileParts p = TilePartsFor(W, H);
  playStatusIndicatorView_->setGeometry(fromSpecRect(H, p.statusPanel).toRect());
  const int ph = p.statusPanel.h;
  labelConnectionStatus_->setGeometry(fromSpecRect(ph, p.statusText).toRect());
  waitingIndicator_->setGeometry(fromSpecRect(ph, p.spinner).toRect());
  labelCameraName_->setGeometry(fromSpecRect(H, p.nameBar).toRect());
  for (int i = 0; i < 5; ++i) buttons_[i]->setGeometry(fromSpecRect(p.nameBar.h, p.buttons[i]).toRect());
  QRect video = fromSpecRect(H, p.video).toRect();
  // Each notice shown takes a line of its own between the name bar and the picture: the bar of a
  // small tile has room beside its buttons for its name or for a notice, never for both, and the
  // picture is a native window nothing can be drawn over. The picture gives the lines their height.
  const QRect bar = fromSpecRect(H, p.nameBar).toRect();
  int top = bar.bottom() + 1;
  for (QLabel *notice : {soundNotice_, micNotice_}) {
    if (notice->isHidden()) continue;
    const int height = notice->sizeHint().height();
    notice->setGeometry(bar.left() + kNameInset, top, std::max(0, bar.width() - kNameInset), height);
    top += height;
    video.setTop(std::max(video.top(), top));
  }
  if (glView_) {
    glView_->setGeometry(video);
    glView_->raise();
  }
}

void PlayerView::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  updateSubView();
}

void PlayerView::paintEvent(QPaintEvent *) {
  // A tile that is no longer selected ends its talk-back in the wall's selection handler, not here.
  QPainter painter(this);
  pictures::draw(painter, rect(), isSelected_ ? "Tamber_background_selected.png" : "Tamber_background.png");
}

// Tooltips name what the next click does.
void PlayerView::setConnectLook(bool on) {
  if (on)
    buttons_[kConnectButton]->setImages("connectOn.png", "connectOn_down.png");
  else
    buttons_[kConnectButton]->setImages("connectOff.png", "connectOff_down.png");
  buttons_[kConnectButton]->setToolTip(T(on ? "disconnect" : "connect"));
  buttons_[kConnectButton]->setText(T(on ? "disconnect" : "connect"));
}

void PlayerView::setRecordLook(bool on) {
  // Recording or not, the pressed picture is the idle one's.
  buttons_[kRecordButton]->setImages(on ? "recordingOn.png" : "recordingOff.png", "recordingOff_down.png");
  buttons_[kRecordButton]->setToolTip(T(on ? "recording" : "record"));
  buttons_[kRecordButton]->setText(T(on ? "recording" : "record"));
}

void PlayerView::setMicLook(bool on) {
  if (on)
    buttons_[kMicrophoneButton]->setImages("microphoneOn.png", "microphoneOn_down.png");
  else
    buttons_[kMicrophoneButton]->setImages("microphoneOff.png", "microphoneOff_down.png");
  buttons_[kMicrophoneButton]->setToolTip(T(on ? "microphoneOff" : "microphoneOn"));
  buttons_[kMicrophoneButton]->setText(T(on ? "microphoneOff" : "microphoneOn"));
}

// ---- Alerts ----

void PlayerView::showAlert(const QString &text) {
  // One alert per tile: a further failure replaces the text of the one already shown.
  if (alert_) {
    alert_->setText(text);
    return;
  }
  ostrel::ui::ErrorAlert *a = ostrel::ui::ErrorAlert::ShowErrorSheet(text, window());
  alert_ = a != nullptr ? a->messageBox() : nullptr;
}

void PlayerView::showErrorSheet() {
  showAlert(QStringLiteral("%1 %2 %3")
                .arg(T("camera ID"), camID_,
                     T("is playing already. you are not allowed to connect to the same IP Cam in the same time!")));
}

// ---- Play ----

QString PlayerView::computeStorePath(bool create) const {
  const QString name = dropboxPlaying() ? camID_ : camName_;
  return lk::Path::TemplateFolderPath(QStringLiteral("temp-ch%1.sdb").arg(channel_), camID_, name, create);
}

void PlayerView::playChannel(int channel, const QString &name, const QString &camID, const QString &password,
                             const QString &sdFile) {
  // A play of its own supersedes a reconnect still waiting (it would replay over it).
  reconnectAt_ = 0;
  reconnectTimer_.stop();
  isSDplayback_ = false;
  if (camID_ == camID && isPlaying_ && !dropboxPlaying() && sdFile.isEmpty() && SDfilePath_.isEmpty()) {
    showErrorSheet();
    return;
  }
  if (glView_) glView_->stopAnimation();
  stopChannel();
  // The short live buffer belongs to one play of a camera on this LAN: whatever the channel played
  // before, a play starts without it.
  state().checkIsLAN = false;
  setConnectLook(true);
  isPlaying_ = true;
  camID_ = camID;
  password_ = password;
  camName_ = name;
  labelCameraName_->setText(name);
  if (!sdFile.isEmpty()) {
    isSDplayback_ = true;
    // An end the last file's player never reached belongs to that file, not to this one.
    if (lk::IsChannel(channel_)) {
      lk::SDFile_ReceiveStatus[channel_] = 0;
      lk::is_SD_File_Null[channel_] = false;
    }
    setSdPlaying(true);
    buttons_[kRecordButton]->setEnabled(false);
    buttons_[kMicrophoneButton]->setEnabled(false);
  }
  isReplay_ = delegate_ != nullptr && delegate_->checkIDRePlay(camID, channel);
  if (isReplay_) {
    isPlaying_ = false;
    setConnectLook(false);
    if (sdPlaying()) {
      setSdPlaying(false);
      buttons_[kRecordButton]->setEnabled(true);
      buttons_[kMicrophoneButton]->setEnabled(true);
    }
    showErrorSheet();
    return;
  }
  // A Dropbox recording's camera need not be in the camera list: it leaves no thumbnail there.
  const QString thumb = dropboxPlaying() ? QString() : lk::Path::CameraImagePathForCamID(camID, true);
  glView_ = new EAGLView(channel_, thumb, this, hooks_.viewDeps, this);
  glView_->hide();
  updateSubView();
  waitingIndicator_->show();
  playStatusIndicatorView_->show();
  labelConnectionStatus_->setText(T("locating"));
  // Frame store: kept by path for this play, so a stop after midnight closes the same file.
  storePath_ = computeStorePath(true);
  if (storePath_.isEmpty() || !OpenChannelStore(channel_, storePath_))
    VIEW_ERR("channel %d plays without a frame store\n", channel_);
  if (dropboxPlaying()) {
    buttons_[kRecordButton]->setEnabled(false);
    buttons_[kMicrophoneButton]->setEnabled(false);
  }
  std::shared_ptr<lk::CamInfo> info;
  if (hooks_.sendRequests) info = lk::ShareData::instance()->GetCamInfo(camID);
  // A camera the search found, or one whose last known address is on this host's network, plays
  // with the LAN's short buffer; one reached from elsewhere keeps the long one.
  if (hooks_.sendRequests && !dropboxPlaying())
    state().checkIsLAN = lk::ShareData::instance()->checkCameraIsLan(camID, channel_);
  if (!sdFile.isEmpty()) {
    SDfilePath_ = sdFile;
    if (hooks_.sendRequests)
      lk::SendPlayback(camID.toStdString(), password.toStdString(), sdFile.toStdString(), 1, channel);
    return;
  }
  SDfilePath_.clear();
  if (info) modelID_ = static_cast<int>(info->modelID());
  isSupportSpeaker_ = lk::CamInfo::isSpeakerSupported(modelID_);
  if (!isSupportSpeaker_) buttons_[kMicrophoneButton]->setEnabled(false);
  isSupportPanTile_ = lk::CamInfo::isPanTiltSupported(modelID_);
  if (delegate_ != nullptr) delegate_->setSelection(channel_);
  if (dropboxPlaying()) return;
  if (hooks_.sendRequests) lk::SendPLAY(camID.toStdString(), password.toStdString(), 0, channel, modelID_);
}

void PlayerView::reConnect() { playChannel(channel_, camName_, camID_, password_); }

void PlayerView::destroyView(bool windows) {
  if (!glView_) return;
  EAGLView *v = glView_;
  glView_ = nullptr;
  // Its decoding worker is joined here, the one part of the view that runs on a thread of its own.
  v->release();
  if (!windows) return;
  if (v->isFullScreen()) v->showNormal();
  v->hide();
  // Deleted later: this stop may run inside the view's own tick.
  v->deleteLater();
}

namespace {

// The store's day folder and camera folder were made for it; with the store gone and nothing
// recorded beside it, they would show as an empty camera in the recordings list.
void RemoveEmptyStoreFolders(const QString &storePath) {
  QDir day = QFileInfo(storePath).dir();
  const QString dayName = day.dirName();
  if (!day.cdUp()) return;
  QDir camera = day;
  if (!camera.dirName().startsWith(QLatin1String("L@"))) return;
  if (camera.rmdir(dayName) && camera.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const QString cameraName = camera.dirName();
    if (camera.cdUp()) camera.rmdir(cameraName);
  }
}

}  // namespace

void PlayerView::stopChannel() { endPlay(true); }

void PlayerView::endWithoutWindows() { endPlay(false); }

void PlayerView::endPlay(bool windows) {
  if (mic_state_ != 0) stopMic(windows);
  if (windows) {
    setConnectLook(false);
    playStatusIndicatorView_->hide();
  }
  if (localPlaybackPane()) {
    videoState_ = PLAYBACK_STATE_STOPPED;
    if (delegate_ != nullptr && windows) {
      delegate_->updatePlaybackState(PLAYBACK_STATE_STOPPED);
      delegate_->setDoubleValue(startTime_);
    }
  }
  if (playingVideo_) recordButton_.setWanted(false);
  stopRecording(windows);
  if (windows) {
    labelConnectionStatus_->setText(T("disconnected"));
    showSoundNotice(false);
    showMicNotice(false);
    // The last picture is read back from the wall's drawing surface.
    if (glView_ && playingVideo_) glView_->saveLastRenderImage();
  }
  destroyView(windows);
  disconnectVideo_ = true;
  // The store this play opened, wherever the date has moved since; only that one. A store at
  // today's name that this tile did not open was left by a crash and holds a recording.
  const QString path = storePath_;
  if (!path.isEmpty() && QFileInfo::exists(path)) {
    CloseChannelStore(channel_);
    if (keepStoreAtStop_) {
      // A recording that could not be cut is still in the store: kept as one a crash left is (or
      // left in place for the next start to keep), never removed.
      VIEW_ERR("channel %d: keeping the store of a recording that could not be cut\n", channel_);
      KeepLeftoverStore(path, nullptr, lk::KeptFileNext::kMadeWhenNeeded);
    } else {
      QFile::remove(path);
    }
    RemoveEmptyStoreFolders(path);
  } else {
    CloseChannelStore(channel_);
    VIEW_INFO("\nCan't found %s!\n", QStringLiteral("temp-ch%1.sdb").arg(channel_).toUtf8().constData());
  }
  storePath_.clear();
  keepStoreAtStop_ = false;
  if (!windows) {
    playingVideo_ = false;
  } else {
    if (channel_ == 6 && delegate_ != nullptr && delegate_->isWallFullScreen()) delegate_->rightViewFullscreenState();
    UpdatePlayingState(false);
  }
  if (hooks_.sendRequests) {
    if (sdPlaying())
      lk::SendPlayback(camID_.toStdString(), password_.toStdString(), SDfilePath_.toStdString(), 0, channel_);
    else if (isPlaying_)
      lk::SendSTOP(channel_);
  }
  setSdPlaying(false);
  isPlaying_ = false;
  (hooks_.viewDeps.output != nullptr ? *hooks_.viewDeps.output : SoundOutput()).clearPlayedAudioBuffer(channel_);
  if (!isSupportSpeaker_) {
    isSupportSpeaker_ = true;
    if (windows) buttons_[kMicrophoneButton]->setEnabled(true);
  }
  if (isSupportPanTile_) {
    if (delegate_ != nullptr && windows) delegate_->closePanTiltSettingWindow(channel_);
    isSupportPanTile_ = false;
  }
  if (delegate_ != nullptr && windows) delegate_->setSelection(channel_);
}

// ---- Status ----

bool PlayerView::upgradeProgressShown() const {
  if (hooks_.upgradeProgressVisible) return hooks_.upgradeProgressVisible(*this);
  const auto *prompt = findChild<ostrel::view::TileFirmwarePrompt *>(QString(), Qt::FindDirectChildrenOnly);
  return prompt != nullptr && prompt->progressVisible();
}

void PlayerView::setProgress(uint8_t status, int channel) {
  if (channel != channel_) return;
  const bool quiet = (delegate_ != nullptr && delegate_->isWallFullScreen()) || upgradeProgressShown();
  StatusReaction r = ReactionFor(status, isSDplayback_, quiet);
  if (!r.known) return;
  if (status == kNoServerStatus) {
    // Every tile says why. With no server set, the alert that says what to set comes once for the
    // wall, not once per tile; with servers set that did not answer, the play failed as any other
    // does, and its alert says so.
    const bool configured = RendezvousServersConfigured();
    r.text = NoServerKey(configured);
    if (!configured) {
      const bool first = delegate_ == nullptr || delegate_->firstNoServerAlert();
      r.alert = first ? "no rendezvous server set: what to do" : nullptr;
    }
  }
  if (r.stop) stopChannel();
  if (r.text != nullptr) labelConnectionStatus_->setText(T(r.text));
  if (r.alert != nullptr) showAlert(T(r.alert));
  if (!r.playing) return;
  if (cameraCheckState_) {
    cameraCheckState_ = false;
    if (hooks_.sendRequests) {
      lk::SendQueryingModelIDForOneCamID(camID_.toStdString());
      emit lk::ShareData::instance()->sendQueryingForGetAllSupportedTypes(QString());
    }
  }
  const QString factory = FactoryPassword();
  const bool defaultPassword = !factory.isEmpty() && password_ == factory && SDfilePath_.isEmpty();
  if (defaultPassword && !localPlaybackPane() && hooks_.defaultPasswordInUse) {
    hooks_.defaultPasswordInUse(*this);
    return;
  }
  if (sdPlaying() || defaultPassword || localPlaybackPane()) return;
  if (hooks_.firmwareCheck) hooks_.firmwareCheck(*this);
}

void PlayerView::UpdatePlayingState(bool playing) {
  if (playing) {
    if (playingVideo_) return;
    if (!camName_.isEmpty()) {
      if (std::optional<QString> when = SdFileDateTime(SDfilePath_)) {
        labelCameraName_->setText(QStringLiteral("%1\t\t%2").arg(camName_, *when));
      } else {
        labelCameraName_->setText(camName_);
        labelConnectionStatus_->setText(QString());
      }
      playStatusIndicatorView_->hide();
      if (glView_) glView_->show();
    } else {
      labelConnectionStatus_->setText(QString());
    }
    playingVideo_ = true;
    disconnectVideo_ = false;
    if (recordButton_.wanted() && !isRecording_) startRecording();
    return;
  }
  if (!camName_.isEmpty()) {
    labelCameraName_->setText(camName_);
    if (lk::IsChannel(channel_) && lk::SDFile_PlayFinishedStatus[channel_].exchange(false)) {
      // The end of an SD-card file; one that ended before any picture could not be read.
      const char *key = lk::is_SD_File_Null[channel_].exchange(false) ? "file access failed" : "file finished";
      labelConnectionStatus_->setText(T(key));
      showAlert(T(key));
    } else {
      labelConnectionStatus_->setText(T("disconnected"));
    }
  } else {
    labelConnectionStatus_->setText(QString());
  }
  playingVideo_ = false;
}

void PlayerView::renderDataOver() { stopChannel(); }

void PlayerView::soundUnavailable() {
  VIEW_ERR("channel %d: its sound cannot be played on this machine\n", channel_);
  showSoundNotice(true);
}

void PlayerView::showSoundNotice(bool on) { showNotice(soundNotice_, on); }

void PlayerView::showMicNotice(bool on) { showNotice(micNotice_, on); }

void PlayerView::showNotice(QLabel *notice, bool on) {
  if (notice->isHidden() != on) return;
  notice->setVisible(on);
  updateSubView();
}

void PlayerView::setDoubleValue(double seconds) {
  if (delegate_ != nullptr) delegate_->setDoubleValue(seconds);
}

void PlayerView::setSelection(int channel) {
  if (delegate_ != nullptr) delegate_->setSelection(channel);
}

void PlayerView::toggleFullScreen() {
  if (!glView_) return;
  // Full screen by re-parenting the view to a top-level window and back.
  if (glView_->isFullScreen()) {
    SetLeaveFullScreenKeys(glView_, false);
    glView_->setParent(this);
    glView_->showNormal();
    updateSubView();
    glView_->show();
  } else {
    glView_->setParent(nullptr);
    glView_->showFullScreen();
    QPointer<EAGLView> view = glView_;
    SetLeaveFullScreenKeys(glView_, true, [this, view] {
      if (view && view == glView_ && view->isFullScreen()) toggleFullScreen();
    });
    glView_->activateWindow();
    glView_->setFocus();
  }
}

void PlayerView::handleReConnect(const QString &object) {
  if (playingVideo_) {
    if (object == camID_) {
      stopChannel();
      if (SDfilePath_.isEmpty()) scheduleReconnect(kReconnectAfterStopMs);
    }
    return;
  }
  const QStringList parts = object.split(',');
  if (parts.size() >= 2 && parts[0] == camID_) {
    camID_ = parts[0];
    password_ = parts[1];
    scheduleReconnect(kReconnectWithPasswordMs);
  }
}

void PlayerView::scheduleReconnect(uint64_t delayMs) {
  // The deadline is kept on the tile's clock; the timer only wakes the check.
  const uint64_t now = hooks_.clock();
  reconnectAt_ = now + delayMs == 0 ? 1 : now + delayMs;
  reconnectTimer_.start(static_cast<int>(delayMs));
}

void PlayerView::reconnectTick() {
  if (reconnectAt_ == 0) return;
  const uint64_t now = hooks_.clock();
  if (now < reconnectAt_) {
    // Woken early (or the clock is a test's): look again when it should be due.
    reconnectTimer_.start(static_cast<int>(std::min<uint64_t>(reconnectAt_ - now, 60'000)));
    return;
  }
  reconnectAt_ = 0;
  reconnectTimer_.stop();
  reConnect();
}

void PlayerView::playbackFailed(const QString &key) {
  // Only a playback still under way on this tile: a stop or another play has ended it already.
  if (!isPlaying_ || !dropboxPlaying()) return;
  VIEW_ERR("channel %d: the playback's data stopped coming\n", channel_);
  setDropboxPlaying(false);
  stopChannel();
  labelConnectionStatus_->setText(T(key.toUtf8().constData()));
  showAlert(T(key.toUtf8().constData()));
}

// ---- Tile 6: local playback ----

namespace {

// A recording without its Info row (those made before the cut wrote one lack it) is described by
// its own rows, as a cut or a store kept after a crash is: picture size and codec from its first
// key frame that names them. One without such a key frame has no picture that could be shown.
bool DescribedByItsRows(FrameStore &store, InfoRow &info) {
  if (!store.describeFromRows(info)) return false;
  VIEW_INFO("\n recording without an Info row: its rows say %dx%d, %s\n", static_cast<int>(info.width),
            static_cast<int>(info.height), info.isH264 ? "H.264" : "MPEG-4");
  return true;
}

}  // namespace

void PlayerView::play(const QString &displayName) {
  // The name bar names the recording whether or not it plays: a failure below is about this file.
  camID_.clear();
  camName_ = displayName;
  labelCameraName_->setText(displayName);
  ChannelState &st = state();
  FrameStore &store = ChannelStore(channel_);
  bool playable = false;
  {
    std::lock_guard<std::mutex> lock(st.db_mutex);
    InfoRow info;
    FrameRow first, last;
    if (!store.isOpen()) {
      VIEW_ERR("Error - dataBase is nil!\n");
    } else if (!store.firstVideoRow(first) || !store.lastVideoRow(last)) {
      VIEW_ERR("recording has no picture\n");
    } else if (!store.readInfo(info) && !DescribedByItsRows(store, info)) {
      VIEW_ERR("recording has no Info row and no key frame that says what its picture is\n");
    } else {
      st.stream.isH264Stream = info.isH264 != 0;
      st.stream.ResolutionWidth_ipad = static_cast<uint32_t>(info.width);
      st.stream.ResolutionHeight_ipad = static_cast<uint32_t>(info.height);
      startTime_ = static_cast<int>(first.ptss);
      endTime_ = static_cast<int>(last.ptss);
      playable = true;
    }
  }
  if (!playable) {
    // Nothing plays: the player stays stopped, and the alert says so in every layout (the playback
    // layout, where this tile fills the wall, has no place for its status text).
    videoState_ = PLAYBACK_STATE_STOPPED;
    if (delegate_ != nullptr) delegate_->updatePlaybackState(PLAYBACK_STATE_STOPPED);
    playStatusIndicatorView_->hide();
    labelConnectionStatus_->setText(T("file access failed"));
    showAlert(T("file access failed"));
    return;
  }
  videoState_ = PLAYBACK_STATE_PLAYING;
  if (delegate_ != nullptr) {
    delegate_->updatePlaybackState(PLAYBACK_STATE_PLAYING);
    delegate_->setMinValue(startTime_);
    delegate_->setMaxValue(endTime_);
  }
  destroyView();
  EaglViewDeps deps = hooks_.viewDeps;
  glView_ = new EAGLView(channel_, QString(), this, deps, this);
  updateSubView();
  glView_->show();
}

void PlayerView::togglePauseResume() {
  if (videoState_ == PLAYBACK_STATE_STOPPED) return;
  videoState_ = videoState_ == PLAYBACK_STATE_PLAYING ? PLAYBACK_STATE_PAUSED : PLAYBACK_STATE_PLAYING;
  if (delegate_ != nullptr) delegate_->updatePlaybackState(videoState_);
  if (glView_) glView_->togglePauseResume();
}

void PlayerView::trackBarValueChangedTo(int second) {
  if (glView_) glView_->trackBarValueChangedTo(second);
}

void PlayerView::setEaglViewSpeedValue(int v) {
  if (glView_) glView_->setSpeed_value(v);
}

void PlayerView::setGlViewPauseRenderState(bool on) {
  glViewPauseRenderState_ = on;
  if (glView_) glView_->setPauseRender(on);
}

void PlayerView::updateButtonState(bool hide) {
  for (int i : {kConnectButton, kRecordButton, kSnapshotButton, kMicrophoneButton, kFolderButton})
    buttons_[i]->setVisible(!hide);
  if (!hide) {
    buttons_[kRecordButton]->setEnabled(false);
    buttons_[kMicrophoneButton]->setEnabled(false);
  }
}

// ---- Recording ----

void PlayerView::recordBtnClicked() {
  switch (recordButton_.click()) {
    case RecordButton::Click::kIgnored: return;
    case RecordButton::Click::kStart: startRecording(); return;
    case RecordButton::Click::kStop: stopRecording(); return;
  }
}

void PlayerView::startRecording(bool afterCut) {
  if (!isPlaying_ || IsNullText(camName_)) return;
  recordButton_.setWanted(true);
  setRecordLook(true);
  if (!playingVideo_) return;
  const QString path = UniqueFilePath(lk::Path::RecordPathForCamID(camID_, camName_, true));
  if (path.isEmpty()) {
    recordingError_ = T("record failed");
    VIEW_ERR("channel %d: no recording file\n", channel_);
    return;
  }
  isRecording_ = true;
  recordingError_.clear();
  ChannelState &st = state();
  // The recording begins at the key row of the picture being shown; the view looks for it where
  // it reads the store (its decode worker), not here.
  if (glView_) glView_->recordFromKeyRowAt(glView_->pictureTime() / 1000);
  if (afterCut && carriedInfo_) {
    // A split: the new file gets the stream description now, and the demultiplexer is told the
    // recording already has it.
    std::lock_guard<std::mutex> lock(st.db_mutex);
    FrameStore &store = ChannelStore(channel_);
    if (store.isOpen() && store.insertInfo(*carriedInfo_)) {
      carriedInfo_.reset();
      st.gRecordingFlag = 2;
      recordingPath_ = path;
      splitTimer_.start();
      return;
    }
  }
  carriedInfo_.reset();

  st.gRecordingFlag = 1;
  recordingPath_ = path;
  splitTimer_.start();
}

bool PlayerView::cutRecording(const QString &freshAt) {
  ChannelState &st = state();
  std::lock_guard<std::mutex> lock(st.db_mutex);
  FrameStore &store = ChannelStore(channel_);
  if (!store.isOpen()) return false;
  if (!store.hasKeyVideoRow()) {
    // No picture of it could ever be shown: no recording is made, the rows stay live.
    VIEW_ERR("channel %d: the recording holds no key frame; not kept\n", channel_);
    return false;
  }
  InfoRow info;
  bool hasInfo = store.readInfo(info);
  if (!hasInfo) {
    // The demultiplexer writes the Info row at the first key frame after the start; a camera
    // that had sent its last key frame before it (a stream sent in one burst) sends none,
    // and the recording says from its own rows what it holds.
    store.describeFromRows(info);
    hasInfo = store.insertInfo(info);
  }
  VIEW_INFO("\n close 1 database_ipad[%d] %p\n", channel_, static_cast<void *>(&store));
  const bool ok = store.cut(QFile::encodeName(recordingPath_).toStdString(), st.KeyRefID.load(),
                            freshAt.isEmpty() ? std::string() : QFile::encodeName(freshAt).toStdString());
  st.database = store.isOpen() ? &store : nullptr;
  // The fresh store starts with the group of pictures being shown; its stream description
  // goes with it, so a recording cut before the next key frame still knows its picture.
  if (ok && hasInfo && store.isOpen()) carriedInfo_ = info;
  return ok;
}

void PlayerView::stopRecording(bool windows) {
  if (windows) setRecordLook(false);
  isRecording_ = false;
  ChannelState &st = state();
  if (!recordingPath_.isEmpty()) {
    splitTimer_.stop();
    if (!cutRecording(QString())) {
      // The rows stay in the live store, and the play's stop keeps them as a recording; the user
      // learns that this one was not made where it should have been.
      recordingError_ = T("record failed");
      if (windows) labelConnectionStatus_->setText(recordingError_);
      VIEW_ERR("channel %d: recording cut failed\n", channel_);
      keepStoreAtStop_ = true;
    } else {
      // A cut moves every row of the store into the recording, those a failed cut left too.
      keepStoreAtStop_ = false;
    }
    recordingPath_.clear();
  }
  if (glView_) glView_->reSetValueForInsteadDatabase();
  st.gRecordingFlag = 0;
}

namespace {

bool Present(const QString &path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

bool PlayerView::cameraRenamed(const QString &name, const QString &from, const QString &to) {
  // The name first: the recording that goes on after the cut is named by it.
  if (!dropboxPlaying()) {
    camName_ = name;
    showCameraName();
    // A snapshot asked for and not yet written goes where the camera's snapshots now go.
    if (glView_ && glView_->snapshotState()) {
      const QString snapshot = UniqueFilePath(lk::Path::SnapshotPathForCamID(camID_, name, true));
      if (!snapshot.isEmpty()) glView_->setSnapshotPicturePath(snapshot);
    }
  }
  if (QDir::cleanPath(from) == QDir::cleanPath(to)) return true;
  const std::optional<QString> target = MovedWithFolder(storePath_, from, to);
  if (!target) return true;
  // The recording keeps its file name (the time it began) and the day folder it began in.
  const QString recording = MovedWithFolder(recordingPath_, from, to).value_or(recordingPath_);
  if (carryStoreTo(*target, recording)) return true;
  VIEW_ERR("channel %d: its store stays in %s\n", channel_, QFile::encodeName(storePath_).constData());
  return false;
}

bool PlayerView::carryStoreTo(const QString &target, const QString &recording) {
  if (!lk::MakeFolders(QFileInfo(target).absolutePath())) return false;
  // A store at the new name was left there by a crash: its rows become a recording first, as a
  // play would make them; it is never written over.
  if (Present(target)) KeepLeftoverStore(target, nullptr, lk::KeptFileNext::kStartedAfresh);
  if (Present(target)) return false;
  ChannelState &st = state();
  FrameStore &store = ChannelStore(channel_);
  bool hasKey = false;
  {
    std::lock_guard<std::mutex> lock(st.db_mutex);
    // A play without a store has nothing to carry.
    if (!store.isOpen() || store.readOnly()) return true;
    hasKey = store.hasKeyVideoRow();
  }
  if (!recordingPath_.isEmpty() && !recording.isEmpty()) {
    if (!lk::MakeFolders(QFileInfo(recording).absolutePath())) return false;
    const QString before = recordingPath_;
    recordingPath_ = UniqueFilePath(recording);
    if (recordingPath_.isEmpty()) {
      recordingPath_ = before;
      return false;
    }
    if (hasKey) {
      // Cut as at a split: the part so far is a recording of its own, the fresh store in the new
      // folder starts with the group of pictures being shown, and the recording goes on in it.
      if (!cutRecording(target) && !QFileInfo::exists(recordingPath_)) {
        recordingPath_ = before;
        return false;
      }
      QString now;
      {
        std::lock_guard<std::mutex> lock(st.db_mutex);
        if (store.isOpen()) now = QFile::decodeName(QByteArray::fromStdString(store.path()));
      }
      storePath_ = now.isEmpty() ? target : now;
      splitTimer_.stop();
      recordingPath_.clear();
      if (glView_) glView_->reSetValueForInsteadDatabase();
      st.gRecordingFlag = 0;
      startRecording(true);
      return QDir::cleanPath(storePath_) == QDir::cleanPath(target);
    }
    // Nothing kept so far (no key frame yet): the store moves as it is, the recording goes on in
    // it and will be cut into the new folder.
  }
  bool moved = false;
  {
    std::lock_guard<std::mutex> lock(st.db_mutex);
    moved = store.moveTo(QFile::encodeName(target).toStdString());
    st.database = store.isOpen() ? &store : nullptr;
  }
  if (moved) storePath_ = target;
  return moved;
}

void PlayerView::showCameraName() {
  if (camName_.isEmpty()) return;
  const std::optional<QString> when = playingVideo_ ? SdFileDateTime(SDfilePath_) : std::nullopt;
  labelCameraName_->setText(when ? QStringLiteral("%1\t\t%2").arg(camName_, *when) : camName_);
}

void PlayerView::recordingFileSplit() {
  ChannelState &st = state();
  if (st.recordingFileLength.load() < hooks_.splitBytes) return;
  const uint64_t t0 = hooks_.clock();
  st.recordingFileLength = 0;
  stopRecording();
  startRecording(true);
  VIEW_INFO("\nchannel : %d , cost time : %lld", channel_, static_cast<long long>(hooks_.clock() - t0));
}

QString PlayerView::snapshotName() const { return dropboxPlaying() ? camID_ : camName_; }

void PlayerView::snapshotBtnClicked() {
  if (!glView_) return;
  const QString path = UniqueFilePath(lk::Path::SnapshotPathForCamID(camID_, snapshotName(), true));
  if (path.isEmpty()) return;
  glView_->setSnapshotPicturePath(path);
  glView_->setSnapshotState(true);
}

// ---- Folder menu ----

void PlayerView::openFolderBtnClicked() {
  if (!hasCamera()) return;
  if (folderMenu_) folderMenu_->deleteLater();
  auto *menu = new QMenu(QStringLiteral("Contextual Menu"), this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(T("recording folder"), this, [this] { openRecordFolder(); });
  menu->addAction(T("snapshot folder"), this, [this] { openSnapshotFolder(); });
  folderMenu_ = menu;
  // At the button's left edge, 10 points above its top.
  QAbstractButton *b = buttons_[kFolderButton];
  menu->popup(b->mapToGlobal(QPoint(0, -10)));
}

void PlayerView::openFolder(const QString &folder) {
  if (folder.isEmpty()) return;
  const QUrl url = QUrl::fromLocalFile(folder);
  if (hooks_.openUrl)
    hooks_.openUrl(url);
  else
    QDesktopServices::openUrl(url);
}

void PlayerView::openRecordFolder() {
  openFolder(FolderToOpen(lk::Path::RecordPathForCamID(camID_, camName_, false)));
}

void PlayerView::openSnapshotFolder() {
  openFolder(FolderToOpen(lk::Path::SnapshotPathForCamID(camID_, snapshotName(), false)));
}

// ---- Talk-back ----

void PlayerView::microphoneBtnClicked() {
  if (delegate_ != nullptr) delegate_->setSelection(channel_);
  if (!playingVideo_) return;
  if (mic_state_ != 0) {
    stopMic();
    return;
  }
  mic_state_ = 1;
  setMicLook(true);
  if (hooks_.sendRequests) lk::SendAudioCommand(1, channel_);
}

void PlayerView::handleMicStatusUpdate(int micStatus, int window) {
  // The answer names its channel; a tile that asked nothing has nothing to answer.
  if (window != channel_ || mic_state_ == 0) return;
  VIEW_INFO("\n CH[%d] mic_on = %d, mic_state = %d\n", channel_, micStatus, mic_state_);
  if (micStatus == 0) {
    stopMic();
    return;
  }
  if (mic_state_ == 1) {
    mic_state_ = 2;
    setMicLook(true);
    // Only one tile talks at a time; a start refused for that is not the microphone's fault.
    const bool talking = TalkBack::instance().running();
    if (!TalkBack::instance().start(channel_)) {
      VIEW_ERR("talk-back capture failed on channel %d\n", channel_);
      stopMic();
      // The camera's speaker was switched on and off again: the user is told why nothing was said.
      if (!talking) showMicNotice(true);
      return;
    }
    showMicNotice(false);
  }
}

void PlayerView::stopMic(bool windows) {
  if (TalkBack::instance().channel() == channel_) TalkBack::instance().stop();
  mic_state_ = 0;
  if (hooks_.sendRequests) lk::SendAudioCommand(0, channel_);
  if (windows) setMicLook(false);
}

// ---- Input ----

void PlayerView::connectBtnClicked() {
  if (delegate_ != nullptr) delegate_->setSelection(channel_);
  if (isPlaying_) {
    stopChannel();
  } else if (hasCamera() && (!SDfilePath_.isEmpty() || channel_ != 6)) {
    replay(SDfilePath_);
  }
  if (dropboxPlaying()) {
    setDropboxPlaying(false);
    emit handleDropboxDisConnect();
  }
}

void PlayerView::replay(const QString &sdFile) {
  // The tile's own copy is only what it was last played with; an edit in the camera list since
  // then must reach the camera.
  if (delegate_ != nullptr) {
    const QString current = delegate_->currentPassword(camID_);
    if (!current.isNull()) password_ = current;
  }
  playChannel(channel_, camName_, camID_, password_, sdFile);
}

void PlayerView::mousePressEvent(QMouseEvent *e) {
  if (channel_ != 6 && delegate_ != nullptr) delegate_->setSelection(channel_);
  QWidget::mousePressEvent(e);
}

void PlayerView::mouseDoubleClickEvent(QMouseEvent *e) {
  if (channel_ == 6) return;
  if (hasCamera()) replay(QString());
  if (delegate_ != nullptr) delegate_->setSelection(channel_);
  e->accept();
}

void PlayerView::keyReleaseEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Escape && (!glView_ || !glView_->isFullScreen())) {
    if (delegate_ != nullptr) delegate_->rightViewFullscreenState();
    return;
  }
  const int command = MotorCommandForKey(e->key());
  if (command >= 0 && hooks_.sendRequests) lk::motor_control(command, speed_value_, channel_);
}

void PlayerView::dragEnterEvent(QDragEnterEvent *e) {
  if (e->mimeData()->hasFormat(QString::fromLatin1(kCameraDropType))) e->acceptProposedAction();
}

void PlayerView::dragMoveEvent(QDragMoveEvent *e) {
  if (e->mimeData()->hasFormat(QString::fromLatin1(kCameraDropType))) e->acceptProposedAction();
}

bool PlayerView::takeDrop(const QMimeData *data) {
  const QString type = QString::fromLatin1(kCameraDropType);
  if (data == nullptr || !data->hasFormat(type)) return false;
  if (delegate_ != nullptr) delegate_->draggingPlay(data->data(type), channel_);
  return true;
}

void PlayerView::dropEvent(QDropEvent *e) {
  if (takeDrop(e->mimeData())) e->acceptProposedAction();
}

}  // namespace ostrel::view
