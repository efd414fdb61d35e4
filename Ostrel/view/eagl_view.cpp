#include "view/eagl_view.h"

#include <QImageWriter>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLWindow>
#include <QDropEvent>
#include <QPainter>
#include <QSaveFile>
#include <atomic>

#include "link/link_state.h"
#include "link/requests.h"
#include "media/audio_decoder.h"
#include "media/audio_output.h"
#include "media/media_codecs.h"
#include "view/view_log.h"
#include "view/view_media.h"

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

const char *const kVertexShader =
    "attribute vec2 pos;\n"
    "attribute vec2 tc;\n"
    "varying vec2 v;\n"
    "void main() { v = tc; gl_Position = vec4(pos, 0.0, 1.0); }\n";
const char *const kFragmentShader =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D tex;\n"
    "varying vec2 v;\n"
    "void main() { gl_FragColor = vec4(texture2D(tex, v).rgb, 1.0); }\n";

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

// What draws the view's picture.
class PictureSurface {
 public:
  virtual ~PictureSurface() = default;
  virtual QWidget *widget() = 0;
  virtual bool hasGl() const = 0;
  // Asks for the newest picture to be drawn.
  virtual void draw() = 0;
  // What the surface shows, read back.
  virtual QImage grab() = 0;
};

// The OpenGL side of drawing, in whichever surface's context is current: the picture area of the
// display buffer is uploaded into a texture of the picture's size when a new picture exists, and
// drawn over the whole surface with a small shader.
class PictureGl : protected QOpenGLFunctions {
 public:
  bool ready() const { return ready_; }

  void initialize() {
    initializeOpenGLFunctions();
    program_ = std::make_unique<QOpenGLShaderProgram>();
    if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader)) {
      VIEW_ERR("video view shaders: %s\n", program_->log().toUtf8().constData());
      program_.reset();
      return;
    }
    program_->bindAttributeLocation("pos", 0);
    program_->bindAttributeLocation("tc", 1);
    if (!program_->link()) {
      VIEW_ERR("video view shaders do not link\n");
      program_.reset();
      return;
    }
    glClearColor(0, 0, 0, 1);
    ready_ = true;
  }

  // With the context current.
  void release() {
    texture_.reset();
    program_.reset();
    ready_ = false;
  }

  // After the surface presented: a picture uploaded for this frame is now on the screen.
  void presented(EAGLView &view) {
    if (!presentPending_) return;
    presentPending_ = false;
    view.pictureShown(uploadedPts_);
  }

  void paint(EAGLView &view) {
    if (!ready_) {
      glClear(GL_COLOR_BUFFER_BIT);
      return;
    }
    VideoDecoder &v = *view.deps_.video;
    if (view.pictureSerial_ != uploadedSerial_) {
      std::lock_guard<std::mutex> lock(v.displayMutex());
      const uint32_t w = v.pictureWidth(), h = v.pictureHeight();
      if (w > 0 && h > 0 && v.displayBuffer() != nullptr) {
        if (!texture_ || texW_ != w || texH_ != h) {
          texture_ = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
          texture_->setSize(static_cast<int>(w), static_cast<int>(h));
          // Storage once per picture size, in the display buffer's own layout (R, G, B, A bytes),
          // so each new picture is a sub-image copy without conversion or reallocation.
          texture_->setFormat(QOpenGLTexture::RGBA8_UNorm);
          texture_->allocateStorage(QOpenGLTexture::RGBA, QOpenGLTexture::UInt8);
          texture_->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
          texture_->setWrapMode(QOpenGLTexture::ClampToEdge);
          texW_ = w;
          texH_ = h;
        }
        // Only the picture is uploaded, read out of the centred display buffer by its row length.
        texture_->bind();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(v.lineSize() / VideoDecoder::kPixelBytes));
        const uint8_t *origin = v.displayBuffer() + v.imageMoveDown() * v.lineSize() + v.imageMoveRight();
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA,
                        GL_UNSIGNED_BYTE, origin);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        ++view.uploads_;
        uploadedPts_ = view.picturePts_;
        presentPending_ = true;
      }
      uploadedSerial_ = view.pictureSerial_;
    }
    // Cleared after the upload: a frame's first command then is not one the upload must wait for.
    glClear(GL_COLOR_BUFFER_BIT);
    if (!texture_ || !program_) return;
    // The picture fills the surface; texture row 0 is the picture's top row.
    static const GLfloat kPos[] = {-1, 1, 1, 1, -1, -1, 1, -1};
    static const GLfloat kTc[] = {0, 0, 1, 0, 0, 1, 1, 1};
    program_->bind();
    texture_->bind(0);
    program_->setUniformValue("tex", 0);
    program_->enableAttributeArray(0);
    program_->enableAttributeArray(1);
    program_->setAttributeArray(0, kPos, 2);
    program_->setAttributeArray(1, kTc, 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program_->disableAttributeArray(0);
    program_->disableAttributeArray(1);
    program_->release();
  }

 private:
  bool ready_ = false;
  bool presentPending_ = false;
  int64_t uploadedPts_ = 0;
  uint64_t uploadedSerial_ = 0;
  std::unique_ptr<QOpenGLShaderProgram> program_;
  std::unique_ptr<QOpenGLTexture> texture_;
  uint32_t texW_ = 0, texH_ = 0;
};

