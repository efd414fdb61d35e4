#include "view/eagl_view.h"

#include <QImageWriter>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QPainter>
#include <QSaveFile>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "link/link_state.h"
#include "link/requests.h"
#include "media/audio_decoder.h"
#include "media/audio_output.h"
#include "media/media_codecs.h"
#include "view/view_log.h"
#include "view/view_media.h"
#include "view/wall_surface.h"

namespace ostrel::view {

using media::ChannelAudioDecoder;
using media::ChannelPlayer;
using media::ChannelSound;
using media::ChannelState;
using media::ChannelVideoDecoder;
using media::DecodeJob;
using media::DecodeOutcome;
using media::DecodeWorker;
using media::DecodeWorkerResult;
using media::DefaultMediaClock;
using media::FrameStore;
using media::MediaChannel;
using media::PlayerViewState;
using media::VideoDecoder;

namespace {

constexpr int kTickMs = 16;  // 1/60 s, rounded down so a tick is never late for a 60 Hz source
constexpr int kAudioTickMs = 100;

EaglViewDeps Complete(int channel, EaglViewDeps d) {
  if (d.state == nullptr) d.state = &MediaChannel(channel);
  if (d.store == nullptr) d.store = &ChannelStore(channel);
  if (d.video == nullptr || d.audioDecoder == nullptr) EnsureCodecs();
  if (d.video == nullptr) d.video = &ChannelVideoDecoder(channel);
  if (d.audioDecoder == nullptr) d.audioDecoder = &ChannelAudioDecoder(channel);
  if (d.output == nullptr) d.output = &SoundOutput();
  if (!d.clock) d.clock = DefaultMediaClock();
  if (!d.status) {
    d.status = [channel] {
      return ostrel::link::IsChannel(channel) ? ostrel::link::gConnectionStatus_ipad[channel].load() : uint8_t{0};
    };
  }
  return d;
}

}  // namespace

namespace {
std::atomic<DecodeThreading> gDefaultThreading{DecodeThreading::kWorker};
}  // namespace

void SetDefaultDecodeThreading(DecodeThreading mode) {
  gDefaultThreading = mode == DecodeThreading::kDefault ? DecodeThreading::kWorker : mode;
}
DecodeThreading DefaultDecodeThreading() { return gDefaultThreading.load(); }

bool OpenGlAvailable() {
  static const bool ok = [] {
    QOpenGLContext probe;
    return probe.create();
  }();
  return ok;
}

// Without OpenGL: the same picture, scaled over the view by the raster painter.
class RasterSurface final : public QWidget {
 public:
  explicit RasterSurface(EAGLView *view) : QWidget(view), view_(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    const bool fresh = view_->pictureSerial_ != shownSerial_;
    if (fresh) {
      picture_ = view_->currentPicture();
      shownSerial_ = view_->pictureSerial_;
    }
    if (picture_.isNull())
      p.fillRect(rect(), Qt::black);
    else
      p.drawImage(rect(), picture_);
    if (fresh && !picture_.isNull()) view_->pictureShown(view_->picturePts_);
  }

