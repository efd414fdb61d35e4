// The number a panel control carries for its handler: the tag of a clickable field, a tab or an
// action button. Kept as a dynamic property so any widget kind can carry one.
#pragma once

#include <QObject>
#include <QVariant>

namespace ostrel::panel {

inline constexpr char kTagProperty[] = "ostrelTag";

inline int panelTag(const QObject *o) { return o ? o->property(kTagProperty).toInt() : 0; }
inline void setPanelTag(QObject *o, int tag) {
  if (o) o->setProperty(kTagProperty, tag);
}

}  // namespace ostrel::panel