// The OpenGL surface as a window of its own inside the view: it presents its picture by itself,
// so a new picture on one tile redraws that tile and not the whole main window. Input reaching
// the window goes on to the view, as it would reach a widget there.
class PictureWindow final : public QOpenGLWindow {
 public:
  explicit PictureWindow(EAGLView *view) : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate), view_(view) {
    connect(this, &QOpenGLWindow::frameSwapped, this, [this] { gl_.presented(*view_); });
  }
  ~PictureWindow() override {
    if (gl_.ready()) {
      makeCurrent();
      gl_.release();
      doneCurrent();
    }
  }
  bool ready() const { return gl_.ready(); }
  // Draws the newest picture into the window's back buffer and reads it back (without presenting).
  QImage drawAndRead() {
    if (!isExposed() || context() == nullptr) return {};
    makeCurrent();
    const QSize px = size() * devicePixelRatio();
    context()->functions()->glViewport(0, 0, px.width(), px.height());
    gl_.paint(*view_);
    return grabFramebuffer();
  }

 protected:
  void initializeGL() override { gl_.initialize(); }
  void paintGL() override { gl_.paint(*view_); }
  bool event(QEvent *e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove: {
        auto *m = static_cast<QMouseEvent *>(e);
        QMouseEvent copy(m->type(), m->position(), m->scenePosition(), m->globalPosition(), m->button(),
                         m->buttons(), m->modifiers(), m->pointingDevice());
        // The copy shares the pointer device, whose press time it updates: without the original's
        // time the platform's next press would never count as the second of a double click.
        copy.setTimestamp(m->timestamp());
        QCoreApplication::sendEvent(view_, &copy);
        e->setAccepted(copy.isAccepted());
        return true;
      }
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ContextMenu: {
        // These carry view-relative positions already (the window covers the view from its corner).
        QCoreApplication::sendEvent(view_, e);
        return true;
      }
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
      case QEvent::DragLeave:
        return forwardDrag(e);
      default:
        return QOpenGLWindow::event(e);
    }
  }

 private:
  // Drags go to the nearest widget up from the view that takes drops, at its own coordinates.
  bool forwardDrag(QEvent *e) {
    QWidget *target = view_;
    while (target != nullptr && !target->acceptDrops()) target = target->parentWidget();
    if (target == nullptr) {
      e->ignore();
      return true;
    }
    if (e->type() == QEvent::DragLeave) {
      QDragLeaveEvent leave;
      QCoreApplication::sendEvent(target, &leave);
      return true;
    }
    auto *d = static_cast<QDropEvent *>(e);
    const QPoint at = target == view_ ? d->position().toPoint() : view_->mapTo(target, d->position().toPoint());
    if (e->type() == QEvent::Drop) return forwardDrop<QDropEvent>(d, target, at);
    if (e->type() == QEvent::DragEnter) return forwardDrop<QDragEnterEvent>(d, target, at);
    return forwardDrop<QDragMoveEvent>(d, target, at);
  }

  // Sends a copy of the drag event at the target's coordinates and gives its answer back.
  template <class Event>
  static bool forwardDrop(QDropEvent *d, QWidget *target, QPoint at) {
    Event copy(at, d->possibleActions(), d->mimeData(), d->buttons(), d->modifiers());
    QCoreApplication::sendEvent(target, &copy);
    d->setDropAction(copy.dropAction());
    d->setAccepted(copy.isAccepted());
    return true;
  }

  EAGLView *view_;
  PictureGl gl_;
};