 private:
  EAGLView *view_;
  uint64_t shownSerial_ = 0;
  QImage picture_;
};

bool WriteJpeg(const QImage &image, const QString &path) {
  if (image.isNull() || path.isEmpty()) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // A picture from inside someone's home: the owner's alone, whatever the umask.
  if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    file.cancelWriting();
    return false;
  }
  QImageWriter writer(&file, "jpeg");
  writer.setQuality(90);
  if (!writer.write(image)) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

EAGLView::EAGLView(int channel, QString camImageFilePath, EaglViewDelegate *delegate, EaglViewDeps deps,
                   QWidget *parent)
    : QWidget(parent),
      channel_(channel),
      camImageFilePath_(std::move(camImageFilePath)),
      delegate_(delegate),
      deps_(Complete(channel, std::move(deps))),
      sound_(std::make_unique<ChannelSound>(*deps_.state, *deps_.audioDecoder, *deps_.output)),
      player_(
          std::make_unique<ChannelPlayer>(*deps_.state, *deps_.store, *deps_.video, *sound_, deps_.clock, &events_)),
      watch_(deps_.clock) {
  setFocusPolicy(Qt::StrongFocus);
  if (OpenGlAvailable()) {
    attachSurface();
  } else {
    static bool logged = false;
    if (!logged) VIEW_ERR("video views: no OpenGL on this platform; pictures are painted without it\n");
    logged = true;
    raster_ = new RasterSurface(this);
    raster_->setGeometry(rect());
  }
  for (QTimer *t : {&animationTimer_, &renderingTimer_, &audioTimer_}) t->setTimerType(Qt::PreciseTimer);
  animationTimer_.setInterval(kTickMs);
  renderingTimer_.setInterval(kTickMs);
  audioTimer_.setInterval(kAudioTickMs);
  connect(&animationTimer_, &QTimer::timeout, this, &EAGLView::drawView);
  connect(&renderingTimer_, &QTimer::timeout, this, &EAGLView::renderTick);
  connect(&audioTimer_, &QTimer::timeout, this, &EAGLView::audioTick);
  const DecodeThreading mode =
      deps_.threading == DecodeThreading::kDefault ? DefaultDecodeThreading() : deps_.threading;
  if (mode == DecodeThreading::kWorker) {
    VideoDecoder *video = deps_.video;
    events_.deferred = true;
    worker_ = std::make_unique<DecodeWorker>(
        *video, [this] { return keepForPlace(); },
        [this] {
          // From the worker thread: the tick is finished on the GUI thread. A view released
          // meanwhile ignores it; one deleted takes the posted call with it. Queued by name, so
          // the call carries nothing made on this thread: what the tick produced is handed over
          // under the worker's own lock.
          QMetaObject::invokeMethod(this, "collectDecodedFromWorker", Qt::QueuedConnection);
        });
  }
  deps_.output->openAudioDevice(channel_);
  ChannelState &s = *deps_.state;
  s.pacing.latest_played_audio_pts = 0;
  s.pacing.audio_unqueue_system_time_ms = 0;
  s.pacing.isWaitUpdateUnqueueSystime = false;
  startAnimation(true);
  // The render tick also serves snapshots, so it runs with or without GL.
  renderingTimer_.start();
}

void EAGLView::release() {
  if (released_) return;
  released_ = true;
  // A view going away does not wait for the rest of a batch.
  if (worker_) worker_->cancel();
  stopAnimation();
  stopRendering();
  // The worker uses the channel's decoder: it is joined before the decoder's buffers go.
  if (worker_) worker_->stop();
  deps_.video->freeBuf();
  // The next stream on the channel starts with decoders that hold nothing of this one.
  deps_.video->do_flush_avcodec();
  deps_.audioDecoder->flush();
}

EAGLView::~EAGLView() {
  release();
  if (wall_) wall_->detach(this);
  wall_ = nullptr;
  // Before the members its going away would tell.
  delete ownSurface_;
  ownSurface_ = nullptr;
}

void EAGLView::attachSurface() {
  WallSurface *wall = parentWidget() != nullptr ? WallSurface::surfaceFor(parentWidget()) : nullptr;
  if (wall == nullptr) {
    if (ownSurface_ == nullptr) ownSurface_ = new WallSurface(this);
    wall = ownSurface_;
  }
  if (wall_ != wall) {
    if (wall_) wall_->detach(this);
    wall_ = wall;
    wall_->attach(this);
  }
  if (ownSurface_ != nullptr && ownSurface_ != wall) {
    WallSurface *own = ownSurface_;
    ownSurface_ = nullptr;
    own->detach(this);
    delete own;
  }
  update();
}

void EAGLView::surfaceGone(WallSurface *surface) {
  if (wall_ == surface) wall_ = nullptr;
  if (ownSurface_ == surface) ownSurface_ = nullptr;
}

void EAGLView::requestDraw() {
  if (wall_) wall_->requestFrame();
  if (raster_ != nullptr) raster_->update();
}

bool EAGLView::hasGl() const { return wall_ && wall_->ready(); }
QWidget *EAGLView::surface() const {
  if (wall_) return wall_.data();
  return raster_;
}
QImage EAGLView::grabSurface() const {
  if (wall_) return wall_->grabView(const_cast<EAGLView *>(this));
  return raster_ != nullptr ? raster_->grab().toImage() : QImage();
}

void EAGLView::paintEvent(QPaintEvent *e) {
  if (!wall_) return;
  // The surface's window shows the picture over the view's place; under it, whatever the tile drew
  // there is cleared, so a place the window has not reached yet shows no stale picture.
  QPainter p(this);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(e->rect(), Qt::transparent);
}

void EAGLView::publishPlace() {
  if (raster_ != nullptr) return;
  const qreal dpr = devicePixelRatioF();
  const QSize px = (QSizeF(size()) * dpr).toSize();
  place_ = static_cast<uint32_t>(std::clamp(px.width(), 0, 0xffff)) << 16 |
           static_cast<uint32_t>(std::clamp(px.height(), 0, 0xffff));
}

bool EAGLView::keepForPlace() {
  const uint32_t place = place_.load();
  return deps_.video->keepPicture(static_cast<int>(place >> 16), static_cast<int>(place & 0xffff));
}

void EAGLView::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  publishPlace();
  if (raster_ != nullptr) raster_->setGeometry(rect());
  requestDraw();
}

