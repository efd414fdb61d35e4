#include "pictures/pictures.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// The resources live in a static library: their registration has to be asked for by name.
static void InitPictureResources() {
  Q_INIT_RESOURCE(ostrel_art);
  Q_INIT_RESOURCE(ostrel_icon_set);
}

namespace ostrel::pictures {

namespace {

// The palette of every button picture: a dark plate, a light symbol, blue for pressed and chosen.
struct Colours {
  QColor plate, border, symbol;
};

QColor tintColour(Tint tint) {
  switch (tint) {
    case Tint::Live: return QColor(0x3F, 0xB9, 0x50);
    case Tint::Record: return QColor(0xF8, 0x51, 0x49);
    case Tint::Danger: return QColor(0xFF, 0x7B, 0x72);
    case Tint::Light: break;
  }
  return QColor(0xD6, 0xDD, 0xE6);
}

Colours coloursOf(Form form, Tint tint) {
  switch (form) {
    case Form::Down: return {QColor(0x1F, 0x6F, 0xEB), QColor(0x58, 0xA6, 0xFF), QColor(0xFF, 0xFF, 0xFF)};
    case Form::Selected: return {QColor(0x1A, 0x4B, 0x8C), QColor(0x58, 0xA6, 0xFF), QColor(0xCF, 0xE6, 0xFF)};
    case Form::Disabled: return {QColor(0x1C, 0x21, 0x28), QColor(0x2A, 0x31, 0x3C), QColor(0x4D, 0x56, 0x61)};
    case Form::Normal: break;
  }
  return {QColor(0x26, 0x2C, 0x36), QColor(0x3D, 0x46, 0x54), tintColour(tint)};
}

void ensureResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitPictureResources();
    // Backgrounds are kept at the size they are shown at: room for a few windows' worth.
    QPixmapCache::setCacheLimit(std::max(QPixmapCache::cacheLimit(), 64 * 1024));
  });
}

// A drawing of the resources, read afresh: pictures are made once per size and then come from the
// cache, so the reading is rare. A drawing that cannot be read is said once.
std::unique_ptr<QSvgRenderer> drawingOf(std::string_view path) {
  const QString key = QString::fromUtf8(path.data(), qsizetype(path.size()));
  auto renderer = std::make_unique<QSvgRenderer>(key);
  if (renderer->isValid()) return renderer;
  static std::mutex mutex;
  static std::set<QString> said;
  std::lock_guard<std::mutex> lock(mutex);
  if (said.insert(key).second) qWarning("picture: cannot read the drawing %s", qPrintable(key));
  return nullptr;
}

void reportMissing(std::string_view name) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> said;
  std::lock_guard<std::mutex> lock(mutex);
  if (said.count(name) != 0) return;
  said.emplace(name);
  qWarning("picture: no picture named \"%.*s\"", int(name.size()), name.data());
}

// The drawing's shape filled with one colour, `side` logical pixels square, at `dpr`.
QImage symbol(QSvgRenderer &drawing, int side, qreal dpr, const QColor &colour) {
  const int px = std::max(1, int(std::lround(side * dpr)));
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  drawing.render(&p, QRectF(0, 0, px, px));
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(img.rect(), colour);
  p.end();
  img.setDevicePixelRatio(dpr);
  return img;
}

// The symbol's square, centred on whole pixels; an even side where it is large enough, so a
// symbol drawn on a 16-pixel grid keeps its lines on pixel edges.
QRect symbolRect(QSize box, int percent) {
  int side = std::max(1, std::min(box.width(), box.height()) * percent / 100);
  if (side >= 8) side &= ~1;
  return QRect((box.width() - side) / 2, (box.height() - side) / 2, side, side);
}