// A child object of the view, so it goes with the view as the raster surface does.
class GlWindowSurface final : public QObject, public PictureSurface {
 public:
  explicit GlWindowSurface(EAGLView *view)
      : QObject(view), window_(new PictureWindow(view)), container_(QWidget::createWindowContainer(window_, view)) {
    container_->setFocusPolicy(Qt::NoFocus);
  }
  QWidget *widget() override { return container_; }
  bool hasGl() const override { return window_->ready(); }
  void draw() override { window_->update(); }
  QImage grab() override { return window_->drawAndRead(); }

 private:
  PictureWindow *window_;  // owned by the container
  QWidget *container_;     // owned by the view
};

// Without OpenGL: the same picture, scaled over the surface by the raster painter.
class RasterSurface final : public QWidget, public PictureSurface {
 public:
  explicit RasterSurface(EAGLView *view) : QWidget(view), view_(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QWidget *widget() override { return this; }
  bool hasGl() const override { return false; }
  void draw() override { update(); }
  QImage grab() override { return QWidget::grab().toImage(); }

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
      player_(std::make_unique<ChannelPlayer>(*deps_.state, *deps_.store, *deps_.video, *sound_, deps_.clock, this)),
      watch_(deps_.clock) {
  setFocusPolicy(Qt::StrongFocus);
  if (OpenGlAvailable()) {
    surface_ = new GlWindowSurface(this);
  } else {
    static bool logged = false;
    if (!logged) VIEW_ERR("video views: no OpenGL on this platform; pictures are painted without it\n");
    logged = true;
    surface_ = new RasterSurface(this);
  }
  surface_->widget()->setGeometry(rect());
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
    worker_ = std::make_unique<DecodeWorker>(
        *video, [video] { return video->convertPicture(); },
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

EAGLView::~EAGLView() { release(); }

bool EAGLView::hasGl() const { return surface_ != nullptr && surface_->hasGl(); }
QWidget *EAGLView::surface() const { return surface_ != nullptr ? surface_->widget() : nullptr; }
QImage EAGLView::grabSurface() const { return surface_ != nullptr ? surface_->grab() : QImage(); }

void EAGLView::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  if (surface_ != nullptr) surface_->widget()->setGeometry(rect());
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
    const DecodeJob &job = player_->planDecode();
    if (job.empty()) {
      player_->finishDecode(DecodeOutcome{});
      return;
    }
    if (!worker_->submit(job)) {
      // Only a stopped worker refuses: the rows stay for a later tick.
      DecodeOutcome dropped;
      dropped.cancelled = true;
      player_->finishDecode(dropped);
      return;
    }
    tickOnWorker_ = true;
    return;
  }
  if (!player_->videoDecode()) return;
  if (!deps_.video->do_yuv2rgb()) return;
  pictureDecoded();
}

void EAGLView::pictureShown(int64_t ptsMs) {
  ++shown_;
  if (shownObserver_) shownObserver_(ptsMs);
}

void EAGLView::pictureDecoded() {
  picturePts_ = player_->view.video_ptss * 1000 + player_->view.video_ptsms;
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
  if (player_->finishDecode(r->outcome) && r->converted) {
    deps_.video->publishPicture();
    pictureDecoded();
    // Drawn now rather than at the next render tick: the worker's decode time varies, so two
    // pictures could otherwise be collected between two render ticks and the first never shown.
    // (Decoding inside the animation tick keeps a fixed distance to the render tick instead.)
    if (!block) renderTick();
  }
  // A sound pass that came due while the tick was open runs after it, as it would have then.
  if (audioTickWaiting_ && !released_) {
    audioTickWaiting_ = false;
    player_->playbackAudio();
  }
  return true;
}

void EAGLView::dropPendingTick() {
  audioTickWaiting_ = false;
  if (!tickOnWorker_ || !worker_) return;
  // The rows the worker decoded are consumed (the decoder has seen them), but a stopped view
  // shows nothing more and tells its tile nothing more.
  std::optional<DecodeWorkerResult> r = worker_->wait();
  tickOnWorker_ = false;
  DecodeOutcome outcome;
  if (r) outcome = r->outcome;
  else outcome.cancelled = true;
  player_->finishDecode(outcome);
}

void EAGLView::audioTick() {
  if (tickOnWorker_) {
    audioTickWaiting_ = true;
    return;
  }
  player_->playbackAudio();
}

void EAGLView::renderTick() {
  if (pictureSerial_ == drawnSerial_ && !snapshotState_) return;
  // A snapshot asked for while drawing is paused waits, still asked, until drawing resumes.
  if (pauseRender_) return;
  if (snapshotState_) takeSnapshot();
  if (pictureSerial_ == drawnSerial_) return;
  drawnSerial_ = pictureSerial_;
  if (surface_ != nullptr && isVisible()) surface_->draw();
}

QImage EAGLView::currentPicture() const {
  VideoDecoder &v = *deps_.video;
  std::lock_guard<std::mutex> lock(v.displayMutex());
  const uint32_t w = v.pictureWidth(), h = v.pictureHeight();
  if (pictures_ == 0 || w == 0 || h == 0 || v.pictureBuffer() == nullptr) return {};
  // R, G, B and an opaque A byte per pixel.
  return QImage(v.pictureBuffer(), static_cast<int>(w), static_cast<int>(h), static_cast<qsizetype>(v.lineSize()),
                QImage::Format_RGBX8888)
      .copy();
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
  auto *store = dynamic_cast<FrameStore *>(deps_.store);
  if (store == nullptr) return;
  int64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(deps_.state->db_mutex);
    if (!store->isOpen()) return;
    id = store->keyRowAtSecond(second);
  }
  if (id <= 0) return;
  collectDecoded(true);
  player_->view.last_rendered_frame_rid = id - 1;
  player_->restartTimeBase();
  deps_.video->do_flush_avcodec();
  deps_.output->clearPlayedAudioBuffer(channel_);
  player_->view.playback_last_read_audio_index = player_->view.last_rendered_frame_rid;
  deps_.output->openAudioDevice(channel_);
  deps_.state->pacing.isPlaySound = 1;
}

void EAGLView::reSetValueForInsteadDatabase() {
  auto *store = dynamic_cast<FrameStore *>(deps_.store);
  if (store == nullptr) return;
  collectDecoded(true);
  PlayerViewState &v = player_->view;
  // One time, ptss * 1000 + ptsms, is compared: the seconds and milliseconds columns apart would
  // miss a row of a later second with fewer milliseconds.
  std::lock_guard<std::mutex> lock(deps_.state->db_mutex);
  if (!store->isOpen()) return;
  v.last_rendered_frame_rid = store->rowAtOrBefore(true, v.video_ptss * 1000 + v.video_ptsms);
  v.playback_last_read_audio_index = store->rowAtOrBefore(false, v.audio_ptss * 1000 + v.audio_ptsms);
  player_->restartTimeBase();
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
  if (command >= 0) ostrel::link::motor_control(command, speed_value_, channel_);
  QWidget::keyPressEvent(e);
}

}  // namespace ostrel::view
