// What the looks tests of the settings windows share: where a control stands in its window, the
// controls that are drawn over one another, and the program's own looks for a test's duration.
#pragma once

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QRect>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <map>
#include <vector>

#include "ui/palette.h"

namespace looks_test {

// `w`'s frame in `root`'s coordinates.
inline QRect RectIn(QWidget *root, QWidget *w) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); }

// A control's name for a failure's message: its object name (or class) and its text.
inline QString NameOf(QWidget *w) {
  return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName()) +
         QStringLiteral("(%1)").arg(w->property("text").toString());
}

// The visible controls of `root` whose frames cross without one holding the other, "a / b" each.
inline QStringList Overlaps(QWidget *root) {
  std::vector<QWidget *> shown;
  for (QWidget *w : root->findChildren<QWidget *>())
    if (w->isVisibleTo(root) && !w->isWindow() && w->width() > 0 && w->height() > 0) shown.push_back(w);
  auto related = [](QWidget *a, QWidget *b) { return a->isAncestorOf(b) || b->isAncestorOf(a); };
  QStringList out;
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j) {
      QWidget *a = shown[i], *b = shown[j];
      if (related(a, b)) continue;
      const QRect ra = RectIn(root, a), rb = RectIn(root, b);
      if (!ra.intersects(rb) || ra.contains(rb) || rb.contains(ra)) continue;
      out << NameOf(a) + QStringLiteral(" / ") + NameOf(b);
    }
  return out;
}

// Where each visible control of `root` stands.
inline std::map<QWidget *, QRect> Places(QWidget *root) {
  std::map<QWidget *, QRect> out;
  for (QWidget *w : root->findChildren<QWidget *>())
    if (w->isVisibleTo(root) && !w->isWindow()) out[w] = RectIn(root, w);
  return out;
}

// The controls shown both times that stand elsewhere the second time, "name: from -> to" each.
inline QStringList Moved(const std::map<QWidget *, QRect> &before, const std::map<QWidget *, QRect> &after) {
  auto text = [](const QRect &r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); };
  QStringList out;
  for (const auto &[w, was] : before)
    if (const auto now = after.find(w); now != after.end() && now->second != was)
      out << NameOf(w) + QStringLiteral(": ") + text(was) + QStringLiteral(" -> ") + text(now->second);
  return out;
}

// The palette, style and font the viewer's start-up gives every window, for as long as this lives;
// what was there before comes back after.
class ProgramLooks {
 public:
  ProgramLooks()
      : palette_(QApplication::palette()), font_(QApplication::font()), style_(QApplication::style()->name()) {
    ostrel::ui::applyProgramPalette();
    QApplication::setFont(QFont(QStringLiteral("Geneva")));
  }
  ~ProgramLooks() {
    QApplication::setStyle(QStyleFactory::create(style_));
    QApplication::setPalette(palette_);
    QApplication::setFont(font_);
  }
  ProgramLooks(const ProgramLooks &) = delete;
  ProgramLooks &operator=(const ProgramLooks &) = delete;

 private:
  QPalette palette_;
  QFont font_;
  QString style_;
};

}  // namespace looks_test
