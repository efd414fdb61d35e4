#include "view/wall_surface.h"

#include <QEvent>
#include <QExposeEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QResizeEvent>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "media/video_decoder.h"
#include "view/eagl_view.h"
#include "view/view_log.h"

namespace ostrel::view {

using media::PicturePlanes;
using media::VideoDecoder;

namespace {

constexpr int kFrameMs = 16;  // one display frame at 60 Hz, rounded down
constexpr char kWallProperty[] = "ostrelWallSurface";

const char *const kVertexShader =
    "attribute vec2 pos;\n"
    "attribute vec2 tc;\n"
    "varying vec2 v;\n"
    "void main() { v = tc; gl_Position = vec4(pos, 0.0, 1.0); }\n";
const char *const kRgbaShader =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D tex;\n"
    "varying vec2 v;\n"
    "void main() { gl_FragColor = vec4(texture2D(tex, v).rgb, 1.0); }\n";
// The decoder's Y, U and V planes to R, G, B with the scaler's own (SD) coefficients, so the
// picture on the wall has the colours its snapshot has.
const char *const kYuvShader =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D ty;\n"
    "uniform sampler2D tu;\n"
    "uniform sampler2D tv;\n"
    "uniform vec3 offset;\n"
    "uniform mat3 coeffs;\n"
    "varying vec2 v;\n"
    "void main() {\n"
    "  vec3 yuv = vec3(texture2D(ty, v).r, texture2D(tu, v).r, texture2D(tv, v).r) - offset;\n"
    "  gl_FragColor = vec4(clamp(coeffs * yuv, 0.0, 1.0), 1.0);\n"
    "}\n";

// Columns: what Y, U and V each add to R, G and B.
constexpr GLfloat kLimitedRange[9] = {1.164f, 1.164f, 1.164f, 0.0f, -0.392f, 2.017f, 1.596f, -0.813f, 0.0f};
constexpr GLfloat kFullRange[9] = {1.0f, 1.0f, 1.0f, 0.0f, -0.344f, 1.772f, 1.402f, -0.714f, 0.0f};

// The quad over a view's place; texture row 0 is the picture's top row.
constexpr GLfloat kPos[] = {-1, 1, 1, 1, -1, -1, 1, -1};
constexpr GLfloat kTc[] = {0, 0, 1, 0, 0, 1, 1, 1};

}  // namespace

// What a frame shows of one view, decided on the GUI thread: everything the drawing needs, so the
// drawing side reads nothing of the view itself.
struct WallSurface::TileFrame {
  uint64_t id = 0;
  QRect place;  // device pixels, in the window
  VideoDecoder *video = nullptr;
  // The decoder's newest picture when the frame was decided (its published count); the drawing
  // side uploads the one shown when it gets there, and reports that one.
  uint64_t serial = 0;
  bool hasPicture = false;
  bool paused = false;
};

struct WallSurface::Frame {
  uint64_t seq = 0;
  QSize pixels;  // the window's size in device pixels
  QColor ground;
  std::vector<TileFrame> tiles;
  std::vector<uint64_t> drops;  // tiles gone since the last frame: their textures go
  bool grab = false;
  bool swap = true;
};

// What a frame did, handed back to the GUI thread.
struct WallSurface::Drawn {
  uint64_t seq = 0;
  bool ready = false;   // the OpenGL state is there
  bool failed = false;  // and never will be
  std::vector<uint64_t> uploaded;
  std::vector<std::pair<uint64_t, int64_t>> presented;  // tile, stream time of its picture
  QImage grabbed;
};

namespace {
// What the drawing side keeps of one view: its textures (one R, G, B, A texture, or the Y, U and V
// planes) and what of its pictures has been uploaded and presented.
struct GlTile {
  GLuint tex[3] = {0, 0, 0};
  int texW[3] = {0, 0, 0}, texH[3] = {0, 0, 0};
  bool planes = false;  // the textures hold Y, U and V
  PicturePlanes uploaded;  // what of them: its sizes (its plane pointers are not kept valid)
  uint64_t uploadedSerial = 0;  // the decoder's published count of the picture uploaded
  bool presentPending = false;
  int64_t uploadedPts = 0;      // and its stream time
};
}  // namespace

// The OpenGL side, with the surface's context current.
class WallSurface::Gl : protected QOpenGLFunctions {
 public:
  bool initialize() {
    initializeOpenGLFunctions();
    rgba_ = link(kRgbaShader);
    yuv_ = link(kYuvShader);
    return rgba_ != nullptr && yuv_ != nullptr;
  }

