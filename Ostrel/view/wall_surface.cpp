#include "view/wall_surface.h"

#include <QEvent>
#include <QExposeEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QResizeEvent>
#include <QWindow>
#include <algorithm>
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

// What the surface keeps of one view: its textures (one R, G, B, A texture, or the Y, U and V
// planes) and what of its pictures has been uploaded and presented.
struct WallSurface::Tile {
  EAGLView *view = nullptr;
  GLuint tex[3] = {0, 0, 0};
  int texW[3] = {0, 0, 0}, texH[3] = {0, 0, 0};
  bool planes = false;  // the textures hold Y, U and V
  PicturePlanes uploaded;  // what of them: its sizes (its plane pointers are not kept valid)
  uint64_t uploadedSerial = 0;
  bool presentPending = false;
  int64_t uploadedPts = 0;
};

// The OpenGL side, with the surface's context current.
class WallSurface::Gl : protected QOpenGLFunctions {
 public:
  bool initialize() {
    initializeOpenGLFunctions();
    rgba_ = link(kRgbaShader);
    yuv_ = link(kYuvShader);
    return rgba_ != nullptr && yuv_ != nullptr;
  }

  void release(std::vector<std::unique_ptr<Tile>> &tiles) {
    for (auto &t : tiles) dropTextures(*t);
    rgba_.reset();
    yuv_.reset();
  }

  void dropTextures(Tile &t) {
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

  // Uploads the view's shown picture, for a place of `place` pixels, into its textures. False
  // when it has none.
  bool upload(Tile &t, VideoDecoder &v, const QSize &place) {
    std::lock_guard<std::mutex> lock(v.displayMutex());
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
  bool draw(const Tile &t, const QSize &place) {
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
  void sendPlane(Tile &t, int i, int w, int h, GLint internal, GLenum format, const uint8_t *data) {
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

WallSurface::WallSurface(QWidget *parent) : QWidget(parent), gl_(std::make_unique<Gl>()) {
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
  dropGl();
  for (auto &t : tiles_) t->view->surfaceGone(this);
}

void WallSurface::dropGl() {
  if (context_ && ready_ && window_ != nullptr && window_->handle() != nullptr && context_->makeCurrent(window_)) {
    gl_->release(tiles_);
    context_->doneCurrent();
  }
  ready_ = false;
  context_.reset();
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

WallSurface::Tile *WallSurface::tileOf(const EAGLView *view) const {
  for (const auto &t : tiles_)
    if (t->view == view) return t.get();
  return nullptr;
}

bool WallSurface::draws(const EAGLView *view) const { return tileOf(view) != nullptr; }

void WallSurface::attach(EAGLView *view) {
  if (tileOf(view) != nullptr) return;
  auto t = std::make_unique<Tile>();
  t->view = view;
  tiles_.push_back(std::move(t));
  requestFrame();
}

void WallSurface::detach(EAGLView *view) {
  for (auto it = tiles_.begin(); it != tiles_.end(); ++it) {
    if ((*it)->view != view) continue;
    if (ready_ && window_->handle() != nullptr && context_->makeCurrent(window_)) {
      gl_->dropTextures(**it);
      context_->doneCurrent();
    }
    tiles_.erase(it);
    requestFrame();
    return;
  }
}

void WallSurface::requestFrame() {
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
  // The window shows only the views' places: the wall's own widgets around them stay visible. The
  // shape goes first: a window cut to nothing is not on the screen (not exposed), and is drawn
  // again once a place makes it so (exposeEvent).
  QRegion shape;
  for (const auto &t : tiles_) shape += placeOf(*t->view) & rect();
  if (shape.isEmpty()) shape = kNothing;
  if (shape != shape_) {
    shape_ = shape;
    window_->setMask(shape_);
  }
  if (glFailed_ || window_->handle() == nullptr) return;
  const bool exposed = window_->isExposed();
  if (!exposed && !grab) return;
  if (!context_) {
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(window_->requestedFormat());
    if (!context_->create()) {
      VIEW_ERR("video views: no OpenGL context for the wall\n");
      context_.reset();
      glFailed_ = true;
      return;
    }
  }
  if (!context_->makeCurrent(window_)) return;
  if (!ready_) {
    ready_ = gl_->initialize();
    for (auto &t : tiles_) t->uploadedSerial = 0;
    if (!ready_) {
      context_->doneCurrent();
      glFailed_ = true;
      return;
    }
  }
  sinceFrame_.restart();
  ++frames_;
  const qreal dpr = window_->devicePixelRatio();
  const QSize pixels = (QSizeF(window_->size()) * dpr).toSize();
  // Only the views' places are drawn (the window shows nothing else): the renderer leaves the
  // rest of the frame alone. A view without a picture yet shows the wall's ground.
  const QWidget *under = parentWidget();
  const QColor ground = under != nullptr ? under->palette().color(QPalette::Window) : QColor(Qt::black);
  for (auto &tp : tiles_) {
    Tile &t = *tp;
    EAGLView &v = *t.view;
    const QRect at = placeOf(v);
    if (at.isEmpty()) continue;
    const QRect place(QPointF(at.topLeft() * dpr).toPoint(), QSizeF(at.size() * dpr).toSize());
    // A paused view keeps what it shows; its newer pictures wait until drawing resumes.
    if (!v.pauseRender() && v.pictureSerial_ != t.uploadedSerial && v.pictures_ > 0) {
      if (gl_->upload(t, *v.deps_.video, place.size())) {
        ++v.uploads_;
        t.uploadedPts = v.picturePts_;
        t.presentPending = true;
      }
      t.uploadedSerial = v.pictureSerial_;
    } else if (t.uploadedSerial != 0 && t.uploadedSerial == v.pictureSerial_ &&
               t.uploaded.tooSmallFor(place.width(), place.height())) {
      // The same picture again, from its own planes, in a place grown past the copy scaled for it.
      gl_->upload(t, *v.deps_.video, place.size());
    }
    gl_->place(place, pixels.height());
    if (!gl_->draw(t, place.size())) gl_->fill(ground);
  }
  if (grab) grabbed_ = gl_->read(pixels);
  if (exposed) {
    context_->swapBuffers(window_);
    presented();
  }
  context_->doneCurrent();
}

void WallSurface::presented() {
  for (auto &t : tiles_) {
    if (!t->presentPending) continue;
    t->presentPending = false;
    t->view->pictureShown(t->uploadedPts);
  }
}

QImage WallSurface::grabView(EAGLView *view) {
  if (!draws(view) || !isVisible()) return {};
  grabbed_ = QImage();
  drawFrame(true);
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
  if (watched == parentWidget() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, e);
}

}  // namespace ostrel::view
