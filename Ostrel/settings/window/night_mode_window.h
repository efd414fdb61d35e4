// The night-mode window of one camera: automatic, by schedule (start and stop time) or manual (day
// or night), the number of IR LEDs where the camera lets it be chosen, and the camera's current
// state. It loads from the reply that answered the night-mode read, keeps its own values, and on
// "update" asks for the administrator account, fills the night-mode block and writes it, waiting
// up to 30 ticks for reply 42. The answer is shown on a sheet that closes the window.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "settings/core/dialogs.h"
#include "settings/core/settings_exchange.h"
#include "settings/window/night_mode_window_logic.h"
#include "settings/window/write_buttons.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace ostrel::link {
class ShareData;
struct SettingsReply;
}

namespace ostrel::settings::window {

class NightModeSettingsWindow : public QDialog {
  Q_OBJECT

 public:
  struct Deps {
    SettingsLink *link = nullptr;       // the engine link when null
    link::ShareData *model = nullptr;   // ShareData::instance() when null
    Dialogs *dialogs = nullptr;         // application dialogs over this window when null
    std::function<std::unique_ptr<Ticker>()> makeTicker;  // the settings poll's timer when empty
  };

  explicit NightModeSettingsWindow(QWidget *parent = nullptr);
  explicit NightModeSettingsWindow(Deps deps, QWidget *parent = nullptr);
  ~NightModeSettingsWindow() override;

  void setCamID(const QString &camID) { camID_ = camID; }
  const QString &camID() const { return camID_; }
  // The values of the reply that answered the night-mode read; lays the window out.
  void LoadInfo(const QVariantMap &reply);
  // Application-modal, without an event loop of its own.
  void showWindow();

  // Mode and manual-state choices, as the radio buttons make them.
  void autoModeSelected();
  void scheduleModeSelected();
  void manualModeSelected();
  void dayModeSelected();
  void nightModeSelected();

  void updateBtnClicked();
  void cancelBtnClicked();
  // The write with the credentials as typed (an empty user name goes empty).
  void AuthenicationDone(const QString &user, const QString &password);

  const NightModeValues &values() const { return values_; }
  // Controls, for the tests.
  QRadioButton *modeButton(int mode) const;
  QRadioButton *manualButton(int state) const;
  QWidget *manualMatrix() const { return manual_matrix_; }
  QLabel *modeLabel() const { return mode_label_; }
  QLabel *currentStatusText() const { return current_status_; }
  QLabel *ledNumberText() const { return led_label_; }
  QComboBox *comboBox(int tag) const;  // 1 LED number, 2/3 start hour/minute, 4/5 stop hour/minute
  QWidget *timeControls() const { return time_box_; }
  QPushButton *updateButton() const { return buttons_->updateButton(); }
  QPushButton *cancelButton() const { return buttons_->cancelButton(); }
  QProgressBar *progressIndicator() const { return buttons_->progressIndicator(); }
  bool writePending() const { return buttons_->pending(); }

 signals:
  // The result text as its sheet opens (tests answer the sheet).
  void resultShown(const QString &text);

 private:
  void applyLayout(int mode);
  void finished(const ExchangeOutcome &outcome);

  Deps deps_;
  std::unique_ptr<Dialogs> own_dialogs_;
  std::unique_ptr<SettingsExchange> exchange_;
  QString camID_;
  NightModeValues values_;

  QButtonGroup *mode_group_ = nullptr;
  QButtonGroup *manual_group_ = nullptr;
  QWidget *manual_matrix_ = nullptr;
  QWidget *time_box_ = nullptr;
  QLabel *mode_label_ = nullptr;
  QLabel *current_status_ = nullptr;
  QLabel *led_label_ = nullptr;
  QComboBox *led_box_ = nullptr;
  QComboBox *start_hour_ = nullptr, *start_minute_ = nullptr, *stop_hour_ = nullptr, *stop_minute_ = nullptr;
  WriteButtons *buttons_ = nullptr;
};

}  // namespace ostrel::settings::window