void EAGLView::moveEvent(QMoveEvent *e) {
  QWidget::moveEvent(e);
  requestDraw();
}

void EAGLView::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  publishPlace();
  requestDraw();
}

void EAGLView::hideEvent(QHideEvent *e) {
  QWidget::hideEvent(e);
  requestDraw();
}

void EAGLView::changeEvent(QEvent *e) {
  QWidget::changeEvent(e);
  // Into full screen (a window of its own) and back into the tile: the surface under it changes.
  if (e->type() == QEvent::ParentChange && raster_ == nullptr && OpenGlAvailable()) attachSurface();
}

void EAGLView::TickEvents::setDoubleValue(double seconds) {
  if (deferred)
    position_ = seconds;
  else
    view_->setDoubleValue(seconds);
}

void EAGLView::TickEvents::renderDataOver() {
  if (deferred)
    over_ = true;
  else
    view_->renderDataOver();
}

void EAGLView::TickEvents::soundUnavailable() {
  if (deferred)
    silent_ = true;
  else
    view_->soundUnavailable();
}

void EAGLView::TickEvents::replay() {
  std::optional<double> position = std::exchange(position_, std::nullopt);
  const bool over = std::exchange(over_, false);
  const bool silent = std::exchange(silent_, false);
  if (position) view_->setDoubleValue(*position);
  if (over) view_->renderDataOver();
  if (silent) view_->soundUnavailable();
}

bool EAGLView::localPlayback() const { return channel_ == 6 && deps_.state->localPlayback(); }

bool EAGLView::sdFileWithoutPicture() {
  namespace lk = ostrel::link;
  const ChannelState &s = *deps_.state;
  if (pictures_ != 0 || !s.sdPlaying() || s.stream.ResolutionWidth_ipad.load() != 0) return false;
  uint8_t finished = lk::kStatusFileFinished;
  if (!lk::SDFile_ReceiveStatus[s.channel].compare_exchange_strong(finished, 0)) return false;
  lk::is_SD_File_Null[s.channel] = true;
  lk::SDFile_PlayFinishedStatus[s.channel] = true;
  return true;
}

void EAGLView::startAnimation(bool resetBuffers) {
  if (released_) return;
  if (resetBuffers) hiddenProgressBar_ = false;
  player_->start();
  animationTimer_.start();
  player_->startAudio();
  audioTimer_.start();
}

