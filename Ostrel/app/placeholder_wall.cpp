/*
 * Stands in for the tile wall: a plain widget filled with kBackground that keeps only the layout
 * value. It reads the value from the settings file and stores it again on each view change to 1, 4
 * or 6. Each time, it tells the delegate which layout picture to show.
 */
#include "app/placeholder_wall.h"

#include "ui/ostrel_delegate.h"
#include "ui/settings_file.h"

namespace ostrel::app {

PlaceholderWall::PlaceholderWall() : widget_(new QWidget) {
  widget_->setObjectName(QStringLiteral("wall"));
  widget_->setAutoFillBackground(true);
  QPalette pal = widget_->palette();
  pal.setColor(QPalette::Window, QColor::fromRgb(kBackground));
  widget_->setPalette(pal);
}

PlaceholderWall::~PlaceholderWall() { delete widget_.data(); }

void PlaceholderWall::initChannelData() {
  // The layout the user left, as the real wall reads it.
  ui::SettingsFile file;
  const std::optional<int64_t> stored = file.integerValue(ui::kChannelValueKey);
  // Any other stored value, or none, keeps the default of 4.
  if (stored && (*stored == 1 || *stored == 4 || *stored == 6)) channel_number_ = static_cast<int>(*stored);
  if (delegate_ != nullptr) delegate_->setCurrentLayoutImage(channel_number_);
}

void PlaceholderWall::channelNumberChangeForView(int layout) {
  channel_number_ = layout;
  if (layout == 1 || layout == 4 || layout == 6) ui::SettingsFile().setInteger(ui::kChannelValueKey, layout);
  if (delegate_ != nullptr) delegate_->setCurrentLayoutImage(layout);
}

}  // namespace ostrel::app
