#include "view/right_view.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLayout>
#include <QPointer>
#include <QTimer>
#include <vector>

#include "ui/settings_file.h"
#include "ui/timing.h"
#include "base/file_read.h"
#include "link/link_state.h"
#include "link/path.h"
#include "link/requests.h"
#include "link/share_data.h"
#include "media/ts_demux.h"
#include "view/full_screen_keys.h"
#include "view/tile_status.h"
#include "view/view_log.h"
#include "view/view_media.h"
#include "view/wall_geometry.h"
#include "view/wall_surface.h"

namespace ostrel::view {

using media::ChannelState;
using media::GoTSParser;
using media::MediaChannel;
using media::finishStream;
using media::resetForPlay;
using media::restartTimebase;

namespace lk = ostrel::link;

RightView::RightView(WallHooks hooks, QWidget *parent) : QWidget(parent), hooks_(std::move(hooks)) {
  if (!hooks_.readLayout) {
    hooks_.readLayout = [] {
      return static_cast<int>(ostrel::ui::SettingsFile().integerValue(ostrel::ui::kChannelValueKey).value_or(0));
    };
  }
  if (!hooks_.writeLayout) {
    hooks_.writeLayout = [](int v) { ostrel::ui::SettingsFile().setInteger(ostrel::ui::kChannelValueKey, v); };
  }
  setFocusPolicy(Qt::StrongFocus);
  for (int i = 0; i < kTileCount; ++i) {
    player_[static_cast<size_t>(i)] = new PlayerView(i, this, hooks_.tile, this);
    player_[static_cast<size_t>(i)]->hide();
  }
  // One OpenGL surface under the tiles draws every tile's picture, made when the first tile plays.
  WallSurface::markWall(this);
  if (hooks_.tile.sendRequests) {
    // Talk-back answers name their channel; only that tile hears of them.
    connect(lk::ShareData::instance(), &lk::ShareData::MicStatusUpdate, this,
            [this](int micStatus, int window) { handleMicStatusUpdate(micStatus, window); });
  }
  setSelection(0);
}

RightView::~RightView() {
  importCancel_ = true;
  if (import_.joinable()) import_.join();
}

QString RightView::channelDataPath() const {
  return hooks_.channelDataPath.isEmpty() ? lk::Path::pathForFile(QString::fromLatin1(kChannelDataFile))
                                          : hooks_.channelDataPath;
}

void RightView::mute(int channel, int on) {
  if (hooks_.mute)
    hooks_.mute(channel, on);
  else
    SoundOutput().toggleMuteChannel(channel, on);
}

void RightView::muteChannel(int player, bool on) {
  if (player < 0 || player >= kTileCount) return;
  mute(player_[static_cast<size_t>(player)]->channelNumber(), on ? 1 : 0);
}

// ---- Layout ----

void RightView::channelNumberChangeForView(int layout) {
  const int n = NormalizeLayout(layout);
  channelNumber_ = n;
  if (n != LAYOUT_PLAYBACK && hooks_.writeLayout) hooks_.writeLayout(n);
  if (delegate_ != nullptr) delegate_->setCurrentLayoutImage(n);
  relayout();
  if (n == LAYOUT_PLAYBACK) return;
  if (selectedPlayerNumber_ > n - 1)
    setSelection(0);
  else
    setSelection(lk::selectedChannelNumber.load());
}

void RightView::relayout() {
  // Tiles move, show and hide: their pictures are drawn again in their new places.
  if (WallSurface *surface = WallSurface::below(this)) surface->requestFrame();
  const int n = channelNumber_;
  const int W = width(), H = height();
  if (n == LAYOUT_PLAYBACK) {
    PlayerView *t = player_[kPlaybackTile];
    t->setGeometry(fromSpecRect(H, countPlayerViewRect(n, W, H, kPlaybackTile)).toRect());
    t->updateSubView();
    t->show();
    t->setGlViewPauseRenderState(false);
    t->labelConnectionStatus()->hide();
    t->labelCameraName()->setGeometry(fromSpecRect(H, PlaybackNameBar(W, H)).toRect());
    for (int i = 0; i < kPlaybackTile; ++i) {
      player_[static_cast<size_t>(i)]->hide();
      player_[static_cast<size_t>(i)]->setGlViewPauseRenderState(true);
    }
    return;
  }
  for (int i = 0; i < kTileCount; ++i) {
    PlayerView *t = player_[static_cast<size_t>(i)];
    if (i < n) {
      t->setGeometry(fromSpecRect(H, countPlayerViewRect(n, W, H, i)).toRect());
      t->labelConnectionStatus()->show();
      t->updateSubView();
      t->show();
      t->setGlViewPauseRenderState(false);
    } else {
      t->hide();
      t->setGlViewPauseRenderState(true);
    }
  }
}

void RightView::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  relayout();
}

