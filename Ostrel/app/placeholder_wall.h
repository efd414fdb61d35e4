// The wall the window shows until the tile wall is wired in: a dark area that answers the wall's
// operations without tiles (no tile plays, the layout value is kept).
#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/wall_interface.h"

namespace ostrel::app {

class PlaceholderWall : public ui::WallInterface {
 public:
  PlaceholderWall();
  ~PlaceholderWall() override;

  QWidget *widget() override { return widget_; }
  void setDelegate(ui::OstrelDelegate *delegate) override { delegate_ = delegate; }
  void initChannelData() override;
  void saveChannelData() override {}
  int channelNumber() const override { return channel_number_; }
  void setChannelNumber(int layout) override { channel_number_ = layout; }
  void channelNumberChangeForView(int layout) override;
  void rightViewFullScreen() override {}
  int selectedPlayerNumber() const override { return 0; }
  void setSelection(int) override {}
  void setCameraCheckState(bool) override {}
  void playChannel(const QString &, const QString &, const QString &, const QString &) override {}
  void stopEveryChannel() override {}
  bool checkAllChannelPlayStatus() const override { return false; }
  void clearPlaybackInfo() override {}
  void updatePlayerViewButtonState(bool) override {}
  void play() override {}
  void togglePauseResume() override {}
  void stop() override {}
  void trackBarValueChangedTo(int) override {}
  void setSpeedValue(int) override {}
  void recordAllChannels() override {}
  void stopRecordingAllChannels() override {}
  void snapshotAllChannels() override {}
  void playAllChannels() override {}
  void stopAllChannels() override {}
  void clearAllConnectionInfo() override {}
  void clearCammeraInfo(const QString &) override {}
  void changefromSettingWithCamID(const QString &, const QString &, const QString &) override {}

  // The wall's background, which the window tests look for.
  static constexpr QRgb kBackground = 0xFF101418;

 private:
  QPointer<QWidget> widget_;
  ui::OstrelDelegate *delegate_ = nullptr;
  int channel_number_ = 4;
};

}  // namespace ostrel::app
