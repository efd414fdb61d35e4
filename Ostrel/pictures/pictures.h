// Pictures by name, made from the catalogue's drawings at the size and pixel density they are shown
// at, so they stay sharp on any screen. A name the catalogue does not hold is a fault: it is
// logged once with the name, and nothing is drawn for it.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <string_view>

#include "pictures/catalogue.h"

class QAbstractScrollArea;
class QPainter;

namespace ostrel::pictures {

// The picture's size as the catalogue gives it (invalid for an unknown name).
QSize naturalSize(std::string_view name);

// The picture at its natural size, for the application's pixel density. Cached.
QPixmap image(std::string_view name);

// The picture at `size` (device-independent pixels) for `dpr` (0: the application's); `disabled`
// gives the disabled form of a button picture, or a faded picture for a drawing that has no such
// form. Cached.
QPixmap image(std::string_view name, QSize size, qreal dpr = 0, bool disabled = false);

// Draws the picture into `target` at the painter's pixel density, made for that size.
void draw(QPainter &painter, const QRectF &target, std::string_view name, bool disabled = false);

// Draws the picture over the whole viewport of `area`, made for the viewport's size, before the
// area's contents are drawn on it (a list's background).
void drawBehind(QAbstractScrollArea *area, std::string_view name);

// One picture made afresh in `form` (not cached): what the cache holds, for galleries and checks.
QImage render(const Picture &picture, QSize size, qreal dpr, Form form);

}  // namespace ostrel::pictures