void RightView::rightViewFullScreen() {
  if (fullScreen_) {
    rightViewFullscreenState();
    setFocus();
    return;
  }
  // Full screen by taking the wall out of its window into a top-level one of its own.
  normalParent_ = parentWidget();
  normalGeometry_ = geometry();
  fullScreen_ = true;
  setParent(nullptr);
  showFullScreen();
  SetLeaveFullScreenKeys(this, true, [this] { rightViewFullscreenState(); });
  activateWindow();
  setFocus();
  relayout();
}

void RightView::rightViewFullscreenState() {
  if (!fullScreen_) return;
  fullScreen_ = false;
  SetLeaveFullScreenKeys(this, false);
  showNormal();
  setParent(normalParent_);
  // Back into the window's layout, so the wall grows and shrinks with the window again; a wall
  // without one takes its old frame.
  setGeometry(normalGeometry_);
  show();
  if (normalParent_ != nullptr && normalParent_->layout() != nullptr) {
    // Once the events of the move back have run: they take a widget out of its parent's layout.
    QPointer<QWidget> host = normalParent_;
    QTimer::singleShot(0, this, [this, host] {
      if (host && parentWidget() == host && host->layout() != nullptr && host->layout()->indexOf(this) < 0)
        host->layout()->addWidget(this);
    });
  }
  relayout();
}

void RightView::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Escape && fullScreen_) {
    rightViewFullscreenState();
    return;
  }
  const int command = MotorCommandForKey(e->key());
  if (command < 0) {
    QWidget::keyPressEvent(e);
    return;
  }
  lk::motor_control(command, 1, lk::selectedChannelNumber.load());
}

// ---- Selection ----

void RightView::setSelection(int t) {
  if (t < 0 || t >= kTileCount) return;
  const int slot = playerInWindow_[static_cast<size_t>(t)];
  if (slot == selectedPlayerNumber_ && player_[static_cast<size_t>(slot)]->isSelected()) {
    player_[static_cast<size_t>(t)]->update();
  } else {
    PlayerView *old = player_[static_cast<size_t>(selectedPlayerNumber_)];
    // Talk-back belongs to the selected tile: leaving it ends it.
    if (old->micState() != 0) old->stopMic();
    old->setIsSelected(false);
    mute(old->channelNumber(), 1);
    PlayerView *now = player_[static_cast<size_t>(t)];
    now->setIsSelected(true);
    mute(now->channelNumber(), 0);
    selectedPlayerNumber_ = slot;
    lk::selectedChannelNumber = slot;
  }
  if (delegate_ != nullptr)
    delegate_->updatePanTileControlViewStatus(player_[static_cast<size_t>(selectedPlayerNumber_)]->isSupportPanTile());
}

// ---- Play routing ----

