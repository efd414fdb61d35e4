#include "ui/palette.h"

#include <QApplication>
#include <QStyleFactory>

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
  if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  QApplication::setPalette(programPalette());
}

}  // namespace ostrel::ui