  void release() {
    rgba_.reset();
    yuv_.reset();
  }

  void dropTextures(GlTile &t) {
    for (int i = 0; i < 3; ++i) {
      if (t.tex[i] != 0) glDeleteTextures(1, &t.tex[i]);
      t.tex[i] = 0;
      t.texW[i] = t.texH[i] = 0;
    }
    t.uploadedSerial = 0;
  }

  // Fills the place set last (place) with `c`.
  void fill(const QColor &c) {
    glClearColor(c.redF(), c.greenF(), c.blueF(), 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // The frame's pixels as drawn, top row first.
  QImage read(const QSize &size) {
    QImage out(size, QImage::Format_RGBA8888);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, out.bits());
    return out.mirrored(false, true).convertToFormat(QImage::Format_RGB32);
  }

  // Uploads the view's shown picture, for a place of `place` pixels, into its textures, and
  // notes which picture it is: the decoder may have published a newer one since the frame was
  // decided. False when it has none.
  bool upload(GlTile &t, VideoDecoder &v, const QSize &place) {
    std::lock_guard<std::mutex> lock(v.displayMutex());
    t.uploadedSerial = v.publishedPictures();
    t.uploadedPts = v.shownTime();
    PicturePlanes p;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (v.shownPlanes(p, place.width(), place.height())) {
      t.planes = true;
      t.uploaded = p;
      for (int i = 0; i < 3; ++i) {
        const int w = i == 0 ? p.width : -((-p.width) >> p.chromaShiftX);
        const int h = i == 0 ? p.height : -((-p.height) >> p.chromaShiftY);
        // The plane's own row length: its padding is skipped by the upload, not copied first.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, p.stride[i]);
        sendPlane(t, i, w, h, GL_R8, GL_RED, p.plane[i]);
      }
    } else {
      const uint32_t w = v.pictureWidth(), h = v.pictureHeight();
      if (w == 0 || h == 0 || v.pictureBuffer() == nullptr) return false;
      t.planes = false;
      t.uploaded = PicturePlanes{};
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(v.lineSize() / VideoDecoder::kPixelBytes));
      sendPlane(t, 0, static_cast<int>(w), static_cast<int>(h), GL_RGBA8, GL_RGBA, v.pictureBuffer());
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return true;
  }

  // Draws the view's textures over the viewport set for its place (`place` pixels). False when it
  // has none.
  bool draw(const GlTile &t, const QSize &place) {
    if (t.tex[0] == 0) return false;
    QOpenGLShaderProgram *prog = t.planes ? yuv_.get() : rgba_.get();
    if (prog == nullptr) return false;
    prog->bind();
    const int n = t.planes ? 3 : 1;
    static const char *const kNames[3] = {"ty", "tu", "tv"};
    for (int i = 0; i < n; ++i) {
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, t.tex[i]);
      // A texture of the place's own size maps a sample to a pixel: taken as it is, it looks the
      // same as filtered and costs the renderer a fraction (a software one most of all).
      const GLint filter = t.texW[i] == place.width() && t.texH[i] == place.height() ? GL_NEAREST : GL_LINEAR;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
      prog->setUniformValue(t.planes ? kNames[i] : "tex", i);
    }
    if (t.planes) {
      const GLfloat off = t.uploaded.fullRange ? 0.0f : 16.0f / 255.0f;
      prog->setUniformValue("offset", off, 128.0f / 255.0f, 128.0f / 255.0f);
      const GLfloat *c = t.uploaded.fullRange ? kFullRange : kLimitedRange;
      glUniformMatrix3fv(prog->uniformLocation("coeffs"), 1, GL_FALSE, c);
    }
    prog->enableAttributeArray(0);
    prog->enableAttributeArray(1);
    prog->setAttributeArray(0, kPos, 2);
    prog->setAttributeArray(1, kTc, 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    prog->disableAttributeArray(0);
    prog->disableAttributeArray(1);
    prog->release();
    glActiveTexture(GL_TEXTURE0);
    return true;
  }

  void place(const QRect &deviceRect, int surfaceHeight) {
    // GL counts rows from the bottom.
    const int y = surfaceHeight - deviceRect.y() - deviceRect.height();
    glViewport(deviceRect.x(), y, deviceRect.width(), deviceRect.height());
    glEnable(GL_SCISSOR_TEST);
    glScissor(deviceRect.x(), y, deviceRect.width(), deviceRect.height());
  }

 private:
  std::unique_ptr<QOpenGLShaderProgram> link(const char *fragment) {
    auto p = std::make_unique<QOpenGLShaderProgram>();
    if (!p->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !p->addShaderFromSourceCode(QOpenGLShader::Fragment, fragment)) {
      VIEW_ERR("video view shaders: %s\n", p->log().toUtf8().constData());
      return nullptr;
    }
    p->bindAttributeLocation("pos", 0);
    p->bindAttributeLocation("tc", 1);
    if (!p->link()) {
      VIEW_ERR("video view shaders do not link\n");
      return nullptr;
    }
    return p;
  }

  // Storage once per size; each new picture is a sub-image copy without reallocation.
  void sendPlane(GlTile &t, int i, int w, int h, GLint internal, GLenum format, const uint8_t *data) {
    if (t.tex[i] == 0) glGenTextures(1, &t.tex[i]);
    glBindTexture(GL_TEXTURE_2D, t.tex[i]);
    if (t.texW[i] != w || t.texH[i] != h) {
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, nullptr);
      t.texW[i] = w;
      t.texH[i] = h;
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, data);
  }

