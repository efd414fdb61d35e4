// Placing panel controls by their frames, which have a bottom-left origin (y grows upwards).
// A control's frame is kept with it, so a page can read back where a control stands in the same
// terms it was placed in.
#pragma once

#include <QRectF>

#include "ui/geometry.h"
#include "settings/core/panel_ids.h"

class QWidget;

namespace ostrel::panel {

using ui::fromSpecRect;

// The height a canvas gives its children's frames; kept as a property of the canvas.
inline constexpr char kSpecHeightProperty[] = "ostrelSpecHeight";
inline constexpr char kSpecFrameProperty[] = "ostrelSpecFrame";

// The only way anything moves a panel control: records the frame and places the widget in its
// parent canvas (whose design height is a property; a parent without one uses its own height).
void setSpecFrame(QWidget *w, const SpecFrame &frame);
// The same for a builder that already knows the parent canvas's design height, sparing a property
// lookup on the parent for each of several hundred controls.
void setSpecFrame(QWidget *w, const SpecFrame &frame, double parentHeight);
// The frame last given; all zeros for a control never placed.
SpecFrame specFrame(const QWidget *w);
// Marks a widget as a bottom-left canvas of the given height.
void makeCanvas(QWidget *canvas, double width, double height);

}  // namespace ostrel::panel
