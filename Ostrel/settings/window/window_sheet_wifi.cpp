/*
 * Runs the camera settings window's Wi-Fi sheet: the scanned network list, joining, adding a
 * network by hand, the Wi-Fi switch and a DHCP update, all on the window's shared exchange. open
 * reads the network page at sub-page 2, enables the controls and may start a scan. scanNow reads
 * sub-page 4 and hands the scanned networks to WifiListBuilder. Its layout_ drives the model rows,
 * the list's size and the address button that rides on a row, all through showRows. Joins and
 * updates take their checks and patches from the pages helpers and commit them before writing;
 * address settings are handed off through a signal after the sheet closes.
 */
#include "settings/window/window_sheet_wifi.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "pictures/pictures.h"
#include "settings/core/utf8_limit_validator.h"
#include "settings/core/wifi_key_rule.h"
#include "settings/pages/network_applies.h"
#include "settings/pages/wifi_list_model.h"
#include "settings/pages/wifi_row_delegate.h"
#include "settings/panel/panel_widgets.h"
#include "settings/panel/setting_panel.h"
#include "settings/window/xnv_tables.h"

namespace ostrel::settings::xnv {

namespace {

// The control called `name` in the sheet, made when the sheet has none (a bare dialog in tests).
template <class T>
T *wifiWidget(QDialog *sheet, const char *name) {
  if (T *t = sheet->findChild<T *>(QString::fromLatin1(name))) return t;
  // A control made here is not added to any layout, unlike one made by wifiPlace.
  auto *t = new T(sheet);
  t->setObjectName(QString::fromLatin1(name));
  return t;
}

// Uses the same placement as the schedule sheet: a full-width bottom row of a grid layout, or the
// end of any other layout, making a vertical layout when the sheet has none.
void placeOnWifiSheet(QDialog *sheet, QWidget *w) {
  QLayout *l = sheet->layout();
  if (!l) l = new QVBoxLayout(sheet);
  if (auto *g = qobject_cast<QGridLayout *>(l)) g->addWidget(w, g->rowCount(), 0, 1, 3);
  else l->addWidget(w);
}

// The sheet's own place for `name` (the window lays out the list between its form and its buttons,
// and the spinner beside the buttons); a bare dialog gets one at its end.
template <class T>
T *wifiPlace(QDialog *sheet, const char *name) {
  if (T *t = sheet->findChild<T *>(QString::fromLatin1(name))) return t;
  auto *t = new T(sheet);
  t->setObjectName(QString::fromLatin1(name));
  placeOnWifiSheet(sheet, t);
  return t;
}

}  // namespace

WindowWifiSheet::WindowWifiSheet(QDialog *sheet, SheetContext context, std::function<QPixmap(const QString &)> image)
    : QObject(sheet), ctx_(std::move(context)), sheet_(sheet) {
  sheet->setWindowModality(Qt::WindowModal);
  // The SSID field is the sheet's one line field; it gets its name here.
  ssid_ = sheet->findChild<QLineEdit *>(QStringLiteral("textFieldSsid"));
  // Falls back to the sheet's first line edit of any name, then to a new, placed one. In every
  // case it is renamed, so later lookups by name find it.
  if (!ssid_) ssid_ = sheet->findChild<QLineEdit *>();
  if (!ssid_) {
    ssid_ = new QLineEdit(sheet);
    placeOnWifiSheet(sheet, ssid_);
  }
  ssid_->setObjectName(QStringLiteral("textFieldSsid"));
  // Typing is capped in UTF-8 bytes. Text set by code bypasses a validator, so addWifi checks the
  // size again.
  ssid_->setValidator(new Utf8LimitValidator(WifiKeyRule::kSsidMaxBytes, ssid_));
  enable_ = wifiWidget<QCheckBox>(sheet, "wifiEnableCheckBox");
  security_ = wifiWidget<QComboBox>(sheet, "popUpNetworkSecure");
  // Items are added only to an empty combo, so a designed sheet keeps its own. The chosen index is
  // what addWifi passes as the security mode.
  if (security_->count() == 0) security_->addItems(windowLists().secure);
  add_ = wifiWidget<QPushButton>(sheet, "wifiAddBtn");
  cancel_ = wifiWidget<QPushButton>(sheet, "wifiCancelBtn");
  update_ = wifiWidget<QPushButton>(sheet, "wifiUpdateBtn");

  // Without a supplied source, images come from the pictures library by file name.
  if (!image) image = [](const QString &name) { return pictures::image(name.toStdString()); };
  container_ = wifiPlace<QWidget>(sheet, "wifiListScrollView");
  list_ = new QListView(container_);
  list_->setObjectName(QStringLiteral("wifiListOutlineView"));
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  model_ = new pages::WifiListModel(list_);
  // The sheet's names take the window's own text colour, readable on its list's ground.
  model_->setNameColours(QColor(), QColor());
  delegate_ = new pages::WifiRowDelegate(list_, image);
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  // The button rides on the list's rows: it stands beside the configured network's row, with the
  // arrow the panel's Wi-Fi list shows for the same address settings.
  ip_button_ = new panel::PanelButton(list_->viewport());
  ip_button_->setObjectName(QStringLiteral("wifiIPSettingButton"));
  ip_button_->setImages(image(QStringLiteral("ostrel_arrow.png")), image(QStringLiteral("ostrel_arrow_down.png")));
  ip_button_->setToolTip(ctx_.tr("ip address"));
  ip_button_->hide();
  container_->hide();
  spinner_ = wifiPlace<QProgressBar>(sheet, "wifiProgress");
  // A 0 to 0 range makes the bar an endless busy indicator.
  spinner_->setRange(0, 0);
  // Shown or not, the spinner keeps its room: nothing of the sheet moves when a request starts
  // or ends.
  QSizePolicy kept = spinner_->sizePolicy();
  kept.setRetainSizeWhenHidden(true);
  spinner_->setSizePolicy(kept);
  spinner_->hide();
  // The form, list and switch stay off until the page read answers.
  setListControlsEnabled(false);
  enable_->setEnabled(false);

  connect(enable_, &QCheckBox::clicked, this, &WindowWifiSheet::enableWifi);
  connect(add_, &QPushButton::clicked, this, &WindowWifiSheet::addWifi);
  connect(cancel_, &QPushButton::clicked, this, &WindowWifiSheet::close);
  connect(update_, &QPushButton::clicked, this, &WindowWifiSheet::updateBtnClicked);
  connect(ip_button_, &QPushButton::clicked, this, &WindowWifiSheet::ipSettingsClicked);
  connect(list_, &QListView::doubleClicked, this, &WindowWifiSheet::doubleClickedOnItem);
}

WindowWifiSheet::~WindowWifiSheet() = default;

QAbstractButton *WindowWifiSheet::ipSettingButton() const { return ip_button_; }

void WindowWifiSheet::setSpinner(bool on) { spinner_->setVisible(on); }

void WindowWifiSheet::setListControlsEnabled(bool on) {
  for (QWidget *w : std::initializer_list<QWidget *>{ssid_, security_, add_, list_}) w->setEnabled(on);
}

void WindowWifiSheet::failed(const QString &text) {
  if (!text.isEmpty()) ctx_.alert(text);
}

void WindowWifiSheet::open() {
  // Rows from an earlier visit are cleared before the read, so they never show as current.
  loaded_ = false;
  layout_ = WifiListLayout{};
  model_->clear();
  showRows();
  setSpinner(true);
  sheet_->open();
  QPointer<WindowWifiSheet> self(this);
  ctx_.run(ExchangeSpec::read(ctx_.request(Builder::getNetworkSettings, 2)), false,
           [self](const ExchangeOutcome &out) {
             if (!self) return;
             self->setSpinner(false);
             // Only a message end is shown to the user; every other failed end passes silently.
             if (!out.loaded() || !out.reply) {
               if (out.end == ExchangeOutcome::End::Message) self->failed(out.text(self->ctx_.lookup));
               return;
             }
             self->page_ = pages::loadWifiInfo(out.reply->values);
             self->loaded_ = true;
             // The switch starts from the camera's value; after that, the switch and joins change
             // it only locally.
             self->wifi_on_ = self->page_.wifiEnabled;
             self->addresses_ = pages::loadWifiAddresses(out.reply->values);
             emit self->wifiPageLoaded();
             emit self->wifiAddressesLoaded(self->addresses_);
             self->enable_->setEnabled(true);
             self->enable_->setChecked(self->wifi_on_);
             self->setListControlsEnabled(self->wifi_on_);
             if (self->page_.startScan) self->scanNow();
           });
}

void WindowWifiSheet::close() {
  if (sheet_) sheet_->reject();
}

// The switch is disabled while the scan runs and comes back when it ends, whatever the outcome.
void WindowWifiSheet::scanNow() {
  // The rows go while the scan runs: the list shows only what the camera's answer lists.
  layout_ = WifiListLayout{};
  model_->clear();
  showRows();
  setSpinner(true);
  enable_->setEnabled(false);
  // A refused or unanswered scan says "scanFailed", whatever the camera's reason.
  ExchangeSpec spec = ExchangeSpec::read(ctx_.request(Builder::getNetworkSettings, 4));
  spec.failedKey = "scanFailed";
  spec.reasonText = false;
  QPointer<WindowWifiSheet> self(this);
  ctx_.run(spec, false, [self](const ExchangeOutcome &out) {
    if (!self) return;
    self->setSpinner(false);
    self->enable_->setEnabled(true);
    if (!out.loaded() || !out.reply) {
      if (out.end == ExchangeOutcome::End::Message) self->failed(out.text(self->ctx_.lookup));
      return;
    }
    const QVariantMap &v = out.reply->values;
    self->addresses_ = pages::loadWifiAddresses(v);
    emit self->wifiAddressesLoaded(self->addresses_);
    // The builder gets the scanned networks, the camera's current SSID and security mode, and the
    // translated label for the "other" row.
    self->layout_ = WifiListBuilder::build(pages::loadScannedNetworks(v), pages::replyText(v, "wifiSsid_s"),
                                           static_cast<int>(pages::replyInt(v, "wifiSecurityMode_i")),
                                           self->ctx_.tr("other"));
    self->showRows();
  });
}

// The model is updated first, so an empty layout also empties the list before the list and button
// are hidden.
void WindowWifiSheet::showRows() {
  model_->setRows(layout_.rows, layout_.selectedIndex);
  if (layout_.rows.isEmpty()) {
    container_->hide();
    ip_button_->hide();
    return;
  }
  // The width is truncated and the height rounded: a frame 300.7 by 120.6 gives 300 by 121.
  const QSize size(static_cast<int>(layout_.listFrame.w), static_cast<int>(layout_.listFrame.h + 0.5));
  container_->setFixedSize(size);
  list_->setGeometry(QRect(QPoint(0, 0), size));
  list_->clearSelection();
  if (layout_.selectedIndex >= 0) list_->setCurrentIndex(model_->index(layout_.selectedIndex));
  container_->show();
  const panel::SpecFrame &f = layout_.buttonFrame;
  ip_button_->resize(static_cast<int>(f.w), static_cast<int>(f.h));
  // Passing -1 when the layout hides the button keeps it off every row.
  panel::SettingPanel::placeRowArrow(list_, ip_button_, layout_.buttonShown ? layout_.selectedIndex : -1, f.x);
  ip_button_->raise();
}

void WindowWifiSheet::enableWifi(bool on) {
  // Nothing goes out now: the switch travels with the next join or address write.
  wifi_on_ = on;
  enable_->setChecked(on);
  setListControlsEnabled(on);
  // Turning the switch on starts a new scan; turning it off only disables the form and list.
  if (on) scanNow();
}

void WindowWifiSheet::addWifi() {
  const QString ssid = ssid_->text();
  if (Utf8LimitValidator::utf8Size(ssid) > WifiKeyRule::kSsidMaxBytes) {
    ctx_.alert(QStringLiteral("%1 %2.").arg(ctx_.tr("ssid"), ctx_.tr("is too long")));
    return;
  }
  // The helper edits layout_ in place; a non-empty result is a string-table key.
  const QString msg = pages::applyAddedNetwork(ssid, security_->currentIndex(), layout_);
  if (!msg.isEmpty()) {
    ctx_.alert(ctx_.tr(msg.toStdString()));
    return;
  }
  showRows();
}

void WindowWifiSheet::doubleClickedOnItem(const QModelIndex &index) {
  const int row = index.row();
  const link::WifiInfo *info = model_->at(row);
  // Rows without network info are ignored.
  if (!info) return;
  if (model_->isOtherRow(row)) {
    // "other" is no network to join: it asks for one typed in by hand.
    ssid_->setFocus();
    return;
  }
  const QString ssid = info->ssid();
  if (Utf8LimitValidator::utf8Size(ssid) > WifiKeyRule::kSsidMaxBytes) {
    ctx_.alert(QStringLiteral("%1 %2.").arg(ctx_.tr("ssid"), ctx_.tr("is too long")));
    return;
  }
  const int mode = info->securityMode();
  // An open network joins at once; any other mode first asks for its key. The prompt's answer is
  // passed on as given, and join decides what to do with an empty one.
  if (mode == 0) {
    join(ssid, mode, row, QString());
    return;
  }
  QPointer<WindowWifiSheet> self(this);
  ctx_.dialogs->keyPrompt(ctx_.tr(kKeyPromptKey), [self, ssid, mode, row](std::optional<QString> key) {
    if (self) self->join(ssid, mode, row, key);
  });
}

void WindowWifiSheet::join(const QString &ssid, int mode, int row, const std::optional<QString> &key) {
  const pages::PageApply r = pages::applyJoin(ssid, mode, key);
  if (!r.messageKey.isEmpty()) {
    ctx_.alert(r.messageText(ctx_.lookup));
    return;
  }
  // A key prompt that was cancelled gets here with nothing to send.
  if (!r.sends()) return;  // the key prompt was cancelled
  wifi_on_ = true;
  enable_->setChecked(true);
  pages::commitPatches(r);
  setSpinner(true);
  QPointer<WindowWifiSheet> self(this);
  ctx_.run(ExchangeSpec::write(ctx_.request(Builder::setNetworkSettings, r.subPage)), true,
           [self, row](const ExchangeOutcome &out) {
             if (!self) return;
             self->setSpinner(false);
             std::optional<QVariantMap> reply;
             if (out.reply) reply = out.reply->values;
             // With no reply, the tick given is kJoinPollTicks, so the helper judges the attempt
             // as on its last tick; a reply counts as tick 0.
             const pages::JoinTick t = pages::joinPollTick(reply, reply ? 0 : pages::kJoinPollTicks);
             if (t.adopt) self->layout_.selectedIndex = row;
             if (!t.messageKey.isEmpty()) self->ctx_.alert(self->ctx_.tr(t.messageKey.toStdString()));
             // A rescan resets layout_, so the list is rebuilt from what the camera now reports.
             if (t.rescan) {
               self->container_->hide();
               self->scanNow();
             }
           });
}

void WindowWifiSheet::updateBtnClicked() {
  // The input is fixed: a wireless form, DHCP on, and the switch as the sheet holds it.
  pages::IpFormInput in;
  in.replyType = 11;
  in.wiredSettings = false;
  in.newDhcpEnabled = true;
  in.loadedWifiEnabled = wifi_on_;
  const pages::IpApply r = pages::applyIpSettings(in);
  if (!r.sends()) return;
  pages::commitPatches(r);
  // The local copy turns to DHCP as soon as the write is sent, without waiting for the answer.
  addresses_.dhcp = true;
  setSpinner(true);
  // The button stays disabled until the answer, so a second write cannot start meanwhile.
  update_->setEnabled(false);
  QPointer<WindowWifiSheet> self(this);
  ctx_.run(ExchangeSpec::write(ctx_.request(Builder::setNetworkSettings, r.subPage)), true,
           [self](const ExchangeOutcome &out) {
             if (!self) return;
             self->setSpinner(false);
             self->update_->setEnabled(true);
             // Any message end is shown, whatever its key.
             if (out.end == ExchangeOutcome::End::Message) self->ctx_.alert(out.text(self->ctx_.lookup));
           });
}

void WindowWifiSheet::ipSettingsClicked() {
  // The sheet closes first; the addresses and the switch state go out with the signal for another
  // page to edit.
  close();
  emit wifiAddressSettingsRequested(addresses_, wifi_on_);
}

}  // namespace ostrel::settings::xnv
