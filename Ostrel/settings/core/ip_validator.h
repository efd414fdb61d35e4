// Addresses typed into the settings pages: exactly four decimal parts 0-255 without leading zeros
// ("192.168.1.10"), at least seven characters, and never "0.0.0.0". Shorter forms, octal,
// hexadecimal and single numbers are refused rather than read as some other address.
#pragma once

#include <QString>
#include <QValidator>
#include <cstdint>
#include <optional>

namespace ostrel::settings {

class IpValidator : public QValidator {
  Q_OBJECT

 public:
  static constexpr int kMinLength = 7;

  enum class Verdict { Ok, TooShort, NotDotted, Zero };

  using QValidator::QValidator;

  // Only dotted digits may be typed: a start of an address is Intermediate, a whole valid one
  // Acceptable, anything else Invalid.
  State validate(QString &text, int &pos) const override;

  // Four decimal parts 0-255 without leading zeros and nothing else; the address in network byte
  // order (the bytes as they are written). No length or "0.0.0.0" rule.
  static std::optional<uint32_t> parseDotted(const QString &text);
  // The page rules: the length first (before any parsing), then the form, then "0.0.0.0".
  static Verdict check(const QString &text);
  // The address in network byte order when check() accepts the text.
  static std::optional<uint32_t> address(const QString &text);
};

}  // namespace ostrel::settings
