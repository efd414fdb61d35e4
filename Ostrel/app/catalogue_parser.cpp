/*
 * Turns catalogue bodies into QVariantMaps without touching any shared state, so the fetcher can
 * swap the result in whole. Both parsers first reject bytes that are not UTF-8.
 */
#include "app/catalogue_parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QStringList>

namespace ostrel::app {

bool IsUtf8Text(QByteArrayView body) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The whole body is decoded in one call; hasError() reports any malformed byte in it.
  QString text = decoder.decode(body);
  return !decoder.hasError();
}

std::optional<QVariantMap> ParseTextCatalogue(QByteArrayView body, QString *why) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(body);
  if (decoder.hasError()) {
    if (why != nullptr) *why = QStringLiteral("not UTF-8 text");
    return std::nullopt;
  }
  QVariantMap entries;
  const qsizetype n = text.size();
  qsizetype start = 0;
  while (start < n) {
    // One line: up to the next CR or LF. Runs of line ends give empty lines, which are
    // comments by their length.
    qsizetype end = start;
    while (end < n && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n')) ++end;
    const QStringView line = QStringView(text).mid(start, end - start);
    // Skips exactly one CR or LF, so "a|b\r\nc" gives the lines "a|b", "" and "c", and the empty
    // one is skipped as a comment.
    start = end + 1;
    if (line.size() <= 2 || line.startsWith(QLatin1Char('#'))) continue;
    QStringList fields;
    qsizetype from = 0;
    QString key;
    bool first = true;
    // Splits on every "|", keeping empty fields: "K|1||2" gives key "K" and fields "1", "", "2". A
    // line without "|" is a key with no fields, and "|abc" has the empty key.
    while (true) {
      const qsizetype bar = line.indexOf(QLatin1Char('|'), from);
      const QStringView field = line.mid(from, bar < 0 ? line.size() - from : bar - from);
      if (first) {
        key = field.toString();
        first = false;
      } else {
        fields.append(field.toString());
      }
      if (bar < 0) break;
      from = bar + 1;
    }
    // insert() replaces an earlier entry with the same key.
    entries.insert(key, fields);
  }
  return entries;
}

JsonCatalogue ParseJsonCatalogue(QByteArrayView body) {
  JsonCatalogue out;
  if (!IsUtf8Text(body)) {
    out.why = QStringLiteral("not UTF-8 text");
    return out;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body.toByteArray(), &error);
  if (error.error != QJsonParseError::NoError) {
    // The offset is the byte position in the body where QJsonDocument stopped.
    out.why = QStringLiteral("invalid JSON at offset %1: %2").arg(error.offset).arg(error.errorString());
    return out;
  }
  if (!doc.isObject()) {
    out.why = QStringLiteral("not a JSON object");
    return out;
  }
  const QJsonValue products = doc.object().value(QLatin1String("products"));
  if (!products.isArray()) {
    out.why = QStringLiteral("no \"products\" array");
    return out;
  }
  for (const QJsonValue &product : products.toArray()) {
    const QJsonValue model = product.toObject().value(QLatin1String("model"));
    // A non-object product yields an empty object here, so it lands among the skipped ones.
    if (!product.isObject() || !model.isString()) {
      ++out.skipped;
      continue;
    }
    out.products.insert(model.toString(), product.toObject().toVariantMap());
  }
  out.valid = true;
  if (out.skipped > 0) out.why = QStringLiteral("%1 products without a \"model\" text skipped").arg(out.skipped);
  return out;
}

}  // namespace ostrel::app
