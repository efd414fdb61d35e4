/*
 * Builds the place field text from a place and a frequency. The frequency goes after the whole
 * place, or, for the two-part indoor-and-sunlight place in a language other than Japanese, after
 * its first half.
 */
#include "settings/core/place_text.h"

namespace ostrel::settings {

namespace {
bool isJapanese(const QString &language) {
  return language == QLatin1String("ja") || language.startsWith(QLatin1String("ja-")) ||
         language.startsWith(QLatin1String("ja_"));
}
}  // namespace

QString placeText(const QString &P, const QString &F, const QString &language, const Lookup &tr) {
  const QString withFrequency = QStringLiteral("%1(%2)").arg(P, F);
  if (P == tr("indoor")) return withFrequency;
  if (P != tr("indoor + sunlight")) return P;
  if (isJapanese(language)) return withFrequency;
  const qsizetype cut = P.indexOf(QLatin1String(" + "));
  // A cut of 0 also lands here, since a separator at the very start would leave the first half
  // empty.
  if (cut <= 0) return withFrequency;
  const QString first = P.left(cut);
  const QString second = P.mid(cut + 3);
  // A translation without a second half keeps the whole text before the frequency.
  if (second.isEmpty()) return withFrequency;
  return QStringLiteral("%1(%2) + %3").arg(first, F, second);
}

}  // namespace ostrel::settings