  std::unique_ptr<QOpenGLShaderProgram> rgba_, yuv_;
};


// Draws frames with the surface's context, on whichever thread the context lives on (the surface's
// render thread, or the GUI thread): makes it current, drops the textures of views gone, uploads
// the new pictures, draws every place, reads back, swaps.
class WallSurface::Renderer {
 public:
  Renderer(QWindow *window, std::unique_ptr<QOpenGLContext> context)
      : window_(window), context_(std::move(context)) {}

  Drawn draw(const Frame &f) {
    Drawn d;
    d.seq = f.seq;
    if (failed_ || !context_) {
      d.failed = true;
      return d;
    }
    if (!context_->makeCurrent(window_)) return d;
    if (!ready_) {
      ready_ = gl_.initialize();
      if (!ready_) {
        context_->doneCurrent();
        failed_ = true;
        d.failed = true;
        return d;
      }
    }
    d.ready = true;
    for (uint64_t id : f.drops) {
      auto it = tiles_.find(id);
      if (it == tiles_.end()) continue;
      gl_.dropTextures(it->second);
      tiles_.erase(it);
    }
    // Only the views' places are drawn (the window shows nothing else): the renderer leaves the
    // rest of the frame alone. A view without a picture yet shows the wall's ground.
    for (const TileFrame &tf : f.tiles) {
      GlTile &t = tiles_[tf.id];
      const QSize size = tf.place.size();
      // A paused view keeps what it shows; its newer pictures wait until drawing resumes.
      const bool fresh = !tf.paused && tf.serial != t.uploadedSerial && tf.hasPicture;
      // The same picture again, from its own planes, in a place grown past the copy scaled for it.
      const bool grown = !fresh && t.uploadedSerial != 0 && t.uploadedSerial == tf.serial &&
                         t.uploaded.tooSmallFor(size.width(), size.height());
      const uint64_t before = t.uploadedSerial;
      // What went up may be newer than the frame asked for: it is presented as what it is.
      if ((fresh || grown) && gl_.upload(t, *tf.video, size) && t.uploadedSerial != before) {
        d.uploaded.push_back(tf.id);
        t.presentPending = true;
      }
      gl_.place(tf.place, f.pixels.height());
      if (!gl_.draw(t, size)) gl_.fill(f.ground);
    }
    if (f.grab) d.grabbed = gl_.read(f.pixels);
    if (f.swap) {
      context_->swapBuffers(window_);
      for (const TileFrame &tf : f.tiles) {
        GlTile &t = tiles_[tf.id];
        if (!std::exchange(t.presentPending, false)) continue;
        d.presented.emplace_back(tf.id, t.uploadedPts);
      }
    }
    context_->doneCurrent();
    return d;
  }

