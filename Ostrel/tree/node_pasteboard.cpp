#include "tree/node_pasteboard.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "base/log.h"

namespace ostrel::tree {

QMimeData *writeNodeToPasteboard(const SimpleNodeData &node) {
  auto *data = new QMimeData;
  data->setText(node.name);
  return data;
}

std::optional<SimpleNodeData> readNodeFromPasteboard(const QMimeData &data) {
  SimpleNodeData node;
  node.selectable = true;
  if (data.hasUrls()) {
    const QList<QUrl> urls = data.urls();
    const QUrl url = urls.isEmpty() ? QUrl() : urls.first();
    if (url.isLocalFile()) {
      const QString path = url.toLocalFile();
      const QFileInfo info(path);
      node.name = !info.fileName().isEmpty() ? info.fileName() : !path.isEmpty() ? path : QStringLiteral("Untitled");
      // A symlink to a folder is not followed: only a real folder becomes a folder node.
      const bool folder = info.isDir() && !info.isSymLink();
      node.container = folder;
      node.expandable = folder;
      return node;
    }
  }
  if (data.hasText()) {
    node.name = data.text();
    return node;
  }
  // Another program's drag of a kind a node cannot be: refused, not a reason to stop.
  if (LogOn(LOG_INFO)) print_log("\n camera list: pasteboard type not supported\n");
  return std::nullopt;
}

}  // namespace ostrel::tree