void EAGLView::stopAnimation() {
  animationTimer_.stop();
  dropPendingTick();
  // A stopped view plays nothing more: what its ticks were to take along goes with them.
  asks_ = StoreAsks{};
  {
    std::lock_guard<std::mutex> lock(deps_.state->feed_mutex);
    deps_.state->current_pts = -1;
  }
  player_->stopAudio();
  audioTimer_.stop();
}

void EAGLView::stopRendering() { renderingTimer_.stop(); }

void EAGLView::drawView() {
  // A tick whose decode is still on the worker is not over: this one waits for the next timeout,
  // so statuses, pacing and pictures keep the order they have in the GUI-thread mode.
  if (tickOnWorker_ && !collectDecoded(false)) return;
  if (!localPlayback()) {
    if (std::optional<uint8_t> s = watch_.tick(deps_.status())) {
      if (watch_.timedOut()) animationTimer_.stop();
      if (!deps_.state->dropboxPlaying() && delegate_ != nullptr) delegate_->setProgress(*s, channel_);
      // The tile may have stopped the channel (and with it this view's ticks) in answer.
      if (!animationTimer_.isActive()) return;
    }
  }
  // An SD-card file that ended before its stream told a picture size had no picture to show.
  if (sdFileWithoutPicture()) {
    renderDataOver();
    return;
  }
  if (worker_) {
    StoreAsks asks = std::exchange(asks_, StoreAsks{});
    // Only a stopped worker refuses: the rows stay for a later tick.
    if (!worker_->run([this, asks](const std::atomic<bool> &cancel) { return workerTick(cancel, asks, true); })) {
      asks_ = asks;
      return;
    }
    tickOnWorker_ = true;
    return;
  }
  if (!player_->videoDecode()) return;
  if (!deps_.video->keepPicture()) return;
  pictureDecoded();
}

DecodeWorkerResult EAGLView::workerTick(const std::atomic<bool> &cancel, const StoreAsks &asks, bool decode) {
  // The player is this thread's while the tick is on it: the GUI thread waits for the result
  // before it touches the player again.
  DecodeWorkerResult r;
  r.finished = true;
  // A new position holds before the tick reads its rows from it.
  if (asks.seekSecond) seekTo(*asks.seekSecond);
  if (asks.reposition) reposition();
  // A recording's start goes after the re-positioning: a cut just before it (a split) has
  // exchanged the store, and the key row is looked for in the new one.
  if (asks.recordFromSecond) trimToKeyRowAt(*asks.recordFromSecond);
  if (decode) {
    const DecodeJob &job = player_->planDecode();
    if (!job.empty()) r.outcome = media::RunDecodeJob(*deps_.video, job, &cancel);
    r.picture = player_->finishDecode(r.outcome);
    if (r.picture) r.converted = keepForPlace();
  }
  // The sound pass that came due while the last tick was open runs after this one, as it would
  // have on the GUI thread. A stopping view plays nothing more.
  if (asks.sound && !cancel.load()) player_->playbackAudio();
  return r;
}

void EAGLView::sendAsksNow() {
  if (!worker_ || released_ || tickOnWorker_ || animationTimer_.isActive() || !asks_.any()) return;
  StoreAsks asks = std::exchange(asks_, StoreAsks{});
  if (!worker_->run([this, asks](const std::atomic<bool> &cancel) { return workerTick(cancel, asks, false); })) return;
  tickOnWorker_ = true;
}

void EAGLView::pictureShown(int64_t ptsMs) {
  ++shown_;
  if (shownObserver_) shownObserver_(ptsMs);
}

void EAGLView::pictureDecoded() {
  picturePts_ = player_->view.video_ptss * 1000 + player_->view.video_ptsms;
  // Its time goes with it, for whoever draws it on another thread.
  deps_.video->publishPicture(picturePts_);
  ++pictureSerial_;
  ++pictures_;
  if (!hiddenProgressBar_) {
    hiddenProgressBar_ = true;
    if (delegate_ != nullptr) delegate_->HiddenProgress();
  }
  if (delegate_ != nullptr) delegate_->UpdatePlayingState(true);
}

