// The camera settings window's e-mail, speaker and SD-card sheets: window-modal dialogs opened
// with open(), each filled by the alarm pages' loaders from its own read and written through the
// alarm pages' applies on the window's exchange. Results come back as alerts; a read that fails
// says so over the sheet.
//
// Each controller takes the window's sheet dialog and the controls in it by name, making those it
// lacks (so a bare dialog works too).
#pragma once

#include <QObject>
#include <QPointer>
#include <array>

#include "settings/pages/alarm_loaders.h"
#include "settings/window/window_sheet_context.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace ostrel::settings::xnv {

// What every alarm sheet shares: the dialog, its spinner, "update" and "cancel", the read on
// opening and the write on "update".
class WindowAlarmSheet : public QObject {
  Q_OBJECT

 public:
  // The sheet's controls by name; the spinner's place ("...Progress") beside the buttons when the
  // sheet has one, else at its end.
  WindowAlarmSheet(QDialog *sheet, SheetContext context, int subPage, const char *updateName, const char *cancelName,
                   const char *spinnerName);

  // Opens the sheet and reads its page; the controls stay disabled until the reply loads.
  void open();
  void close();
  // "update": checks the controls, writes the block and sends; nothing goes out on a refusal.
  void update();
  bool loaded() const { return loaded_; }
  QDialog *sheet() const { return sheet_; }
  QPushButton *updateButton() const { return update_; }
  QProgressBar *spinner() const { return spinner_; }

 protected:
  // The reply's values into the controls.
  virtual void load(const QVariantMap &values) = 0;
  // The controls into the block; false (after its alert) to send nothing.
  virtual bool commit() = 0;
  virtual void setControlsEnabled(bool on) = 0;
  void write(int subPage, bool silent);
  const SheetContext &ctx() const { return ctx_; }
  bool writing() const { return writing_; }

  SheetContext ctx_;
  QPointer<QDialog> sheet_;
  int sub_page_ = 0;
  QPushButton *update_ = nullptr, *cancel_ = nullptr;
  QProgressBar *spinner_ = nullptr;
  bool loaded_ = false;
  bool writing_ = false;
};

class WindowEmailSheet : public WindowAlarmSheet {
  Q_OBJECT

 public:
  WindowEmailSheet(QDialog *sheet, SheetContext context);
  void setPirSupported(bool on) { pir_supported_ = on; }
  void setCameraModel(int model) { cam_model_ = model; }

  QCheckBox *enableBox() const { return enable_; }
  QComboBox *sensitivity() const { return sensitivity_; }
  QCheckBox *motionBox() const { return motion_; }
  QCheckBox *pirBox() const { return pir_; }
  QCheckBox *scheduleBox() const { return schedule_; }
  QCheckBox *sendBox() const { return send_; }
  QCheckBox *builtinSmtpBox() const { return smtp_; }
  // recipients 1-3, SMTP server, port, user name, password
  QLineEdit *field(int i) const { return fields_[i]; }
  const pages::EmailState &state() const { return state_; }

 protected:
  void load(const QVariantMap &values) override;
  bool commit() override;
  void setControlsEnabled(bool on) override;

 private:
  void interlock();
  pages::EmailState state_;
  // The trigger boxes as the read set them (motion, PIR, schedule).
  std::array<bool, 3> triggers_read_{};
  bool pir_supported_ = true;
  int cam_model_ = 0;
  QCheckBox *enable_ = nullptr, *motion_ = nullptr, *pir_ = nullptr, *schedule_ = nullptr, *send_ = nullptr,
            *smtp_ = nullptr;
  QComboBox *sensitivity_ = nullptr;
  std::array<QLineEdit *, 7> fields_{};
};

class WindowSpeakerSheet : public WindowAlarmSheet {
  Q_OBJECT

 public:
  WindowSpeakerSheet(QDialog *sheet, SheetContext context);
  void setPirSupported(bool on) { pir_supported_ = on; }
  // The alarm test: the loaded (or last written) trigger and loop count with the test flag set.
  void alarmTest();

  QCheckBox *enableBox() const { return enable_; }
  QCheckBox *motionBox() const { return motion_; }
  QCheckBox *pirBox() const { return pir_; }
  QCheckBox *scheduleBox() const { return schedule_; }
  QComboBox *loopPopUp() const { return loop_; }
  QPushButton *testButton() const { return test_; }
  const pages::SpeakerState &state() const { return state_; }

 protected:
  void load(const QVariantMap &values) override;
  bool commit() override;
  void setControlsEnabled(bool on) override;

 private:
  void interlock();
  pages::SpeakerState state_;
  std::array<bool, 3> triggers_read_{};
  bool pir_supported_ = true;
  QCheckBox *enable_ = nullptr, *motion_ = nullptr, *pir_ = nullptr, *schedule_ = nullptr;
  QComboBox *loop_ = nullptr;
  QPushButton *test_ = nullptr;
};

class WindowSdSheet : public WindowAlarmSheet {
  Q_OBJECT

 public:
  WindowSdSheet(QDialog *sheet, SheetContext context);

  QCheckBox *enableBox() const { return enable_; }
  QRadioButton *alwaysRow() const { return always_; }
  QRadioButton *scheduleRow() const { return schedule_; }
  QRadioButton *circularRow() const { return circular_; }
  QRadioButton *stopRow() const { return stop_; }
  QLabel *statusLabel() const { return status_; }
  QLabel *recordingLabel() const { return recording_; }
  // capacity, used, available
  QLabel *figureLabel(int i) const { return figures_[i]; }
  const pages::SdState &state() const { return state_; }

 protected:
  void load(const QVariantMap &values) override;
  bool commit() override;
  void setControlsEnabled(bool on) override;

 private:
  pages::SdState state_;
  QCheckBox *enable_ = nullptr;
  QRadioButton *always_ = nullptr, *schedule_ = nullptr, *circular_ = nullptr, *stop_ = nullptr;
  QLabel *status_ = nullptr, *recording_ = nullptr, *empty_ = nullptr;
  std::array<QLabel *, 3> figures_{};
};

}  // namespace ostrel::settings::xnv
