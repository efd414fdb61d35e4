// The input filter of every camera-ID field: digits only, at most nine, leading zeros kept. An ID
// is text of digits, not a number, so "-1", "1e8" or " 12" are refused rather than read as one.
#pragma once

#include <QValidator>

namespace ostrel::app {

class CamIdValidator : public QValidator {
  Q_OBJECT

 public:
  static constexpr int kMaxLength = 9;

  using QValidator::QValidator;

  // Acceptable when `text` may stand in the field (also the empty text), else Invalid: the field
  // then keeps what it had.
  State validate(QString &text, int &pos) const override;

  static bool isPartialStringValid(const QString &text);
};

}  // namespace ostrel::app
