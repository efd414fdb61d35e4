// The pan/tilt panel below the camera list and the patrol settings window. Both only show and
// report: which request a button becomes, and the wait for replies, belong to PanTiltController.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>

#include "app/pan_tilt_logic.h"

class QAbstractAnimation;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel::pictures {
class ImageButton;
}

namespace ostrel::app {

using pictures::ImageButton;

class PanTiltPanel : public QWidget {
  Q_OBJECT

 public:
  explicit PanTiltPanel(QWidget *parent = nullptr);

  // The selected tile's camera can pan and tilt: the direction pictures, the eleven controls
  // and the speed label's colour follow. Everything starts disabled.
  void setControlsEnabled(bool canPanTilt);
  bool controlsEnabled() const { return enabled_; }
  bool isShowing() const { return is_showing_; }
  void setIsShowing(bool showing) { is_showing_ = showing; }
  // Slides the panel out of sight (only its strip stays) or back, moving `list` with it: two
  // geometry animations of `durationMs`, ease-in, run together. Returns the running group
  // (deleted when it ends); with duration 0 the end frames are set at once.
  QAbstractAnimation *hidePatrolView(QWidget *list, int durationMs = 500);

  QWidget *control(const char *name) const;
  ImageButton *directionButton(int tag) const { return directions_[tag]; }
  QComboBox *speedCombo() const { return speed_combo_; }
  QLabel *speedLabel() const { return speed_label_; }
  ImageButton *hideButton() const { return hide_button_; }

 signals:
  void directionClicked(int tag);
  void panClicked();
  void tiltClicked();
  void runningClicked();
  void stopClicked();
  void patrolClicked();
  void speedChanged(int index);
  void hideClicked();

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  std::array<ImageButton *, 5> directions_{};
  std::array<QWidget *, kPanTiltControlCount> controls_{};
  QComboBox *speed_combo_ = nullptr;
  QLabel *speed_label_ = nullptr;
  ImageButton *hide_button_ = nullptr;
  bool enabled_ = false;
  bool is_showing_ = true;
};

class PatrolWindow : public QWidget {
  Q_OBJECT

 public:
  explicit PatrolWindow(QWidget *parent = nullptr);

  int channel() const { return channel_; }
  void setChannel(int channel) { channel_ = channel; }
  // Fills what a reply carries; coordinate texts are shown plain and elided to the box.
  void apply(const PatrolWindowContent &content);
  // Shows the window centred over `over`'s window, in front.
  void showOver(QWidget *over);
  PatrolTicks ticked() const;

  QCheckBox *checkBox(int n) const { return checks_[n]; }  // 0..4
  QPushButton *gotoButton(int n) const { return gotos_[n]; }
  QPushButton *setButton(int n) const { return sets_[n]; }
  QLineEdit *stayTimeField() const { return stay_; }
  QLabel *stayTimeLabel() const { return stay_label_; }
  QLabel *speedLabel() const { return speed_label_; }
  QComboBox *speedCombo() const { return speed_combo_; }
  QPushButton *saveButton() const { return save_; }
  QPushButton *cancelButton() const { return cancel_; }
  ImageButton *directionButton(int tag) const { return directions_[tag]; }

 signals:
  void directionClicked(int tag);
  void gotoClicked(int point);
  void setClicked(int point);
  // Checked: the stay time is longer than 5 seconds.
  void saveClicked(int mask, int stayTime, int speed);
  // The stay time was refused; the window stays open.
  void saveRefused(StayTimeCheck why);

 private:
  void save();

  std::array<QCheckBox *, 5> checks_{};
  std::array<QPushButton *, 5> gotos_{};
  std::array<QPushButton *, 5> sets_{};
  std::array<ImageButton *, 5> directions_{};
  QLineEdit *stay_ = nullptr;
  QLabel *stay_label_ = nullptr;
  QLabel *speed_label_ = nullptr;
  QComboBox *speed_combo_ = nullptr;
  QPushButton *save_ = nullptr;
  QPushButton *cancel_ = nullptr;
  int channel_ = -1;
};

// The speed choices of both combo boxes: "1", "2" and "3" for indices 0-2, index 1 first.
void fillSpeedChoices(QComboBox *combo);

}  // namespace ostrel::app
