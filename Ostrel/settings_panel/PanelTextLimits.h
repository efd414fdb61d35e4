// Input filters of the panel's fields: a password refuses its 31st character, typed or pasted,
// instead of cutting the paste short.
#pragma once

#include <QValidator>

namespace ostrel::panel {

class PasswordLengthValidator : public QValidator {
 public:
  static constexpr int kMaxLength = 30;
  using QValidator::QValidator;
  State validate(QString &text, int &) const override { return text.size() <= kMaxLength ? Acceptable : Invalid; }
};

}  // namespace ostrel::panel
