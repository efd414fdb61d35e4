#include "ui/palette.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>

namespace ostrel::ui {

namespace {

struct RoleColour {
  QPalette::ColorRole role;
  QRgb active;    // also the inactive group's
  QRgb disabled;
};

// Text on the grounds stays well above 4.5:1 contrast; disabled text is dimmed but still legible.
constexpr RoleColour kRoles[] = {
    {QPalette::Window, 0xFF1B232D, 0xFF1B232D},
    {QPalette::WindowText, 0xFFE6E9ED, 0xFF8A919A},
    {QPalette::Base, 0xFF141921, 0xFF1A2029},
    {QPalette::AlternateBase, 0xFF19202A, 0xFF19202A},
    {QPalette::Text, 0xFFE6E9ED, 0xFF8A919A},
    {QPalette::PlaceholderText, 0xFF8A919A, 0xFF6A7079},
    {QPalette::Button, 0xFF2A3542, 0xFF222B36},
    {QPalette::ButtonText, 0xFFE6E9ED, 0xFF8A919A},
    {QPalette::BrightText, 0xFFFF6B6B, 0xFFFF6B6B},
    {QPalette::Highlight, 0xFF2F6FBF, 0xFF2A3542},
    {QPalette::HighlightedText, 0xFFFFFFFF, 0xFFB0B5BC},
    {QPalette::Link, 0xFF7FB2FF, 0xFF7F8FA6},
    {QPalette::LinkVisited, 0xFFB79CFF, 0xFF8F84A6},
    {QPalette::ToolTipBase, 0xFF2A3542, 0xFF2A3542},
    {QPalette::ToolTipText, 0xFFE6E9ED, 0xFFE6E9ED},
    {QPalette::Light, 0xFF4C5968, 0xFF3E4956},
    {QPalette::Midlight, 0xFF3A4552, 0xFF333D49},
    {QPalette::Mid, 0xFF222B36, 0xFF222B36},
    {QPalette::Dark, 0xFF0F141A, 0xFF0F141A},
    {QPalette::Shadow, 0xFF080B0F, 0xFF080B0F},
};

// The edge of a radio button's ring and of a check box, light enough to read on the dark grounds
// (about 5:1 on the window's ground), and dimmer on a disabled one.
constexpr QRgb kIndicatorEdge = 0xFF8A919A;
constexpr QRgb kIndicatorEdgeDisabled = 0xFF4C5968;

// Fusion draws the palette's colours everywhere but for the edges of radio buttons and check
// boxes, which it takes a shade darker than the window: on the program's dark window an
// unselected radio button or an unticked box would not be seen at all. This style draws the radio
// button itself, as Fusion lays it out, with a ring that reads, and gives Fusion's check box an
// edge that reads.
class ProgramStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
    const QStyle::State state = option->state;
    const bool enabled = (state & State_Enabled) != 0;
    const bool focusShown = (state & State_HasFocus) && (state & State_KeyboardFocusChange);
    const QColor edge = QColor::fromRgba(enabled ? kIndicatorEdge : kIndicatorEdgeDisabled);
    if (element == PE_IndicatorCheckBox) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      // Fusion's keyboard-focus edge stays; otherwise its frame again, on the same half pixels.
      if (focusShown) return;
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, true);
      painter->translate(0.5, 0.5);
      painter->setPen(QPen(edge));
      painter->setBrush(Qt::NoBrush);
      painter->drawRect(QRectF(option->rect.adjusted(0, 0, -1, -1)));
      painter->restore();
      return;
    }
    if (element != PE_IndicatorRadioButton) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    const QPalette &pal = option->palette;
    const qreal side = std::min(option->rect.width(), option->rect.height()) - 2;
    QRectF ring(0, 0, side, side);
    ring.moveCenter(QRectF(option->rect).center());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(focusShown ? pal.color(QPalette::Highlight) : edge, 1.2));
    painter->setBrush(pal.color((state & State_Sunken) ? QPalette::Midlight : QPalette::Base));
    painter->drawEllipse(ring);
    if (state & State_On) {
      const qreal dot = side / 2.3;
      QRectF mark(0, 0, dot, dot);
      mark.moveCenter(ring.center());
      painter->setPen(Qt::NoPen);
      painter->setBrush(pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));
      painter->drawEllipse(mark);
    }
    painter->restore();
  }
};

}  // namespace

QPalette programPalette() {
  QPalette p;
  for (const RoleColour &r : kRoles) {
    p.setColor(QPalette::Active, r.role, QColor::fromRgba(r.active));
    p.setColor(QPalette::Inactive, r.role, QColor::fromRgba(r.active));
    p.setColor(QPalette::Disabled, r.role, QColor::fromRgba(r.disabled));
  }
  return p;
}

void applyProgramPalette() {
  if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr) return;
  if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(new ProgramStyle(fusion));
  QApplication::setPalette(programPalette());
}

}  // namespace ostrel::ui
