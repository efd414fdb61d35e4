/*
 * Implements the camera-ID field. CamIdValidator accepts text only while it is digits and no
 * longer than kMaxLength. SetUpCameraIdField installs that filter with a notice and a red frame
 * for refused keys. IsUsableCameraId hands the complete ID to the engine-level check. The field's
 * refused state lives in its kRefusedProperty property: inputRejected sets it and the next
 * textEdited clears it.
 */
#include "ui/cam_id_validator.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolTip>

#include "base/camera_id.h"
#include "ui/strings.h"

namespace ostrel::ui {

// Empty text passes, so the field can be cleared. For example, "12a" fails on the 'a', and
// "1234567890" fails on its length of ten.
bool CamIdValidator::isPartialStringValid(const QString &text) {
  if (text.size() > kMaxLength) return false;
  for (QChar c : text)
    if (c.unicode() < u'0' || c.unicode() > u'9') return false;
  return true;
}

void SetUpCameraIdField(QLineEdit *field, QLabel *notice) {
  field->setValidator(new CamIdValidator(field));
  field->setMaxLength(CamIdValidator::kMaxLength);
  field->setPlaceholderText(localized("nine digits"));
  if (notice != nullptr) {
    notice->setText(localized("a camera ID is nine digits"));
    notice->setStyleSheet(QStringLiteral("color: #c0392b;"));
    // The line keeps its place in the form, so the dialog does not jump when it shows.
    QSizePolicy keep = notice->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    notice->setSizePolicy(keep);
    notice->hide();
  }
  auto mark = [field, notice](bool refused) {
    // Returning early when the state is unchanged keeps repeated refused keys, or ordinary edits,
    // from resetting the style sheet each time.
    if (field->property(kRefusedProperty).toBool() == refused) return;
    field->setProperty(kRefusedProperty, refused);
    field->setStyleSheet(refused ? QStringLiteral("QLineEdit { border: 2px solid #c0392b; }") : QString());
    if (notice != nullptr) notice->setVisible(refused);
  };
  QObject::connect(field, &QLineEdit::inputRejected, field, [field, notice, mark] {
    mark(true);
    // Without a notice label, a tool tip at the field's bottom-left corner says what the field
    // takes.
    if (notice == nullptr)
      QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), localized("a camera ID is nine digits"),
                         field);
  });
  QObject::connect(field, &QLineEdit::textEdited, field, [mark] { mark(false); });
}

bool IsUsableCameraId(const QString &id) { return ::IsUsableCameraId(id.toStdString()); }

// There is no Intermediate state: any failing text is Invalid, so QLineEdit drops the key and
// emits inputRejected, which drives the red frame above.
QValidator::State CamIdValidator::validate(QString &text, int &) const {
  return isPartialStringValid(text) ? Acceptable : Invalid;
}

}  // namespace ostrel::ui
