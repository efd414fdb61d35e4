#include "local_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "link/path.h"

namespace ostrel::browse {

std::unique_ptr<LocalRecordingItem> LocalRecordingItem::rootItem() {
  return rootAt(ostrel::link::Path::recordingBase() + QStringLiteral("Recording"));
}

std::unique_ptr<LocalRecordingItem> LocalRecordingItem::rootAt(const QString &fullPath) {
  return std::make_unique<LocalRecordingItem>(fullPath, nullptr);
}

LocalRecordingItem::LocalRecordingItem(QString pathOrName, LocalRecordingItem *parent)
    : path_(std::move(pathOrName)), parent_(parent) {}

QString LocalRecordingItem::relativePath() const {
  QString p = path_;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? p : p.mid(slash + 1);
}

QString LocalRecordingItem::fullPath() const {
  if (parent_ == nullptr) return path_;
  QString base = parent_->fullPath();
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  return base + path_;
}

namespace {

// Below the root a folder is listed only when a recording lies somewhere in it: a day folder
// holding only a live store ("temp-ch0.sdb" while its camera plays) or nothing at all would be a
// row that opens onto nothing. The recordings tree is three levels deep; `depth` bounds the search
// in whatever a user keeps there.
bool HoldsRecording(const QString &folder, int depth) {
  if (depth <= 0) return false;
  QDir dir(folder);
  const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const QFileInfo &e : entries)
    if (!e.isDir() && IsListedRecordingFile(e.fileName())) return true;
  for (const QFileInfo &e : entries)
    if (e.isDir() && HoldsRecording(e.filePath(), depth - 1)) return true;
  return false;
}

constexpr int kFolderSearchDepth = 4;

}  // namespace

void LocalRecordingItem::load() {
  if (loaded_) return;
  loaded_ = true;
  const QString full = fullPath();
  QFileInfo info(full);
  if (!info.isDir()) {
    leaf_ = true;
    return;
  }
  // Unsorted: the list shows what the file system gives, in its order. A folder that cannot be
  // read lists as empty.
  QDir dir(full);
  const QFileInfoList entries =
      dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
  for (const QFileInfo &e : entries) {
    const QString name = e.fileName();
    if (e.isDir() ? !HoldsRecording(e.filePath(), kFolderSearchDepth) : !IsListedRecordingFile(name)) continue;
    auto child = std::make_unique<LocalRecordingItem>(name, this);
    child->row_ = static_cast<int>(children_.size());
    children_.push_back(std::move(child));
  }
}

int LocalRecordingItem::numberOfChildren() {
  load();
  return leaf_ ? -1 : static_cast<int>(children_.size());
}

LocalRecordingItem *LocalRecordingItem::childAtIndex(int index) {
  load();
  if (index < 0 || static_cast<size_t>(index) >= children_.size()) return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

bool LocalRecordingItem::isPlayable() const { return IsPlayableRecordingPath(fullPath()); }

bool IsListedRecordingFile(const QString &name) {
  return (name.endsWith(QLatin1String(".crf")) || name.endsWith(QLatin1String(".sdb"))) &&
         !name.startsWith(QLatin1String("temp"));
}

bool IsPlayableRecordingPath(const QString &path) {
  return path.endsWith(QLatin1String(".sdb")) || path.endsWith(QLatin1String(".crf"));
}

QString LocalRecordingLabel(const QString &name, const QString &rootText) {
  if (name.startsWith(QLatin1String("L@"))) {
    const QStringList parts = name.split(QLatin1Char('-'));
    QString text = parts.first().mid(2);
    for (qsizetype i = 1; i + 1 < parts.size(); ++i) text += QLatin1Char('-') + parts[i];
    return text;
  }
  if (name == QLatin1String("Recording")) return rootText;
  if (const auto time = RecordingTimeOfDay(name)) return *time;
  return name;
}

std::optional<QString> RecordingTimeOfDay(const QString &name) {
  // A recording is named by the time it started, "HHMMSS" and its kind.
  static const QRegularExpression started(QStringLiteral("^([01][0-9]|2[0-3])([0-5][0-9])([0-5][0-9])\\.(sdb|crf)$"));
  const QRegularExpressionMatch m = started.match(name);
  if (!m.hasMatch()) return std::nullopt;
  return QStringLiteral("%1:%2:%3").arg(m.captured(1), m.captured(2), m.captured(3));
}

std::optional<QString> LocalRecordingToolTip(const QString &name) {
  // A row that shows a time names its file.
  if (RecordingTimeOfDay(name)) return name;
  const QStringList parts = name.split(QLatin1Char('-'));
  if (parts.size() == 2) return parts[1];
  return std::nullopt;
}

}  // namespace ostrel::browse