  // Gives back every texture and the programs, and the context with them, on the context's thread.
  void release() {
    if (context_ && ready_ && window_->handle() != nullptr && context_->makeCurrent(window_)) {
      for (auto &[id, t] : tiles_) gl_.dropTextures(t);
      gl_.release();
      context_->doneCurrent();
    }
    tiles_.clear();
    ready_ = false;
    context_.reset();
  }

 private:
  QWindow *const window_;
  std::unique_ptr<QOpenGLContext> context_;
  Gl gl_;
  std::unordered_map<uint64_t, GlTile> tiles_;
  bool ready_ = false;
  bool failed_ = false;
};

// The surface's render thread: takes one frame at a time from the GUI thread, draws it, and tells
// the GUI thread (queued) that it is done. The renderer, its context and its textures are this
// thread's from the start to the end: the context is released and deleted here before it ends.
class WallSurface::RenderThread final : public QThread {
 public:
  RenderThread(Renderer &renderer, std::function<void()> drawn) : renderer_(renderer), drawn_(std::move(drawn)) {
    setObjectName(QStringLiteral("wall-render"));
  }
  ~RenderThread() override { stop(); }

  void post(Frame f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      next_ = std::move(f);
    }
    wake_.notify_all();
  }

  // Until no frame is waiting or being drawn.
  void waitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return !next_ && !busy_; });
  }

  std::vector<Drawn> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(done_, {});
  }

  // A frame not yet begun is not drawn. Returns once the renderer is released: the thread's last
  // touch of it is published under the lock, so its owner may then free it. QThread::wait alone
  // orders that inside Qt, where a race checker cannot see it.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      next_.reset();
    }
    wake_.notify_all();
    wait();
    std::lock_guard<std::mutex> lock(mutex_);
  }

 protected:
  void run() override {
    for (;;) {
      Frame f;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || next_; });
        if (stopping_) break;
        f = std::move(*next_);
        next_.reset();
        busy_ = true;
      }
      Drawn d = renderer_.draw(f);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.push_back(std::move(d));
        busy_ = false;
      }
      wake_.notify_all();
      drawn_();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    renderer_.release();
  }

 private:
  Renderer &renderer_;
  const std::function<void()> drawn_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Frame> next_;
  bool busy_ = false;
  bool stopping_ = false;
  std::vector<Drawn> done_;
};

// The native window the pictures are drawn in. It takes no input and no focus: the widgets under
// it (the views, their tiles) get the clicks, keys and drops made over it.
class WallSurface::Window final : public QWindow {
 public:
  explicit Window(WallSurface *owner) : owner_(owner) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFlags(Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
  }

 protected:
  void exposeEvent(QExposeEvent *) override {
    if (isExposed()) owner_->requestFrame();
  }

 private:
  WallSurface *owner_;
};

namespace {
// A shape that shows nothing of the window: an empty region would mean no shape at all (the
// whole window), so one pixel outside it.
const QRegion kNothing(-1, -1, 1, 1);
}  // namespace

WallSurface::WallSurface(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(parent->rect());
  window_ = new Window(this);
  // Nothing shows until a frame has drawn the views' places.
  shape_ = kNothing;
  window_->setMask(shape_);
  container_ = QWidget::createWindowContainer(window_, this);
  container_->setAttribute(Qt::WA_TransparentForMouseEvents);
  container_->setFocusPolicy(Qt::NoFocus);
  container_->setGeometry(rect());
  lower();
  parent->installEventFilter(this);
  frameTimer_.setSingleShot(true);
  frameTimer_.setTimerType(Qt::PreciseTimer);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { drawFrame(); });
  // Made after its parent may already show (a view going full screen): shown with it.
  show();
}