void RightView::playChannel(const QString &name, const QString &camID, const QString &password,
                            const QString &sdFile) {
  if (name != QLatin1String("playback")) {
    if (!sdFile.isEmpty() || lk::dropbox_playingFlag[kPlaybackTile].load()) {
      player_[kPlaybackTile]->playChannel(6, name, camID, password, sdFile);
      return;
    }
    // A play goes to a tile the user can see: a selection that a tile's own play moved onto a
    // tile the layout hides falls back to the first tile, as a change of layout would.
    const bool live = channelNumber_ == 1 || channelNumber_ == 4 || channelNumber_ == 6;
    if (live && selectedPlayerNumber_ >= channelNumber_) setSelection(0);
    lk::selectedChannelNumber = selectedPlayerNumber_;
    player_[static_cast<size_t>(selectedPlayerNumber_)]->playChannel(selectedPlayerNumber_, name, camID, password,
                                                                     sdFile);
    return;
  }
  playLocalFile(sdFile);
}

void RightView::playLocalFile(const QString &path) {
  finishImport();
  PlayerView *six = player_[kPlaybackTile];
  six->stopChannel();
  if (!dbPath_.isEmpty()) {
    if (removeTempSdb_) {
      CloseChannelStore(kPlaybackTile);
      QFile::remove(dbPath_);
    }
    dbPath_.clear();
  }
  // Play replays the file the bar names, even one that could not be played (it says so again).
  if (!path.isEmpty()) filePath_ = path;
  if (path.isEmpty() || !QFileInfo::exists(path)) {
    VIEW_ERR("File can not find !!\n");
    // A recording gone since the list was read: the tile finds no store and says so.
    if (!path.isEmpty()) six->play(QFileInfo(path).fileName());
    return;
  }
  const QString shown = QFileInfo(path).fileName();
  if (path.endsWith(QLatin1String(".crf"), Qt::CaseInsensitive)) {
    // The recordings tree names its folders by camera ID, which a camera file does not carry: its
    // store lives in a playback folder of the support folder instead.
    QString store = lk::Path::TemplateFolderPath(QStringLiteral("temp-ch6.sdb"), QString(), shown, true);
    if (store.isEmpty()) store = lk::Path::pathForFile(QStringLiteral("temp-ch6.sdb"), QStringLiteral("playback"));
    if (store.isEmpty() || !OpenChannelStore(kPlaybackTile, store)) {
      VIEW_ERR("import store cannot be opened\n");
      six->play(shown);
      return;
    }
    dbPath_ = store;
    removeTempSdb_ = true;
    startImport(path, store, shown);
    return;
  }
  if (!OpenChannelRecording(kPlaybackTile, path)) {
    // The tile finds no store and ends the play with its alert.
    VIEW_ERR("recording %s cannot be opened\n", QFile::encodeName(path).constData());
    six->play(shown);
    return;
  }
  dbPath_ = path;
  removeTempSdb_ = false;
  six->play(shown);
}

void RightView::startImport(const QString &crf, const QString &, const QString &shownName) {
  importDone_ = false;
  importCancel_ = false;
  importName_ = shownName;
  const size_t chunk = (hooks_.importChunkPackets == 0 ? 1 : hooks_.importChunkPackets) * 188;
  // A worker feeds the file in whole-packet chunks, so memory stays flat however long the file is;
  // the tile starts on the GUI thread once everything is in the store.
  // The file is a stream of its own: its codec and picture size are read from it afresh.
  resetForPlay(MediaChannel(kPlaybackTile), false);
  restartTimebase(MediaChannel(kPlaybackTile));
  import_ = std::thread([this, crf, chunk] {
    QFile f(crf);
    // Only a regular file: opening a FIFO would block this worker, and the quit that joins it.
    const FileReadResult kind = CheckRegularFile(QFile::encodeName(crf).toStdString(), SIZE_MAX);
    if (kind.status == FileReadStatus::Ok && f.open(QIODevice::ReadOnly)) {
      ChannelState &st = MediaChannel(kPlaybackTile);
      std::vector<char> buf(chunk);
      while (!importCancel_.load()) {
        const qint64 n = f.read(buf.data(), static_cast<qint64>(buf.size()));
        if (n <= 0) break;
        GoTSParser(st, reinterpret_cast<const uint8_t *>(buf.data()), static_cast<size_t>(n));
      }
      finishStream(st);
    } else {
      VIEW_ERR("camera recording file cannot be read\n");
    }
    importDone_ = true;
    // Queued by name: nothing made on this thread travels with the call; the join in
    // finishImport() hands over what the import did.
    QMetaObject::invokeMethod(this, "finishImport", Qt::QueuedConnection);
  });
}

