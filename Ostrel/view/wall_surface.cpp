#include "view/wall_surface.h"

#include <QEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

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
  bool scaled = false;  // ... of a copy scaled to the view's place, not the picture's own size
  bool fullRange = false;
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

  void clear(const QColor &c) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(c.redF(), c.greenF(), c.blueF(), 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Uploads the view's shown picture, for a place of `place` pixels, into its textures. False
  // when it has none.
  bool upload(Tile &t, VideoDecoder &v, const QSize &place) {
    std::lock_guard<std::mutex> lock(v.displayMutex());
    PicturePlanes p;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (v.shownPlanes(p, place.width(), place.height())) {
      t.planes = true;
      t.scaled = p.scaled;
      t.fullRange = p.fullRange;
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
      t.scaled = false;
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(v.lineSize() / VideoDecoder::kPixelBytes));
      sendPlane(t, 0, static_cast<int>(w), static_cast<int>(h), GL_RGBA8, GL_RGBA, v.pictureBuffer());
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return true;
  }

  // Draws the view's textures over the viewport set for its place.
  void draw(const Tile &t) {
    if (t.tex[0] == 0) return;
    QOpenGLShaderProgram *prog = t.planes ? yuv_.get() : rgba_.get();
    if (prog == nullptr) return;
    prog->bind();
    const int n = t.planes ? 3 : 1;
    static const char *const kNames[3] = {"ty", "tu", "tv"};
    for (int i = 0; i < n; ++i) {
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, t.tex[i]);
      prog->setUniformValue(t.planes ? kNames[i] : "tex", i);
    }
    if (t.planes) {
      const GLfloat off = t.fullRange ? 0.0f : 16.0f / 255.0f;
      prog->setUniformValue("offset", off, 128.0f / 255.0f, 128.0f / 255.0f);
      const GLfloat *c = t.fullRange ? kFullRange : kLimitedRange;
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
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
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

WallSurface::WallSurface(QWidget *parent) : QOpenGLWidget(parent), gl_(std::make_unique<Gl>()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(parent->rect());
  lower();
  parent->installEventFilter(this);
  frameTimer_.setSingleShot(true);
  frameTimer_.setTimerType(Qt::PreciseTimer);
  connect(&frameTimer_, &QTimer::timeout, this, [this] { update(); });
  connect(this, &QOpenGLWidget::frameSwapped, this, &WallSurface::presented);
  // Made after its parent may already show (a view going full screen): shown with it.
  show();
}

WallSurface::~WallSurface() {
  // The base class ends the context once this part of the surface is gone.
  if (context() != nullptr) disconnect(context(), &QOpenGLContext::aboutToBeDestroyed, this, nullptr);
  if (ready_) {
    makeCurrent();
    gl_->release(tiles_);
    doneCurrent();
  }
  for (auto &t : tiles_) t->view->surfaceGone(this);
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
    if (ready_ && context() != nullptr) {
      makeCurrent();
      gl_->dropTextures(**it);
      doneCurrent();
    }
    tiles_.erase(it);
    requestFrame();
    return;
  }
}

void WallSurface::requestFrame() {
  if (frameTimer_.isActive()) return;
  // However many tiles have news, one frame per display frame: the rest join the next one.
  const qint64 since = sinceFrame_.isValid() ? sinceFrame_.elapsed() : kFrameMs;
  if (since >= kFrameMs)
    update();
  else
    frameTimer_.start(static_cast<int>(kFrameMs - since));
}

void WallSurface::initializeGL() {
  // The context goes when the surface moves to another window (the wall into full screen and
  // back): its textures go with it and every picture is uploaded again into the next one.
  connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
    makeCurrent();
    gl_->release(tiles_);
    ready_ = false;
    doneCurrent();
  });
  ready_ = gl_->initialize();
  for (auto &t : tiles_) t->uploadedSerial = 0;
}

void WallSurface::paintGL() {
  sinceFrame_.restart();
  ++frames_;
  const QWidget *under = parentWidget();
  gl_->clear(under != nullptr ? under->palette().color(QPalette::Window) : QColor(Qt::black));
  if (!ready_) return;
  const qreal dpr = devicePixelRatioF();
  const int surfaceHeight = static_cast<int>(height() * dpr);
  for (auto &tp : tiles_) {
    Tile &t = *tp;
    EAGLView &v = *t.view;
    if (!v.isVisible() || v.window() != window()) continue;
    const QPoint at = under != nullptr && &v != under ? v.mapTo(under, QPoint(0, 0)) - pos() : QPoint(0, 0) - pos();
    const QRect place(QPointF(at * dpr).toPoint(), QSizeF(v.size() * dpr).toSize());
    // A paused view keeps what it shows; its newer pictures wait until drawing resumes.
    if (!v.pauseRender() && v.pictureSerial_ != t.uploadedSerial && v.pictures_ > 0) {
      if (gl_->upload(t, *v.deps_.video, place.size())) {
        ++v.uploads_;
        t.uploadedPts = v.picturePts_;
        t.presentPending = true;
      }
      t.uploadedSerial = v.pictureSerial_;
    } else if (t.scaled && t.uploadedSerial != 0 && t.uploadedSerial == v.pictureSerial_ &&
               (t.texW[0] < place.width() - 1 || t.texH[0] < place.height() - 1)) {
      // The place grew past the picture scaled for it (into full screen, or a paused view's
      // wall made larger): the same picture again, from its own planes.
      gl_->upload(t, *v.deps_.video, place.size());
    }
    gl_->place(place, surfaceHeight);
    gl_->draw(t);
  }
  gl_->place(QRect(0, 0, static_cast<int>(width() * dpr), surfaceHeight), surfaceHeight);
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
  const QImage all = grabFramebuffer();
  if (all.isNull()) return {};
  const QWidget *under = parentWidget();
  const QPoint at = under != nullptr && view != under ? view->mapTo(under, QPoint(0, 0)) - pos() : -pos();
  const qreal dpr = devicePixelRatioF();
  return all.copy(QRect(QPointF(at * dpr).toPoint(), QSizeF(view->size() * dpr).toSize()));
}

bool WallSurface::eventFilter(QObject *watched, QEvent *e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    requestFrame();
  }
  return QOpenGLWidget::eventFilter(watched, e);
}

}  // namespace ostrel::view
