#include "tree/camera_row_delegate.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>

#include "link/link_state.h"
#include "link/path.h"
#include "pictures/pictures.h"
#include "tree/camera_tree_model.h"
#include "tree/folder_watch.h"

namespace ostrel::tree {

CameraRowDelegate::CameraRowDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

namespace {

struct Thumb {
  QByteArray path;
  int64_t mtimeNs = -1;
  int64_t size = -1;
  // The folder watch's generation in which the file was last looked at; 0: never, or a change
  // was reported since.
  uint64_t checkedIn = 0;
  // The picture at the row's size, in the application's pixmap cache (which may drop it: then it
  // is read again).
  QPixmapCache::Key picture;
  // The file was read into a picture (false: no file, or not a picture).
  bool hasPicture = false;
};

// Every row's picture, by camera ID. Rows are painted on the GUI thread only.
struct Thumbs {
  // The folder is looked up once per process. No folder is made here: a missing folder simply
  // has no thumbnail in it (and is watched once a tile makes it).
  QString folder =
      QFileInfo(link::Path::CameraImagePathForCamID(QStringLiteral("000000000"), false)).absolutePath();
  FolderWatch watch{QFile::encodeName(folder)};
  QHash<QString, Thumb> byCamID;
  int passDepth = 0;
  // Within a paint pass whose drain found the folder watched, a row checked in this generation
  // and named by no change since is known unchanged without a stat().
  bool watchedThisPass = false;
};

Thumbs &thumbs() {
  static Thumbs t;
  return t;
}

}  // namespace

CameraRowDelegate::PaintPass::PaintPass() {
  Thumbs &t = thumbs();
  if (t.passDepth++ > 0) return;
  t.watchedThisPass = t.watch.drain([&t](std::string_view name) {
    // "<camID>.jpg"; anything else in the folder is not a row's picture.
    constexpr std::string_view kExt = ".jpg";
    if (name.size() <= kExt.size() || name.substr(name.size() - kExt.size()) != kExt) return;
    const QString id = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size() - kExt.size()));
    auto it = t.byCamID.find(id);
    if (it != t.byCamID.end()) it->checkedIn = 0;
  });
}

CameraRowDelegate::PaintPass::~PaintPass() {
  Thumbs &t = thumbs();
  if (--t.passDepth == 0) t.watchedThisPass = false;
}