WallSurface::~WallSurface() {
  // The GL state goes on the thread it belongs to, before the window it draws in.
  if (thread_)
    thread_->stop();
  else if (renderer_)
    renderer_->release();
  thread_.reset();
  renderer_.reset();
  for (auto &t : tiles_) t.view->surfaceGone(this);
}

bool WallSurface::makeContext() {
  auto context = std::make_unique<QOpenGLContext>();
  context->setFormat(window_->requestedFormat());
  if (!context->create()) {
    VIEW_ERR("video views: no OpenGL context for the wall\n");
    return false;
  }
  if (!QOpenGLContext::supportsThreadedOpenGL()) {
    renderer_ = std::make_unique<Renderer>(window_, std::move(context));
    return true;
  }
  // Made here, where a failure can still be told at once, and then the render thread's: a context
  // is made current only on the thread it belongs to.
  QOpenGLContext *c = context.get();
  renderer_ = std::make_unique<Renderer>(window_, std::move(context));
  thread_ = std::make_unique<RenderThread>(*renderer_, [this] {
    // From the render thread; a surface deleted meanwhile takes the posted call with it. Queued
    // by name, so the call carries nothing made on this thread: what the frame drew is handed
    // over under the thread's own lock.
    QMetaObject::invokeMethod(this, "collect", Qt::QueuedConnection);
  });
  c->moveToThread(thread_.get());
  thread_->start();
  return true;
}

WallSurface *WallSurface::below(QWidget *widget) {
  for (QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
    if (auto *s = w->findChild<WallSurface *>(QString(), Qt::FindDirectChildrenOnly)) return s;
    if (w->isWindow()) break;
  }
  return nullptr;
}

void WallSurface::markWall(QWidget *wall) { wall->setProperty(kWallProperty, true); }

WallSurface *WallSurface::surfaceFor(QWidget *widget) {
  if (WallSurface *s = below(widget)) return s;
  for (QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
    if (w->property(kWallProperty).toBool()) return new WallSurface(w);
    if (w->isWindow()) break;
  }
  return nullptr;
}

const WallSurface::Tile *WallSurface::tileOf(const EAGLView *view) const {
  for (const Tile &t : tiles_)
    if (t.view == view) return &t;
  return nullptr;
}

const WallSurface::Tile *WallSurface::tileById(uint64_t id) const {
  for (const Tile &t : tiles_)
    if (t.id == id) return &t;
  return nullptr;
}

bool WallSurface::draws(const EAGLView *view) const { return tileOf(view) != nullptr; }

void WallSurface::attach(EAGLView *view) {
  if (tileOf(view) != nullptr) return;
  tiles_.push_back(Tile{view, nextTileId_++});
  requestFrame();
}

void WallSurface::detach(EAGLView *view) {
  for (auto it = tiles_.begin(); it != tiles_.end(); ++it) {
    if (it->view != view) continue;
    // The frame being drawn may still read the view's decoder; the next one will not.
    if (thread_) thread_->waitIdle();
    drops_.push_back(it->id);
    tiles_.erase(it);
    requestFrame();
    return;
  }
}

void WallSurface::requestFrame() {
  // One frame at a time: one asked for while another is drawn goes when that one is done.
  if (inFlight_) {
    wanted_ = true;
    return;
  }
  if (frameTimer_.isActive()) return;
  // However many tiles have news, one frame per display frame: the rest join the next one. A
  // frame due now still waits for the event loop, so the tiles finishing in the same pass share it.
  const qint64 since = sinceFrame_.isValid() ? sinceFrame_.elapsed() : kFrameMs;
  frameTimer_.start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
}

QRect WallSurface::placeOf(const EAGLView &v) const {
  if (!v.isVisible() || v.window() != window()) return {};
  const QWidget *top = window();
  return QRect(v.mapTo(top, QPoint(0, 0)) - mapTo(top, QPoint(0, 0)), v.size());
}