void drawPlate(QPainter &p, QSize box, const Colours &c, Form form) {
  const qreal pen = form == Form::Selected ? 1.5 : 1.0;
  const QRectF body = QRectF(0, 0, box.width(), box.height()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
  const qreal radius = std::max<qreal>(1.5, std::min(box.width(), box.height()) * 0.2);
  p.setPen(QPen(c.border, pen));
  p.setBrush(c.plate);
  p.drawRoundedRect(body, radius, radius);
}

QString cacheKey(std::string_view name, QSize size, qreal dpr, bool disabled) {
  return QStringLiteral("ostrel-picture/%1/%2x%3@%4%5")
      .arg(QString::fromUtf8(name.data(), qsizetype(name.size())))
      .arg(size.width())
      .arg(size.height())
      .arg(dpr)
      .arg(disabled ? QStringLiteral("/disabled") : QString());
}

// Paints a picture on the widget it watches before the widget paints itself.
class Behind : public QObject {
 public:
  Behind(QWidget *watched, std::string_view name) : QObject(watched), name_(name) {}

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Paint) {
      auto *w = static_cast<QWidget *>(watched);
      QPainter p(w);
      draw(p, w->rect(), name_);
    }
    return false;
  }

 private:
  std::string name_;
};

qreal applicationDpr() {
  auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
  return app != nullptr ? app->devicePixelRatio() : 1.0;
}

}  // namespace

QImage render(const Picture &picture, QSize size, qreal dpr, Form form) {
  ensureResources();
  if (size.isEmpty() || dpr <= 0) return QImage();
  QImage img(std::max(1, int(std::lround(size.width() * dpr))), std::max(1, int(std::lround(size.height() * dpr))),
             QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  img.setDevicePixelRatio(dpr);
  const std::unique_ptr<QSvgRenderer> drawing = picture.drawing.empty() ? nullptr : drawingOf(picture.drawing);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (picture.look == Look::Art) {
    if (drawing == nullptr) return QImage();
    // A drawing without button forms shows its disabled state faded.
    if (form == Form::Disabled) p.setOpacity(0.4);
    drawing->render(&p, QRectF(0, 0, size.width(), size.height()));
    return img;
  }
  if (drawing == nullptr && !picture.drawing.empty()) return QImage();
  const Colours c = coloursOf(form, picture.tint);
  if (picture.look == Look::Plate) {
    drawPlate(p, size, c, form);
  } else if (form == Form::Down) {
    // A bare symbol pressed: a soft round backdrop behind it.
    const qreal d = std::min(size.width(), size.height());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x38, 0x8B, 0xFD, 0x48));
    p.drawEllipse(QRectF((size.width() - d) / 2, (size.height() - d) / 2, d, d));
  }
  if (drawing != nullptr) {
    QColor colour = c.symbol;
    if (picture.look == Look::Glyph && form == Form::Down) colour = QColor(0x79, 0xC0, 0xFF);
    const QRect r = symbolRect(size, picture.symbolPercent);
    p.drawImage(r.topLeft(), symbol(*drawing, r.width(), dpr, colour));
  }
  return img;
}

QSize naturalSize(std::string_view name) {
  const Picture *picture = findPicture(name);
  return picture != nullptr ? QSize(picture->width, picture->height) : QSize();
}

QPixmap image(std::string_view name, QSize size, qreal dpr, bool disabled) {
  const Picture *picture = findPicture(name);
  if (picture == nullptr) {
    reportMissing(name);
    return QPixmap();
  }
  if (size.isEmpty()) return QPixmap();
  if (dpr <= 0) dpr = applicationDpr();
  const QString key = cacheKey(picture->name, size, dpr, disabled);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  pixmap = QPixmap::fromImage(render(*picture, size, dpr, disabled ? Form::Disabled : picture->form));
  pixmap.setDevicePixelRatio(dpr);
  if (!pixmap.isNull()) QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QPixmap image(std::string_view name) {
  const QSize size = naturalSize(name);
  if (!size.isValid()) {
    reportMissing(name);
    return QPixmap();
  }
  return image(name, size);
}

void drawBehind(QAbstractScrollArea *area, std::string_view name) {
  QWidget *viewport = area->viewport();
  viewport->installEventFilter(new Behind(viewport, name));
}

void draw(QPainter &painter, const QRectF &target, std::string_view name, bool disabled) {
  const QSize size(int(std::lround(target.width())), int(std::lround(target.height())));
  const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  const QPixmap pixmap = image(name, size, dpr, disabled);
  if (!pixmap.isNull()) painter.drawPixmap(target, pixmap, QRectF(QPointF(0, 0), pixmap.size()));
}

}  // namespace ostrel::pictures