void RightView::finishImport() {
  if (!import_.joinable()) return;
  import_.join();
  importDone_ = true;
  if (!importCancel_.load()) player_[kPlaybackTile]->play(importName_);
}

// ---- Duplicate test ----

bool RightView::checkIDRePlay(const QString &camID, int channel) {
  std::array<TileIdentity, kTileCount> ids;
  for (int i = 0; i < kTileCount; ++i) {
    ids[static_cast<size_t>(i)] = {player_[static_cast<size_t>(i)]->isPlaying(), player_[static_cast<size_t>(i)]->camID(),
                                   lk::SD_playingFlag[i].load()};
  }
  const bool dropbox = lk::IsChannel(channel) && lk::dropbox_playingFlag[channel].load();
  return CheckIDRePlay(ids, camID, channel, dropbox);
}

// ---- Other operations ----

void RightView::stopChannel(int t) {
  if (t >= 0 && t < kTileCount) player_[static_cast<size_t>(t)]->stopChannel();
}

void RightView::stopEveryChannel() {
  for (PlayerView *p : player_) p->stopChannel();
}

void RightView::endWithoutWindows() {
  PlayerView *six = player_[kPlaybackTile];
  six->endWithoutWindows();
  six->setCamName(QString());
  filePath_.clear();
  saveChannelData();
  for (PlayerView *p : player_) p->endWithoutWindows();
}

void RightView::setCameraCheckState(bool on) { player_[static_cast<size_t>(selectedPlayerNumber_)]->setCameraCheckState(on); }

void RightView::play() {
  if (videoState_ == PLAYBACK_STATE_PAUSED) {
    player_[kPlaybackTile]->togglePauseResume();
    return;
  }
  if (!filePath_.isEmpty()) playLocalFile(filePath_);
}

void RightView::togglePauseResume() { player_[kPlaybackTile]->togglePauseResume(); }
void RightView::stop() { player_[kPlaybackTile]->stopChannel(); }

void RightView::clearPlaybackInfo() {
  PlayerView *six = player_[kPlaybackTile];
  six->stopChannel();
  six->setCamName(QString());
  six->labelCameraName()->setText(QString());
  filePath_.clear();
}

void RightView::updatePlayerViewButtonState(bool hide) { player_[kPlaybackTile]->updateButtonState(hide); }

bool RightView::checkAllChannelPlayStatus() const {
  for (PlayerView *p : player_)
    if (p->playingVideo()) return true;
  return false;
}

void RightView::setSpeedValue(int speed) {
  for (PlayerView *p : player_) {
    p->setSpeed_value(speed);
    p->setEaglViewSpeedValue(speed);
  }
}

template <typename F>
static void ForShown(const std::array<PlayerView *, 7> &tiles, int layout, F f) {
  const int n = layout == LAYOUT_PLAYBACK ? kTileCount : NormalizeLayout(layout);
  for (int i = 0; i < n && i < kTileCount; ++i) f(tiles[static_cast<size_t>(i)]);
}

void RightView::recordAllChannels() {
  ForShown(player_, channelNumber_, [](PlayerView *p) {
    if (!p->recordBtnStatus()) p->recordBtnClicked();
  });
}

void RightView::stopRecordingAllChannels() {
  ForShown(player_, channelNumber_, [](PlayerView *p) {
    if (p->recordBtnStatus()) p->recordBtnClicked();
  });
}

