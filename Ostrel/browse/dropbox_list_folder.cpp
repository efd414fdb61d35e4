/*
 * Parses one list_folder or list_folder/continue answer into entries and a paging cursor, with no
 * network code. Any malformed part fails the whole page, with a short reason in *error, instead of
 * giving a partial list.
 */
#include "browse/dropbox_list_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace ostrel::browse {

// error may be null; the reason is then just not reported.
std::optional<DropboxPage> ParseListFolder(const QByteArray &body, QString *error) {
  QJsonParseError pe;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
  if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
    if (error) *error = QStringLiteral("malformed JSON");
    return std::nullopt;
  }
  const QJsonObject o = doc.object();
  if (!o.value(QStringLiteral("entries")).isArray()) {
    if (error) *error = QStringLiteral("no entries");
    return std::nullopt;
  }
  DropboxPage page;
  for (const QJsonValue &v : o.value(QStringLiteral("entries")).toArray()) {
    // An entry that is not an object reads with an empty tag, and so it fails as unknown.
    const QJsonObject e = v.toObject();
    const QString tag = e.value(QStringLiteral(".tag")).toString();
    if (tag != QLatin1String("folder") && tag != QLatin1String("file") && tag != QLatin1String("deleted")) {
      if (error) *error = QStringLiteral("unknown .tag");
      return std::nullopt;
    }
    // Deleted entries are valid but dropped, so a page may yield fewer entries than it lists.
    if (tag == QLatin1String("deleted")) continue;
    page.entries.push_back({e.value(QStringLiteral("name")).toString(), tag == QLatin1String("folder")});
  }
  // A missing has_more reads as false and ends paging. With true, an empty cursor fails the page,
  // since no next page could be asked for.
  page.hasMore = o.value(QStringLiteral("has_more")).toBool();
  page.cursor = o.value(QStringLiteral("cursor")).toString();
  if (page.hasMore && page.cursor.isEmpty()) {
    if (error) *error = QStringLiteral("has_more without a cursor");
    return std::nullopt;
  }
  return page;
}

}  // namespace ostrel::browse
