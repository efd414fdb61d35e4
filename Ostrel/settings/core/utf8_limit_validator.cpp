/*
 * Limits a text field by the byte length of its UTF-8 form. validate() measures the whole
 * candidate text with utf8Size() and either accepts or refuses it. cut() walks the text by code
 * point and keeps the longest prefix that fits, and cutUtf8() encodes that prefix.
 */
#include "settings/core/utf8_limit_validator.h"

#include <QStringView>

namespace ostrel::settings {

namespace {
// Bytes UTF-8 needs for one code point; for example, U+00E9 needs 2 bytes and U+20AC needs 3.
int utf8Width(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}
}  // namespace

// A negative limit is clamped to 0, so only an empty text validates.
Utf8LimitValidator::Utf8LimitValidator(int maxBytes, QObject *parent)
    : QValidator(parent), maxBytes_(maxBytes < 0 ? 0 : maxBytes) {}

QValidator::State Utf8LimitValidator::validate(QString &text, int &) const {
  return utf8Size(text) <= maxBytes_ ? Acceptable : Invalid;
}

int Utf8LimitValidator::utf8Size(const QString &text) { return static_cast<int>(text.toUtf8().size()); }

QString Utf8LimitValidator::cut(const QString &text, int maxBytes) {
  if (maxBytes <= 0) return {};
  int used = 0;
  qsizetype end = 0;
  const QStringView view(text);
  qsizetype i = 0;
  while (i < view.size()) {
    char32_t c = view[i].unicode();
    qsizetype units = 1;
    if (view[i].isHighSurrogate() && i + 1 < view.size() && view[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(view[i], view[i + 1]);
      units = 2;
    } else if (view[i].isSurrogate()) {
      c = 0xFFFD;  // a lone half travels as the replacement character's three bytes
    }
    const int w = utf8Width(c);
    // The loop stops before the first code point that would overflow. With maxBytes 4 and "aé€",
    // 'a' and 'é' use 3 bytes, and '€' would make 6, so "aé" is kept.
    if (used + w > maxBytes) break;
    used += w;
    i += units;
    end = i;
  }
  return text.left(end);
}

QByteArray Utf8LimitValidator::cutUtf8(const QString &text, int maxBytes) { return cut(text, maxBytes).toUtf8(); }

}  // namespace ostrel::settings