bool EAGLView::collectDecoded(bool block) {
  if (!tickOnWorker_ || !worker_) return true;
  std::optional<DecodeWorkerResult> r = block ? worker_->wait() : worker_->take();
  if (!r) return false;
  tickOnWorker_ = false;
  events_.replay();
  if (released_) return true;
  const bool picture = r->finished ? r->picture : player_->finishDecode(r->outcome);
  if (picture && r->converted) {
    pictureDecoded();
    // Drawn now rather than at the next render tick: the worker's decode time varies, so two
    // pictures could otherwise be collected between two render ticks and the first never shown.
    // (Decoding inside the animation tick keeps a fixed distance to the render tick instead.)
    if (!block) renderTick();
  }
  // What was asked meanwhile goes now when no animation tick is coming to take it. A caller that
  // waited for the worker has the player to itself until it returns.
  if (!block) sendAsksNow();
  return true;
}

void EAGLView::dropPendingTick() {
  if (!tickOnWorker_ || !worker_) return;
  // The rows the worker decoded are consumed (the decoder has seen them), but a stopped view
  // shows nothing more and tells its tile nothing more.
  std::optional<DecodeWorkerResult> r = worker_->wait();
  tickOnWorker_ = false;
  // A stopped view tells its tile nothing more of that tick.
  events_.replay();
  if (r && r->finished) return;
  DecodeOutcome outcome;
  if (r) outcome = r->outcome;
  else outcome.cancelled = true;
  player_->finishDecode(outcome);
}

void EAGLView::audioTick() {
  if (!worker_) {
    player_->playbackAudio();
    return;
  }
  // The sound pass reads the store: it goes to the worker with the next tick.
  asks_.sound = true;
  sendAsksNow();
}

void EAGLView::renderTick() {
  if (pictureSerial_ == drawnSerial_ && !snapshotState_) return;
  // A snapshot asked for while drawing is paused waits, still asked, until drawing resumes.
  if (pauseRender_) return;
  if (snapshotState_) takeSnapshot();
  if (pictureSerial_ == drawnSerial_) return;
  drawnSerial_ = pictureSerial_;
  if (isVisible()) requestDraw();
}

QImage EAGLView::currentPicture() const {
  if (pictures_ == 0) return {};
  auto rgba = std::make_unique<std::vector<uint8_t>>();
  uint32_t w = 0, h = 0;
  if (!deps_.video->shownRgba(*rgba, w, h)) return {};
  // R, G, B and an opaque A byte per pixel. The image owns the bytes rather than a copy of them:
  // a second picture-sized buffer at every snapshot and every stop would only be memory.
  std::vector<uint8_t> *bytes = rgba.release();
  return QImage(
      bytes->data(), static_cast<int>(w), static_cast<int>(h), static_cast<qsizetype>(w) * 4, QImage::Format_RGBX8888,
      [](void *owned) { delete static_cast<std::vector<uint8_t> *>(owned); }, bytes);
}

void EAGLView::takeSnapshot() {
  snapshotState_ = false;
  lastSnapshotOk_ = WriteJpeg(currentPicture(), snapshotPicturePath_);
  if (!lastSnapshotOk_) VIEW_ERR("snapshot of channel %d not written\n", channel_);
}

bool EAGLView::saveLastRenderImage() { return WriteJpeg(currentPicture(), camImageFilePath_); }

void EAGLView::setDoubleValue(double seconds) {
  if (delegate_ != nullptr) delegate_->setDoubleValue(seconds);
}

void EAGLView::renderDataOver() {
  if (delegate_ != nullptr) delegate_->renderDataOver();
}

void EAGLView::soundUnavailable() {
  if (delegate_ != nullptr) delegate_->soundUnavailable();
}

void EAGLView::togglePauseResume() {
  collectDecoded(true);
  const bool pause = !player_->isPaused.load();
  player_->isPaused = pause;
  if (pause) {
    player_->restartTimeBase();
    deps_.output->clearPlayedAudioBuffer(channel_);
    player_->view.playback_last_read_audio_index = player_->view.last_rendered_frame_rid;
  } else {
    deps_.output->openAudioDevice(channel_);
    deps_.state->pacing.isPlaySound = 1;
  }
}

