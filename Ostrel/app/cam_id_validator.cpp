/*
 * Accepts a camera ID as it is typed: empty or up to kMaxLength ASCII digits, with no Intermediate
 * state, so any other edit is refused outright.
 */
#include "app/cam_id_validator.h"

namespace ostrel::app {

bool CamIdValidator::isPartialStringValid(const QString &text) {
  if (text.size() > kMaxLength) return false;
  for (QChar c : text)
    if (c.unicode() < u'0' || c.unicode() > u'9') return false;
  return true;
}

QValidator::State CamIdValidator::validate(QString &text, int &) const {
  return isPartialStringValid(text) ? Acceptable : Invalid;
}

}  // namespace ostrel::app
