#include "settings/core/ip_validator.h"

#include <QStringList>

namespace ostrel::settings {

namespace {

// One part: 1-3 ASCII digits, no leading zero unless it is "0", at most 255.
std::optional<uint8_t> part(QStringView s) {
  if (s.isEmpty() || s.size() > 3) return std::nullopt;
  int v = 0;
  for (QChar c : s) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    v = v * 10 + (c.unicode() - '0');
  }
  if (s.size() > 1 && s[0] == QLatin1Char('0')) return std::nullopt;
  if (v > 255) return std::nullopt;
  return static_cast<uint8_t>(v);
}

}  // namespace

std::optional<uint32_t> IpValidator::parseDotted(const QString &text) {
  const QList<QStringView> parts = QStringView(text).split(QLatin1Char('.'));
  if (parts.size() != 4) return std::nullopt;
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) {
    const auto p = part(parts[i]);
    if (!p) return std::nullopt;
    b[i] = *p;
  }
  // Network byte order: the first part is the first byte in memory.
  uint32_t out = 0;
  auto *o = reinterpret_cast<uint8_t *>(&out);
  for (int i = 0; i < 4; ++i) o[i] = b[i];
  return out;
}

IpValidator::Verdict IpValidator::check(const QString &text) {
  if (text.size() < kMinLength) return Verdict::TooShort;
  const auto a = parseDotted(text);
  if (!a) return Verdict::NotDotted;
  if (*a == 0) return Verdict::Zero;
  return Verdict::Ok;
}

std::optional<uint32_t> IpValidator::address(const QString &text) {
  if (check(text) != Verdict::Ok) return std::nullopt;
  return parseDotted(text);
}

QValidator::State IpValidator::validate(QString &text, int &) const {
  if (text.isEmpty()) return Intermediate;
  const QList<QStringView> parts = QStringView(text).split(QLatin1Char('.'));
  if (parts.size() > 4) return Invalid;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QStringView p = parts[i];
    // The part being typed may still be empty; a finished one may not.
    if (p.isEmpty()) {
      if (i + 1 == parts.size()) continue;
      return Invalid;
    }
    if (!part(p)) return Invalid;
  }
  return check(text) == Verdict::Ok ? Acceptable : Intermediate;
}

}  // namespace ostrel::settings
