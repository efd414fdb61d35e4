/*
 * Builds the tabbed video-settings dialog and writes its choices back to the camera. LoadInfo
 * takes a VideoSettingsCopy and fills the boxes and check boxes from it, with loading_ set so
 * those fills are not mistaken for user choices. User edits change only sel_. On update, after the
 * credentials prompt, sel_ is applied to copy_ and the request goes through the shared video
 * request queue with a CopyBeforeSendLink. When the result arrives, the ticker waits
 * kVideoReportTicks ticks before the result text is shown.
 */
#include "settings/window/video_settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/strings.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "base/log.h"
#include "settings/core/video_request_queue.h"
#include "settings/window/window_credentials.h"
#include "settings/window/window_notifications.h"

namespace ostrel::settings::window {

using ostrel::ui::localized;

namespace {

// Sends through the real link, but first puts the window's copy into the settings record: the
// queue may hold the request behind another video request, and only at the moment it goes out is
// the record sure to be this window's.
class CopyBeforeSendLink : public SettingsLink {
 public:
  CopyBeforeSendLink(SettingsLink &inner, VideoSettingsCopy copy) : inner_(inner), copy_(std::move(copy)) {}
  int send(const SettingsRequest &request) override {
    // The copy is written into the settings channel's record at the moment of sending, not when
    // the request was queued.
    copy_.writeInto(link::gIPCSettings_ipad[link::kSettingsChannel]);
    return inner_.send(request);
  }
  uint64_t waitForResult(const std::vector<uint8_t> &types, int window, std::function<void(int)> done) override {
    return inner_.waitForResult(types, window, std::move(done));
  }
  bool cancelWait(uint64_t id) override { return inner_.cancelWait(id); }

 private:
  SettingsLink &inner_;
  VideoSettingsCopy copy_;
};

// Which tab each box stands on: 0 "quality", 1 "video", 2 "control".
int TabOfTag(int tag) {
  // Tags 1 to 4 fall on tab 0, tags 5 to 12 on tab 1, and 13 and up on tab 2. Tab 3 holds only the
  // facts.
  if (tag <= 4) return 0;
  if (tag <= 12) return 1;
  return 2;
}

}  // namespace

VideoSettingsWindow::VideoSettingsWindow(QWidget *parent) : VideoSettingsWindow(Deps(), parent) {}

VideoSettingsWindow::VideoSettingsWindow(Deps deps, QWidget *parent) : QDialog(parent, Qt::Window), deps_(std::move(deps)) {
  if (deps_.link == nullptr) deps_.link = &EngineSettingsLink::instance();
  if (deps_.model == nullptr) deps_.model = link::ShareData::instance();
  if (deps_.dialogs == nullptr) {
    own_dialogs_ = std::make_unique<QtDialogs>(this);
    deps_.dialogs = own_dialogs_.get();
  }
  if (deps_.queue == nullptr) deps_.queue = &VideoRequestQueue::instance();
  if (!deps_.makeTicker) deps_.makeTicker = [] { return TimerTicker::settingsPoll(); };
  // Created once and reused for every result report of this window.
  ticker_ = deps_.makeTicker();
  setAttribute(Qt::WA_DeleteOnClose);

  tabs_ = new QTabWidget(this);
  QFormLayout *forms[4];
  const char *tab_keys[] = {"quality", "video", "control", "camera info"};
  for (int i = 0; i < 4; ++i) {
    auto *page = new QWidget(tabs_);
    forms[i] = new QFormLayout(page);
    tabs_->addTab(page, localized(tab_keys[i]));
  }
  auto *bandwidth_note = new QLabel(localized("the bandwidth for the camera"), this);
  bandwidth_note->setWordWrap(true);
  forms[0]->addRow(bandwidth_note);

  for (const VideoComboRow &row : kVideoComboRows) {
    auto *box = new QComboBox(this);
    box->setEditable(false);
    box->setProperty("tag", row.tag);
    // combos_ is indexed by tag, so comboBox(tag) and the lambdas reach a box by its tag number.
    combos_[static_cast<size_t>(row.tag)] = box;
    const int tab = TabOfTag(row.tag);
    // The section labels and check box 1 are placed around specific tags, so their places depend
    // on the order of kVideoComboRows.
    if (row.tag == 2) forms[0]->addRow(new QLabel(localized("video setting"), this));
    if (row.tag == 4) forms[0]->addRow(new QLabel(localized("if bandwidth is not enough for the video"), this));
    forms[tab]->addRow(localized(row.labelKey), box);
    if (row.tag == 3) {
      checks_[1] = new QCheckBox(localized("select the best resolution and frame rate automatically"), this);
      forms[0]->addRow(checks_[1]);
    }
    if (row.tag == 10) {
      checks_[2] = new QCheckBox(localized("enable time display on video"), this);
      forms[1]->addRow(localized("OSD"), checks_[2]);
    }
    // Each box reports only its own changes, so two windows never hear each other's boxes.
    int32_t VideoSelections::*member = row.selection;
    const int tag = row.tag;
    connect(box, &QComboBox::currentIndexChanged, this, [this, member, tag](int index) {
      // loading_ keeps LoadInfo's own fills from changing sel_. The -1 that clear() reports is
      // ignored as well.
      if (loading_ || index < 0) return;
      sel_.*member = index;
      // Index 0 of box 9 disables box 10.
      if (tag == 9) combos_[10]->setEnabled(index != 0);
    });
  }
  checks_[3] = new QCheckBox(localized("allow remote to control the Pan and Tilt"), this);
  forms[2]->addRow(checks_[3]);
  // Connected only after the loop, because check boxes 1 and 2 are created inside it.
  for (int tag = 1; tag <= 3; ++tag)
    connect(checks_[static_cast<size_t>(tag)], &QCheckBox::toggled, this, [this, tag](bool on) {
      if (!loading_) checkBoxSelected(tag, on);
    });

  for (QLabel *&fact : facts_) {
    fact = new QLabel(this);
    fact->setTextFormat(Qt::PlainText);
    forms[3]->addRow(fact);
  }

  buttons_ = new WriteButtons(this);
  connect(buttons_, &WriteButtons::updateClicked, this, &VideoSettingsWindow::updateBtnClicked);
  connect(buttons_, &WriteButtons::cancelClicked, this, &VideoSettingsWindow::cancelBtnClicked);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons_);
}

