/*
 * Computes a top-left point only: the frame is centred on the shown window, or on the screen's
 * free area, then clamped into that area.
 */
#include "ui/window_place.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace ostrel::ui {

QPoint centredOver(const QSize &size, const QWidget *over) {
  const QWidget *main = over != nullptr ? over->window() : nullptr;
  QScreen *screen = main != nullptr && main->screen() != nullptr ? main->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const QRect around = main != nullptr && main->isVisible() ? main->frameGeometry() : area;
  QRect frame(QPoint(), size);
  frame.moveCenter(around.center());
  // Right and bottom are clamped before left and top, so an oversized frame ends at the area's
  // top-left: 2000 wide on a 0..1919 area gives x 0.
  frame.moveRight(std::min(frame.right(), area.right()));
  frame.moveBottom(std::min(frame.bottom(), area.bottom()));
  frame.moveLeft(std::max(frame.left(), area.left()));
  frame.moveTop(std::max(frame.top(), area.top()));
  return frame.topLeft();
}

}  // namespace ostrel::ui