void WallSurface::drawFrame(bool grab) {
  frameTimer_.stop();
  if (inFlight_) {
    wanted_ = true;
    return;
  }
  wanted_ = false;
  // Each view's place, once for the shape and the drawing.
  std::vector<QRect> places;
  places.reserve(tiles_.size());
  // The window shows only the views' places: the wall's own widgets around them stay visible. The
  // shape goes first: a window cut to nothing is not on the screen (not exposed), and is drawn
  // again once a place makes it so (exposeEvent).
  QRegion shape;
  for (const Tile &t : tiles_) {
    places.push_back(placeOf(*t.view));
    shape += places.back() & rect();
  }
  if (shape.isEmpty()) shape = kNothing;
  if (shape != shape_) {
    shape_ = shape;
    window_->setMask(shape_);
  }
  if (glFailed_ || window_->handle() == nullptr) return;
  const bool exposed = window_->isExposed();
  if (!exposed && !grab) return;
  if (!renderer_ && !makeContext()) {
    glFailed_ = true;
    return;
  }
  sinceFrame_.restart();
  ++frames_;
  Frame f;
  f.seq = ++frameSeq_;
  const qreal dpr = window_->devicePixelRatio();
  f.pixels = (QSizeF(window_->size()) * dpr).toSize();
  const QWidget *under = parentWidget();
  f.ground = under != nullptr ? under->palette().color(QPalette::Window) : QColor(Qt::black);
  f.drops = std::exchange(drops_, {});
  f.grab = grab;
  f.swap = exposed;
  f.tiles.reserve(tiles_.size());
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const QRect &at = places[i];
    if (at.isEmpty()) continue;
    const EAGLView &v = *tiles_[i].view;
    TileFrame tf;
    tf.id = tiles_[i].id;
    tf.place = QRect(QPointF(at.topLeft() * dpr).toPoint(), QSizeF(at.size() * dpr).toSize());
    tf.video = v.deps_.video;
    // Published on this thread only (collectDecoded): read here without the display lock.
    tf.serial = tf.video != nullptr ? tf.video->publishedPictures() : 0;
    tf.hasPicture = v.pictures_ > 0;
    tf.paused = v.pauseRender();
    f.tiles.push_back(tf);
  }
  if (grab) grabSeq_ = f.seq;
  send(std::move(f));
}

void WallSurface::send(Frame frame) {
  inFlight_ = true;
  if (thread_) {
    thread_->post(std::move(frame));
    return;
  }
  Drawn d = renderer_->draw(frame);
  tell(d);
}

void WallSurface::collect() {
  if (!thread_) return;
  for (Drawn &d : thread_->take()) tell(d);
  if (!inFlight_ && wanted_) requestFrame();
}

void WallSurface::tell(Drawn &d) {
  // Once drawn, the OpenGL state stays (a frame the window was not ready for says nothing of it).
  ready_ = ready_ || d.ready;
  if (d.failed) glFailed_ = true;
  if (d.seq == frameSeq_) inFlight_ = false;
  if (d.seq == grabSeq_) grabbed_ = std::move(d.grabbed);
  // Views detached since the frame was handed over are not told.
  for (uint64_t id : d.uploaded)
    if (const Tile *t = tileById(id)) ++t->view->uploads_;
  for (const auto &[id, pts] : d.presented)
    if (const Tile *t = tileById(id)) t->view->pictureShown(pts);
}

void WallSurface::settle() {
  if (!thread_) return;
  thread_->waitIdle();
  collect();
}

QImage WallSurface::grabView(EAGLView *view) {
  if (!draws(view) || !isVisible()) return {};
  settle();
  grabbed_ = QImage();
  drawFrame(true);
  settle();
  const QImage all = std::exchange(grabbed_, QImage());
  if (all.isNull()) return {};
  const QRect at = placeOf(*view);
  const qreal dpr = window_->devicePixelRatio();
  return all.copy(QRect(QPointF(at.topLeft() * dpr).toPoint(), QSizeF(at.size() * dpr).toSize()));
}

void WallSurface::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  container_->setGeometry(rect());
  requestFrame();
}

bool WallSurface::eventFilter(QObject *watched, QEvent *e) {
  if (watched == parentWidget()) {
    if (e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // The native window goes with its parent into another window (full screen and back): not
    // while a frame draws into it.
    if (e->type() == QEvent::ParentAboutToChange && thread_) thread_->waitIdle();
  }
  return QWidget::eventFilter(watched, e);
}

}  // namespace ostrel::view