void RightView::snapshotAllChannels() {
  ForShown(player_, channelNumber_, [](PlayerView *p) { p->snapshotBtnClicked(); });
}

void RightView::playAllChannels() {
  ForShown(player_, channelNumber_, [](PlayerView *p) {
    if (!p->isPlaying() && !IsNullText(p->camID()) && p->camName() != QLatin1String(kNullText))
      p->playChannel(p->channelNumber(), p->camName(), p->camID(), p->password());
  });
}

void RightView::stopAllChannels() {
  ForShown(player_, channelNumber_, [](PlayerView *p) {
    if (p->playingVideo()) p->stopChannel();
  });
}

void RightView::clearAllConnectionInfo() {
  ForShown(player_, channelNumber_, [](PlayerView *p) {
    if (p->playingVideo()) return;
    p->labelCameraName()->setText(QString());
    p->labelConnectionStatus()->setText(QString());
    p->setCamID(QString());
    p->setCamName(QString());
    p->setPassword(QString());
  });
}

void RightView::trackBarValueChangedTo(int second) { player_[kPlaybackTile]->trackBarValueChangedTo(second); }

void RightView::clearCammeraInfo(const QString &camID) {
  for (PlayerView *p : player_) {
    if (p->camID() != camID) continue;
    if (p->isPlaying()) p->stopChannel();
    p->labelCameraName()->setText(QString());
    p->labelConnectionStatus()->setText(QString());
    p->setCamID(QString());
    p->setCamName(QString());
    p->setPassword(QString());
  }
}

void RightView::changefromSettingWithCamID(const QString &camID, const QString &password, const QString &name) {
  // The name comes to the tiles with the camera list's rename (renameCamera), which carries their
  // stores into the renamed folder; a name the list did not take must not reach them here. A
  // playing tile goes on unless its camera now has another password than the one it logged in
  // with.
  (void)name;
  for (PlayerView *p : player_) {
    if (p->camID() != camID) continue;
    if (p->isPlaying() && p->password() != password) p->stopChannel();
    p->setPassword(password);
  }
}

QStringList RightView::renameCamera(const QString &camID, const QString &name, const QString &from, const QString &to) {
  QStringList stayed;
  QStringList held;
  for (PlayerView *p : player_) {
    if (p->camID() != camID) continue;
    if (!p->cameraRenamed(name, from, to)) stayed << p->storePath();
  }
  if (QDir::cleanPath(from) == QDir::cleanPath(to)) return stayed;
  for (PlayerView *p : player_)
    if (!p->storePath().isEmpty()) held << QDir::cleanPath(p->storePath());
  // A live store that no tile holds was left in the folder by a crash: its recording is kept now,
  // as the next start would keep it, and moves with the others.
  const QDir::Filters folders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden;
  for (const QFileInfo &day : QDir(from).entryInfoList(folders)) {
    const QDir dayDir(day.absoluteFilePath());
    for (const QString &store : dayDir.entryList({QStringLiteral("temp-ch?.sdb")}, QDir::Files | QDir::System)) {
      const QString path = QDir::cleanPath(dayDir.filePath(store));
      if (IsLiveStoreName(store) && !held.contains(path))
        KeepLeftoverStore(path, nullptr, lk::KeptFileNext::kMadeWhenNeeded);
    }
  }
  // The recording the playback tile has open moves too: Play finds it where it went.
  if (std::optional<QString> moved = MovedWithFolder(filePath_, from, to)) filePath_ = *moved;
  if (std::optional<QString> moved = MovedWithFolder(dbPath_, from, to)) dbPath_ = *moved;
  return stayed;
}

void RightView::handleMicStatusUpdate(int micStatus, int window) {
  if (window >= 0 && window < kTileCount) player_[static_cast<size_t>(window)]->handleMicStatusUpdate(micStatus, window);
}