QPixmap CameraRowDelegate::thumbnail(const QString &camID) {
  if (!link::Path::isCameraID(camID)) return QPixmap();
  Thumbs &t = thumbs();
  Thumb &e = t.byCamID[camID];
  QPixmap cached;
  if (t.watchedThisPass && e.checkedIn == t.watch.generation() &&
      (!e.hasPicture || QPixmapCache::find(e.picture, &cached))) {
    return cached;
  }
  if (e.path.isEmpty()) e.path = QFile::encodeName(t.folder + QLatin1Char('/') + camID + QStringLiteral(".jpg"));
  // Taken before the stat(): a change reported after this belongs to this generation's drains.
  e.checkedIn = t.watchedThisPass ? t.watch.generation() : 0;
  struct stat st {};
  if (::stat(e.path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
    QPixmapCache::remove(e.picture);
    e.picture = {};
    e.hasPicture = false;
    e.mtimeNs = -1;
    return QPixmap();
  }
  // A tile rewrites the file when it stops: a new modification time or size shows the new picture
  // at the next repaint.
  const int64_t mtime = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  if (mtime == e.mtimeNs && int64_t{st.st_size} == e.size &&
      (!e.hasPicture || QPixmapCache::find(e.picture, &cached))) {
    return cached;
  }
  e.mtimeNs = mtime;
  e.size = st.st_size;
  QPixmapCache::remove(e.picture);
  e.picture = {};
  e.hasPicture = false;
  QImageReader reader(QFile::decodeName(e.path));
  reader.setDecideFormatFromContent(true);
  const QImage img = reader.read();
  if (img.isNull()) return QPixmap();
  // Kept at the size a row draws it, so a repaint copies it rather than scaling a full frame.
  const QSize size = effectiveImageSize(rowStyle(RowKind::Camera).imageSize).toSize();
  cached = QPixmap::fromImage(img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  e.picture = QPixmapCache::insert(cached);
  e.hasPicture = true;
  return cached;
}

QPixmap CameraRowDelegate::rowPicture(const QModelIndex &index) const {
  const auto kind = static_cast<RowKind>(index.data(CameraTreeModel::RowKindRole).toInt());
  switch (kind) {
    case RowKind::LanResult: {
      const QString id = index.data(Qt::DisplayRole).toString();
      return pictures::image(modelIconName(model_of_ ? model_of_(id) : 0).toStdString(),
                             rowStyle(kind).imageSize.toSize());
    }
    case RowKind::Camera: {
      QPixmap pm = thumbnail(index.data(Qt::ToolTipRole).toString());
      return pm.isNull() ? pictures::image("unknown_VideoImage.jpg", rowStyle(kind).imageSize.toSize()) : pm;
    }
    default:
      return pictures::image("folder.png", rowStyle(kind).imageSize.toSize());
  }
}

QFont CameraRowDelegate::fittedFont(QFont font, const QString &text, int room) {
  // The rows' fonts are measured for narrow faces; where a wider one stands in, a name a little
  // too long (the "camera list" folder itself) is drawn a step smaller before it is cut.
  for (int step = 0; step < 3 && QFontMetrics(font).horizontalAdvance(text) > room; ++step) {
    if (font.pixelSize() > 0)
      font.setPixelSize(std::max(1, font.pixelSize() * 9 / 10));
    else
      font.setPointSizeF(font.pointSizeF() * 0.9);
  }
  return font;
}

void CameraRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  paintRow(painter, option, index, rowPicture(index));
}

void CameraRowDelegate::paintRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                                 const QPixmap &picture) const {
  const auto kind = static_cast<RowKind>(index.data(CameraTreeModel::RowKindRole).toInt());
  const RowStyle style = rowStyle(kind);
  const RowLayout l = rowLayout(style.buttonKind, style.buttonVisible, true, style.imageSize, option.rect);
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  if (!picture.isNull()) painter->drawPixmap(l.image.toRect(), picture);
  const QString text = index.data(Qt::DisplayRole).toString();
  const int room = static_cast<int>(l.textRoom);
  painter->setFont(fittedFont(index.data(Qt::FontRole).value<QFont>(), text, room));
  painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
  // Names come from the user or the LAN: drawn as plain text, cut at the end.
  const QString name = painter->fontMetrics().elidedText(text, Qt::ElideRight, room);
  painter->drawText(l.text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
  const ButtonPictures pics = buttonPictures(style.buttonKind, style.buttonVisible, link::isDeleteCameraState.load(),
                                             link::isAddCameraState.load());
  if (!pics.deleteButton.isEmpty()) pictures::draw(*painter, l.deleteButton.toRect(), pics.deleteButton.toStdString());
  if (l.drawButton && !pics.button.isEmpty()) pictures::draw(*painter, l.button.toRect(), pics.button.toStdString());
  painter->restore();
}

QSize CameraRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  const auto kind = static_cast<RowKind>(index.data(CameraTreeModel::RowKindRole).toInt());
  s.setHeight(rowStyle(kind).height);
  return s;
}

bool CameraRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) {
  if (event->type() != QEvent::MouseButtonRelease) return QStyledItemDelegate::editorEvent(event, model, option, index);
  auto *me = static_cast<QMouseEvent *>(event);
  if (me->button() != Qt::LeftButton) return false;
  const auto kind = static_cast<RowKind>(index.data(CameraTreeModel::RowKindRole).toInt());
  const RowStyle style = rowStyle(kind);
  const RowLayout l = rowLayout(style.buttonKind, style.buttonVisible, true, style.imageSize, option.rect);
  const QPointF p = me->position();
  const qulonglong id = index.data(CameraTreeModel::NodeIdRole).toULongLong();
  if (style.buttonKind == kAddDeleteButton && l.deleteButton.contains(p)) {
    // The delete button switches delete mode, then the click is announced.
    link::isDeleteCameraState = !link::isDeleteCameraState;
    emit handleShowSetting(pane_tag_, id);
    return true;
  }
  if (l.button.contains(p)) {
    emit handleShowSetting(pane_tag_, id);
    return true;
  }
  return false;
}

}  // namespace ostrel::tree