// Stopping the ticker keeps a pending tick from calling into a window that is being destroyed.
VideoSettingsWindow::~VideoSettingsWindow() {
  if (ticker_) ticker_->stop();
}

QComboBox *VideoSettingsWindow::comboBox(int tag) const {
  // Tags outside 1 to 14 give null instead of reading past the array.
  return tag >= 1 && tag <= 14 ? combos_[static_cast<size_t>(tag)] : nullptr;
}

QCheckBox *VideoSettingsWindow::checkBox(int tag) const {
  return tag >= 1 && tag <= 3 ? checks_[static_cast<size_t>(tag)] : nullptr;
}

QLabel *VideoSettingsWindow::factLabel(int index) const {
  return index >= 0 && index < static_cast<int>(facts_.size()) ? facts_[static_cast<size_t>(index)] : nullptr;
}

void VideoSettingsWindow::LoadInfo(const VideoSettingsCopy &copy) {
  copy_ = copy;
  uint32_t model = 0;
  // Without a camera record the model is 0, and LoadVideoInfo gets 0 too.
  if (std::shared_ptr<link::CamInfo> info = deps_.model->GetCamInfo(camID_)) {
    model = info->modelID();
  } else if (LogOn(LOG_INFO)) {
    print_log("\n video settings for %s: no camera record, model 0\n", camID_.toStdString().c_str());
  }
  VideoLoad load = LoadVideoInfo(copy_, model);
  sel_ = load.sel;
  ctx_ = load.ctx;

  // Set until every control has been filled, so none of their change signals reach sel_.
  loading_ = true;
  for (const VideoComboRow &row : kVideoComboRows) {
    QComboBox *box = combos_[static_cast<size_t>(row.tag)];
    box->clear();
    box->addItems(ComboRowsOf(row, ctx_));
    // The camera's own value has a row of its own; a field it did not report selects nothing.
    const int selected = sel_.*row.selection;
    // An out-of-range selection gives -1, which leaves the box blank rather than pointing at the
    // wrong row.
    box->setCurrentIndex(selected >= 0 && selected < box->count() ? selected : -1);
  }
  checks_[1]->setChecked(sel_.isAutoEnabled);
  // Automatic selection disables boxes 2 and 3, as checkBoxSelected does on a toggle.
  combos_[2]->setEnabled(!sel_.isAutoEnabled);
  combos_[3]->setEnabled(!sel_.isAutoEnabled);
  combos_[10]->setEnabled(sel_.PlaceSelected_Video != 0);
  checks_[2]->setChecked(sel_.isOSDEnabled);
  // Pan and tilt can be allowed only on a camera that has them and said where it stands.
  const bool motor = sel_.isMotorControlSupported && copy_.pan_tilt_reported != 0;
  checks_[3]->setEnabled(motor);
  // Where the motor is not allowed, the box is both disabled and unchecked, whatever the camera
  // reported.
  checks_[3]->setChecked(motor && sel_.isMotorControlEnabled);
  fillFacts();
  loading_ = false;
}

