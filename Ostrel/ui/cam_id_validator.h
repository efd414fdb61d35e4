// The input filter of every camera-ID field: digits only, at most nine, leading zeros kept. An ID
// is text of digits, not a number, so "-1", "1e8" or " 12" are refused rather than read as one.
#pragma once

#include <QValidator>

class QLabel;
class QLineEdit;

namespace ostrel::ui {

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

// True when `id` is a camera ID the engine can use: nine digits, each group of three 001 to 256
// (base/camera_id.h). The field's filter takes any digits while they are typed; a form checks
// the whole ID with this when it is confirmed.
bool IsUsableCameraId(const QString &id);

// Makes `field` a camera-ID field: the filter, a placeholder that shows the nine digits, and a
// key that the filter refuses (a letter, a tenth digit) is told rather than dropped in silence:
// `notice` (when given, else a tool tip at the field) says what the field takes, and the field's
// frame turns red until the next accepted edit.
void SetUpCameraIdField(QLineEdit *field, QLabel *notice = nullptr);
// The property a field carries while its last key was refused.
inline constexpr char kRefusedProperty[] = "camIdRefused";

}  // namespace ostrel::ui
