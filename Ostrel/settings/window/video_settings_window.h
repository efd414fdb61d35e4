// The video settings window of one camera: fourteen option boxes on four tabs ("quality",
// "video", "control", "camera info"), three check boxes and the camera's facts. It works on its
// own copy of the camera's video record, taken when the read completed; the copy goes into the
// process-wide settings record only just before the write request is built from it.
//
// "update" asks for the administrator account and writes through the application's one-at-a-time
// video queue. When the write's result arrives, a non-zero result makes the tiles playing the
// camera reconnect ("handleReConnect"); five ticks later the result is shown on a sheet that
// closes the window. Closing the window while the write is pending still lets the write end and
// the tiles reconnect, without a sheet.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <memory>

#include "settings/core/dialogs.h"
#include "settings/core/settings_link.h"
#include "settings/core/ticker.h"
#include "settings/window/video_settings_window_logic.h"
#include "settings/window/write_buttons.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace ostrel::link {
class ShareData;
}

namespace ostrel::settings {
class VideoRequestQueue;
}

namespace ostrel::settings::window {

// Ticks between the write's result and its sheet.
inline constexpr int kVideoReportTicks = 5;

class VideoSettingsWindow : public QDialog {
  Q_OBJECT

 public:
  struct Deps {
    SettingsLink *link = nullptr;        // the engine link when null
    link::ShareData *model = nullptr;    // ShareData::instance() when null (camera records)
    Dialogs *dialogs = nullptr;          // application dialogs over this window when null
    VideoRequestQueue *queue = nullptr;  // the application's video queue when null
    std::function<std::unique_ptr<Ticker>()> makeTicker;  // the settings poll's timer when empty
  };

  explicit VideoSettingsWindow(QWidget *parent = nullptr);
  explicit VideoSettingsWindow(Deps deps, QWidget *parent = nullptr);
  ~VideoSettingsWindow() override;

  void setCamID(const QString &camID) { camID_ = camID; }
  const QString &camID() const { return camID_; }
  // Takes the copy of the camera's record, derives the selections and fills the controls.
  void LoadInfo(const VideoSettingsCopy &copy);
  // Application-modal, without an event loop of its own.
  void showWindow();

  void updateBtnClicked();
  void cancelBtnClicked();
  // The write with the credentials as typed (an empty user name goes empty).
  void AuthenicationDone(const QString &user, const QString &password);

  const VideoSelections &selections() const { return sel_; }
  const VideoSettingsCopy &record() const { return copy_; }
  const VideoListContext &listContext() const { return ctx_; }
  int isVideoSetSuccess() const { return is_video_set_success_; }
  bool writePending() const { return buttons_->pending(); }

  QComboBox *comboBox(int tag) const;  // 1..14 in the order of kVideoComboRows
  QCheckBox *checkBox(int tag) const;  // 1 automatic, 2 OSD, 3 pan/tilt
  QLabel *factLabel(int index) const;  // 0 model, 1 users, 2 NAS, 3 SD card, 4 firmware
  QTabWidget *tabs() const { return tabs_; }
  QPushButton *updateButton() const { return buttons_->updateButton(); }
  QPushButton *cancelButton() const { return buttons_->cancelButton(); }
  QProgressBar *progressIndicator() const { return buttons_->progressIndicator(); }

 signals:
  // The result text as its sheet opens (tests answer the sheet).
  void resultShown(const QString &text);

 private:
  void checkBoxSelected(int tag, bool on);
  void resultArrived(int result);
  void proceedSetVideoSetting();
  void fillFacts();

  Deps deps_;
  std::unique_ptr<Dialogs> own_dialogs_;
  std::unique_ptr<Ticker> ticker_;
  QString camID_;
  VideoSettingsCopy copy_;
  VideoSelections sel_;
  VideoListContext ctx_;
  bool loading_ = false;
  int is_video_set_success_ = 0;
  int report_ticks_ = 0;

  QTabWidget *tabs_ = nullptr;
  std::array<QComboBox *, 15> combos_{};  // by tag; [0] unused
  std::array<QCheckBox *, 4> checks_{};   // by tag; [0] unused
  std::array<QLabel *, 5> facts_{};
  WriteButtons *buttons_ = nullptr;
};

}  // namespace ostrel::settings::window