void EAGLView::trackBarValueChangedTo(int second) {
  if (!worker_) {
    seekTo(second);
    return;
  }
  // The store is read on the worker; a later seek replaces one not yet made.
  asks_.seekSecond = second;
  sendAsksNow();
}

void EAGLView::seekTo(int second) {
  auto *store = dynamic_cast<FrameStore *>(deps_.store);
  if (store == nullptr) return;
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(deps_.state->db_mutex);
    if (!store->isOpen()) return;
    id = store->keyRowAtSecond(second);
  }
  if (id <= 0) return;
  player_->view.last_rendered_frame_rid = id - 1;
  player_->restartTimeBase();
  deps_.video->do_flush_avcodec();
  deps_.output->clearPlayedAudioBuffer(channel_);
  player_->view.playback_last_read_audio_index = player_->view.last_rendered_frame_rid;
  deps_.output->openAudioDevice(channel_);
  deps_.state->pacing.isPlaySound = 1;
}

void EAGLView::reSetValueForInsteadDatabase() {
  if (!worker_) {
    reposition();
    return;
  }
  asks_.reposition = true;
  sendAsksNow();
}

void EAGLView::reposition() {
  auto *store = dynamic_cast<FrameStore *>(deps_.store);
  if (store == nullptr) return;
  PlayerViewState &v = player_->view;
  // One time, ptss * 1000 + ptsms, is compared: the seconds and milliseconds columns apart would
  // miss a row of a later second with fewer milliseconds.
  std::lock_guard<std::mutex> lock(deps_.state->db_mutex);
  if (!store->isOpen()) return;
  v.last_rendered_frame_rid = store->rowAtOrBefore(true, v.video_ptss * 1000 + v.video_ptsms);
  v.playback_last_read_audio_index = store->rowAtOrBefore(false, v.audio_ptss * 1000 + v.audio_ptsms);
  player_->restartTimeBase();
}

void EAGLView::recordFromKeyRowAt(int64_t second) {
  if (!worker_) {
    trimToKeyRowAt(second);
    return;
  }
  asks_.recordFromSecond = second;
  sendAsksNow();
}

void EAGLView::trimToKeyRowAt(int64_t second) {
  auto *store = dynamic_cast<FrameStore *>(deps_.store);
  if (store == nullptr) return;
  std::lock_guard<std::mutex> lock(deps_.state->db_mutex);
  if (!store->isOpen() || store->readOnly()) return;
  int64_t key = store->keyRowAtSecond(second);
  if (key <= 0) key = store->keyRowAtSecond(INT32_MAX);
  if (key > 0) store->trimBefore(key);
}

void EAGLView::mousePressEvent(QMouseEvent *e) {
  if (channel_ < 6 && delegate_ != nullptr) delegate_->setSelection(channel_);
  QWidget::mousePressEvent(e);
}

void EAGLView::mouseDoubleClickEvent(QMouseEvent *e) {
  if (channel_ != 6 && delegate_ != nullptr) delegate_->toggleFullScreen();
  e->accept();
}

void EAGLView::keyPressEvent(QKeyEvent *e) {
  int command = -1;
  switch (e->key()) {
    case Qt::Key_Up: command = ostrel::link::MOTOR_UP; break;
    case Qt::Key_Down: command = ostrel::link::MOTOR_DOWN; break;
    case Qt::Key_Left: command = ostrel::link::MOTOR_LEFT; break;
    case Qt::Key_Right: command = ostrel::link::MOTOR_RIGHT; break;
    default: break;
  }
  if (command >= 0) {
    // The press is this view's; its release goes on to the tile, which moves once more. Passed on,
    // the press would move the head a third time through the wall.
    ostrel::link::motor_control(command, speed_value_, channel_);
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace ostrel::view