void VideoSettingsWindow::fillFacts() {
  // Each fact reads "title: value"; the two run together would read as one word.
  auto fact = [](const char *title, const QString &value) {
    return QStringLiteral("%1: %2").arg(localized(title), value);
  };
  facts_[0]->setText(fact("model index", QString::number(copy_.model)));
  facts_[1]->setText(fact("connected user(s)", QString::number(copy_.users)));
  facts_[2]->setText(fact("NAS recording", localized(copy_.nas != 0 ? "recording" : "not recording")));
  // An SD value other than 0 or 1 leaves that fact's text as it was.
  if (copy_.sd == 1)
    facts_[3]->setText(fact("SD-card recording", localized("recording")));
  else if (copy_.sd == 0)
    facts_[3]->setText(fact("SD-card recording", localized("not recording")));
  facts_[4]->setText(fact("firmware version", copy_.firmware));
}

void VideoSettingsWindow::showWindow() { ShowApplicationModal(this); }

void VideoSettingsWindow::checkBoxSelected(int tag, bool on) {
  if (tag == 1) {
    sel_.isAutoEnabled = on;
    combos_[2]->setEnabled(!on);
    combos_[3]->setEnabled(!on);
  } else if (tag == 2) {
    sel_.isOSDEnabled = on;
  } else if (tag == 3) {
    sel_.isMotorControlEnabled = on;
  }
}

void VideoSettingsWindow::cancelBtnClicked() {
  // Ignored while a write is pending, so the window stays open until its result is shown.
  if (!buttons_->pending()) close();
}

void VideoSettingsWindow::updateBtnClicked() {
  if (buttons_->pending()) return;
  AskCredentialsThenWrite(*deps_.dialogs, this,
                          [this](const QString &user, const QString &password) { AuthenicationDone(user, password); });
}

void VideoSettingsWindow::AuthenicationDone(const QString &user, const QString &password) {
  // Checked again because the credentials prompt may return after a write has already started.
  if (buttons_->pending()) return;
  // sel_ goes into copy_ before the sender takes its own copy of it.
  ApplyVideoSelections(sel_, ctx_, copy_);
  buttons_->setPending(true);

  SettingsRequest request;
  request.builder = Builder::SetVideoSettings;
  request.camID = camID_;
  request.user = user;
  request.password = password;
  auto sender = std::make_shared<CopyBeforeSendLink>(*deps_.link, copy_);
  // The callback may run after the window is gone; self is then null, and the copied camID still
  // serves the notification.
  QPointer<VideoSettingsWindow> self(this);
  const QString camID = camID_;
  // The callback, not the window, keeps the sender alive: the write may outlive the window.
  deps_.queue->submit(*sender, request, [sender, self, camID](int result) {
    // Answered or not, the tiles playing the camera start over with what the camera now has.
    if (result != 0) emit WindowNotifications::instance().handleReConnect(camID);
    // Result 0 emits no reconnect; in every case the window, if it still exists, reports the
    // result.
    if (self) self->resultArrived(result);
  });
}

void VideoSettingsWindow::resultArrived(int result) {
  // Kept until proceedSetVideoSetting shows it and resets it to 0.
  is_video_set_success_ = result;
  report_ticks_ = 0;
  ticker_->start([this] {
    // Pre-increment: the first tick counts as 1, and the result shows on tick number
    // kVideoReportTicks. A new result restarts the count from 0.
    if (++report_ticks_ < kVideoReportTicks) return;
    ticker_->stop();
    proceedSetVideoSetting();
  });
}

void VideoSettingsWindow::proceedSetVideoSetting() {
  // The result code picks the message key, which is then looked up.
  const QString text = localized(VideoResultKey(is_video_set_success_));
  buttons_->showResult(text);
  is_video_set_success_ = 0;
  emit resultShown(text);
}

}  // namespace ostrel::settings::window