void RightView::handleDisconnect() { player_[kPlaybackTile]->stopChannel(); }

void RightView::updatePlaybackState(int state) {
  videoState_ = state;
  if (delegate_ != nullptr) delegate_->updatePlaybackState(state);
}
void RightView::setMaxValue(double v) {
  if (delegate_ != nullptr) delegate_->setMaxValue(v);
}
void RightView::setMinValue(double v) {
  if (delegate_ != nullptr) delegate_->setMinValue(v);
}
void RightView::setDoubleValue(double v) {
  if (delegate_ != nullptr) delegate_->setDoubleValue(v);
}
void RightView::closePanTiltSettingWindow(int channel) {
  if (delegate_ != nullptr) delegate_->closePanTiltSettingWindow(channel);
}
void RightView::draggingPlay(const QByteArray &payload, int channel) {
  emit handleDraggingPlay(payload, channel);
}

// ---- Wall-state store ----

void RightView::initChannelData() {
  const int stored = hooks_.readLayout();
  ChannelDataStore store(channelDataPath());
  WallRecords records;
  const ChannelDataStore::LoadResult r = store.load(records);
  if (r == ChannelDataStore::LoadResult::kRestored) {
    for (int i = 0; i < kTileCount; ++i) {
      const TileRecord &t = records[static_cast<size_t>(i)];
      PlayerView *p = player_[static_cast<size_t>(i)];
      p->setCamName(t.name.value_or(QString()));
      p->setCamID(t.camID.value_or(QString()));
      p->setPassword(t.password.value_or(QString()));
      p->setPlayingVideo(t.playing);
      p->setIsRecording(t.recording);
    }
    if (hooks_.restoreDelayMs >= 0) QTimer::singleShot(hooks_.restoreDelayMs, this, [this] { recoverState(); });
  }
  channelNumberChangeForView(stored == 0 ? 4 : stored);
}

void RightView::recoverState() {
  // Each restarted tile selects itself as its play begins; the user's selection is put back
  // afterwards, so it never stays on a tile the layout hides.
  const int chosen = selectedPlayerNumber_;
  for (int i = 0; i < kTileCount; ++i) {
    PlayerView *p = player_[static_cast<size_t>(i)];
    // The store holds the name of the last save; a rename since (the viewer then ended without
    // its quit) lives only in the camera list, and a live tile's folders follow the name it plays
    // under. The playback tile brings nothing back.
    if (i != kPlaybackTile && delegate_ != nullptr && !IsNullText(p->camID())) {
      const QString current = delegate_->shouldAllowAddingCamera(p->camID());
      if (!IsNullText(current)) p->setCamName(current);
    }
    if (!IsNullText(p->camName())) p->labelCameraName()->setText(p->camName());
    if (p->isRecording()) {
      p->setIsRecording(false);
      p->setRecordBtnStatus(true);
    }
    if (p->playingVideo()) {
      p->setPlayingVideo(false);
      p->playChannel(i, p->camName(), p->camID(), p->password());
    }
  }
  if (selectedPlayerNumber_ != chosen) setSelection(chosen);
  for (int i = 0; i < kTileCount; ++i) mute(i, (i == 0 || i == 6) ? 0 : 1);
}

void RightView::saveChannelData() {
  WallRecords records;
  for (int i = 0; i < kTileCount; ++i) {
    PlayerView *p = player_[static_cast<size_t>(i)];
    // An SD-card playback is never brought back.
    if (lk::SD_playingFlag[i].load()) p->setPlayingVideo(false);
    TileRecord &t = records[static_cast<size_t>(i)];
    if (!p->camName().isEmpty()) t.name = p->camName();
    if (!p->camID().isEmpty()) t.camID = p->camID();
    if (!p->password().isEmpty()) t.password = p->password();
    t.playing = p->playingVideo();
    t.recording = p->isRecording();
  }
  ChannelDataStore(channelDataPath()).save(records);
}

}  // namespace ostrel::view
