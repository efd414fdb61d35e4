// Input filters of the panel's fields: a password refuses its 31st character, typed or pasted,
// instead of cutting the paste short; the camera ID takes digits only and is shown as nine, the
// missing leading places filled with zeros.
#pragma once

#include <QValidator>

#include "ui/cam_id_validator.h"

namespace ostrel::panel {

class PasswordLengthValidator : public QValidator {
 public:
  static constexpr int kMaxLength = 30;
  using QValidator::QValidator;
  State validate(QString &text, int &) const override { return text.size() <= kMaxLength ? Acceptable : Invalid; }
};

// The camera-ID field: what the ID filter refuses stays out; fewer than nine digits are taken as
// the number they read, padded to nine places when the field is left or its form is sent.
class CamIdFieldValidator : public ui::CamIdValidator {
 public:
  using ui::CamIdValidator::CamIdValidator;
  State validate(QString &text, int &pos) const override {
    if (ui::CamIdValidator::validate(text, pos) == Invalid) return Invalid;
    return text.isEmpty() || text.size() == kMaxLength ? Acceptable : Intermediate;
  }
  void fixup(QString &text) const override { text = padded(text); }
  // "12345" -> "000012345"; the empty text and what is no ID stay as they are.
  static QString padded(const QString &text) {
    if (text.isEmpty() || !isPartialStringValid(text)) return text;
    return text.rightJustified(kMaxLength, QLatin1Char('0'));
  }
};

}  // namespace ostrel::panel
