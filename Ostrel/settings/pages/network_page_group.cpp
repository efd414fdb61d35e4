/*
 * Drives the information, wired, Wi-Fi, advance (PPPoE), date/time and upgrade pages of the
 * settings panel. load copies each reply into the widgets and keeps what later clicks need:
 * wiredRead_, newAddresses_, wifiPage_, lastDateTime_ and the PPPoE flag and read password. The
 * button handlers read the widgets and pass them to the pure apply functions. They commit the
 * resulting patch to the shared settings blocks with commitPatches and only then start a write, so
 * a refused form changes no block. Scans and joins run through SettingPanelLogic's exchange when
 * the host is one, and through host.startRead otherwise. Any Deps left empty are filled from the
 * link layer by the constructor.
 */
#include "settings/pages/network_page_group.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalBlocker>
#include <QStringListModel>

#include "link/share_data.h"
#include "link/settings_requests.h"
#include "base/log.h"
#include "settings/core/settings_exchange.h"
#include "settings/core/utf8_limit_validator.h"
#include "settings/core/wifi_key_rule.h"
#include "settings/pages/wifi_list_model.h"
#include "settings/pages/wifi_row_delegate.h"
#include "settings/panel/own_value_combo.h"
#include "settings/panel/panel_geometry.h"
#include "settings/panel/panel_widgets.h"
#include "settings/panel/setting_panel.h"
#include "settings/panel/setting_panel_logic.h"

namespace ostrel::pages {

namespace lk = ostrel::link;
namespace st = ostrel::settings;
using namespace ostrel::panel;

namespace {

// Only line edits, bordered labels and labels take text. Any other widget is left alone, and so is
// a null pointer, since qobject_cast returns null for it.
void SetText(QWidget *w, const QString &text) {
  if (auto *e = qobject_cast<QLineEdit *>(w)) e->setText(text);
  else if (auto *b = qobject_cast<BorderedLabel *>(w)) b->setText(text);
  else if (auto *l = qobject_cast<QLabel *>(w)) l->setText(text);
}

// An unknown widget kind or a null pointer reads as the empty text, which the apply functions then
// treat as an empty field.
QString TextOf(QWidget *w) {
  if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
  if (auto *b = qobject_cast<BorderedLabel *>(w)) return b->text();
  if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
  return {};
}

template <typename Range>
void SetHidden(const Range &r, bool hidden) {
  for (QWidget *w : r)
    if (w) w->setHidden(hidden);
}

// A null control counts as not visible. isHidden reads the widget's own hidden flag, not whether
// its parent shows.
bool Visible(const QWidget *w) { return w && !w->isHidden(); }

void Show(QWidget *w, bool shown = true) {
  if (w) w->setHidden(!shown);
}

// Every request carries the host's camera id and admin credentials. The flag stays 0 unless an
// admin write passes one.
st::SettingsRequest Request(PageHost &host, st::Builder builder, int subPage, int flag = 0) {
  st::SettingsRequest r;
  r.builder = builder;
  r.camID = host.camID();
  r.user = host.adminUser();
  r.password = host.adminPassword();
  r.subPage = subPage;
  r.flag = flag;
  return r;
}

// A panel without a progress indicator simply shows no spinner; the same holds for SpinnerOff.
void SpinnerOn(PageHost &host) {
  PanelControls &c = host.panel().controls();
  if (c.progressIndicator) {
    c.progressIndicator->show();
    c.progressIndicator->startAnimation();
  }
}

void SpinnerOff(PageHost &host) {
  PanelControls &c = host.panel().controls();
  if (c.progressIndicator) {
    c.progressIndicator->stopAnimation();
    c.progressIndicator->hide();
  }
}

}  // namespace

NetworkPageGroup::NetworkPageGroup(st::Dialogs &dialogs, Deps deps) : dialogs_(dialogs), deps_(std::move(deps)) {
  // Each default is installed only when the caller left that dependency empty, so tests can supply
  // their own. The upgrade write passes useAddress to the camera as 1 or 0.
  if (!deps_.sendUpgrade)
    deps_.sendUpgrade = [](const QString &camID, const QString &user, const QString &password, bool useAddress) {
      return lk::otherSettings_setAdminSettings(camID.toStdString(), user.toStdString(), password.toStdString(), 3,
                                                useAddress ? 1 : 0);
    };
  if (!deps_.camera)
    deps_.camera = [](const QString &camID) -> std::optional<st::FirmwareCameraFacts> {
      std::shared_ptr<lk::CamInfo> info = lk::ShareData::instance()->GetCamInfo(camID);
      // When ShareData has no CamInfo for the id, the version check gets no camera facts.
      if (!info) return std::nullopt;
      st::FirmwareCameraFacts f;
      f.camID = camID;
      f.clientModelID = info->clientModelID();
      f.fwVersion = info->fw_version();
      // Only byte 2 of the function bits is passed on to the firmware check.
      f.functionByte2 = info->functionBits()[2];
      return f;
    };
  if (!deps_.jsonCatalogue) deps_.jsonCatalogue = [] { return lk::ShareData::instance()->lastesVersionInfo_Dict_For_HTTP(); };
  if (!deps_.clientModelMapping) deps_.clientModelMapping = [] { return lk::ShareData::instance()->clientModelMapping(); };
  if (!deps_.runJoin)
    deps_.runJoin = [](PageHost &host, st::SettingsRequest request,
                       std::function<void(const std::optional<QVariantMap> &)> done) {
      // The join needs the answer whatever its code: a refused join is said so and rescans.
      auto *logic = dynamic_cast<SettingPanelLogic *>(&host);
      // A host that is not a SettingPanelLogic falls back to startRead, with the same time budget
      // a write would get.
      if (!logic) {
        host.startRead(request, st::ExchangeSpec::write(request).budget,
                       [done](const QVariantMap &reply) { done(reply); });
        return;
      }
      SpinnerOn(host);
      // The host is captured by reference, so it must outlive the exchange. An outcome that
      // carries a reply passes that reply's values on, whatever its code; an outcome without one
      // passes nullopt.
      logic->exchange().start(st::ExchangeSpec::write(request), [&host, done](const st::ExchangeOutcome &o) {
        SpinnerOff(host);
        if (o.reply) done(o.reply->values);
        else done(std::nullopt);
      });
    };
}

NetworkPageGroup::~NetworkPageGroup() = default;

void NetworkPageGroup::attachPanel(SettingPanel &panel) {
  // Attaching the same panel again does nothing, so validators are not stacked twice on one field.
  if (attached_ == &panel) return;
  attached_ = &panel;
  PanelControls &c = panel.controls();
  // Each validator is parented to its line edit and goes when the edit goes. It limits UTF-8
  // bytes, not characters. A control that is not a line edit gets no limit.
  auto limit = [](QWidget *w, int bytes) {
    if (auto *e = qobject_cast<QLineEdit *>(w)) e->setValidator(new st::Utf8LimitValidator(bytes, e));
  };
  // The value fields sit at odd indexes: 3 is the user, 5 the password and 7 the confirmation,
  // which shares the password's byte room.
  limit(c.advanceItemArray[3], kPppoeUserBytes);
  limit(c.advanceItemArray[5], kPppoePasswordBytes);
  limit(c.advanceItemArray[7], kPppoePasswordBytes);
  limit(c.upgradeItemArray[1], kFtpServerBytes);
  limit(c.upgradeItemArray[3], kFtpUserBytes);
  limit(c.upgradeItemArray[5], kFtpPasswordBytes);
  limit(c.upgradeItemArray[7], kFirmwareNameBytes);
  limit(c.wifiSecurityArray[1], st::WifiKeyRule::kSsidMaxBytes);
}

void NetworkPageGroup::attachHost(PageHost &host) {
  host_ = &host;
  attachPanel(host.panel());
}

bool NetworkPageGroup::ownsPage(int page) const {
  switch (page) {
    case SETTING_PAGE_INFORMATION:
    case SETTING_PAGE_WIRED_NETWORK:
    case SETTING_PAGE_WIFI_NETWORK:
    case SETTING_PAGE_ADVANCE:
    case SETTING_PAGE_DATE_TIME:
    case SETTING_PAGE_UPGRADE: return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Loading

void NetworkPageGroup::load(int page, const QVariantMap &reply, PageHost &host) {
  // attachHost records the host and, on the first sight of a panel, installs the byte limits
  // before any text is set.
  attachHost(host);
  PanelControls &c = host.panel().controls();
  const Lookup lookup = [&host](std::string_view k) { return host.lookup(k); };
  switch (page) {
    case SETTING_PAGE_INFORMATION: {
      const InformationState s = loadInformationInfo(reply, lookup);
      const auto rows = s.rows();
      // Labels sit at even indexes, so the five values go to indexes 1, 3, 5, 7 and 9.
      for (size_t i = 0; i < rows.size(); ++i) SetText(c.informationItemArray[2 * i + 1], rows[i]);
      SetHidden(c.informationItemArray, false);
      return;
    }
    case SETTING_PAGE_WIRED_NETWORK: {
      const AddressState a = loadWiredInfo(reply);
      // The read values are kept so that updateClicked can send an untouched field back exactly as
      // the camera reported it.
      wiredRead_ = a;
      dhcp_ = a.dhcp;
      showAddresses(host, a);
      return;
    }
    case SETTING_PAGE_WIFI_NETWORK:
      wifiPage_ = loadWifiInfo(reply);
      // The page's read names the Wi-Fi interface's addresses too: the main view's Update writes
      // them back as read when Wi-Fi is off (no scan) or before the scan answers.
      newAddresses_ = loadWifiAddresses(reply);
      if (c.wifiCheckButton) c.wifiCheckButton->setChecked(wifiPage_.wifiEnabled);
      SetHidden(c.wifiNetworkItemArray, false);
      Show(c.wifiCheckButton);
      if (wifiPage_.startScan) scanNow(host);
      return;
    case SETTING_PAGE_ADVANCE: {
      const AdvanceState s = loadAdvanceInfo(reply);
      pppoeEnabled_ = s.pppoeEnabled;
      // The read password is kept for the confirmation shortcut in updateClicked.
      pppoeReadPassword_ = s.password;
      if (c.pppoeCheckButton) {
        c.pppoeCheckButton->setChecked(s.pppoeEnabled);
        c.pppoeCheckButton->show();
      }
      SetText(c.advanceItemArray[3], s.username);
      SetText(c.advanceItemArray[5], s.password);
      SetText(c.advanceItemArray[7], s.confirm);
      if (s.allRowsShown) {
        SetHidden(c.advanceItemArray, false);
      } else {
        // With PPPoE off only rows 0 and 1 are shown; the other rows keep whatever visibility they
        // had.
        Show(c.advanceItemArray[0]);
        Show(c.advanceItemArray[1]);
      }
      return;
    }
    case SETTING_PAGE_DATE_TIME:
      lastDateTime_ = loadDateTimeInfo(reply);
      // An out-of-range zone was mapped to row 0 by the loader, so this always shows a label from
      // the table.
      SetText(c.dateTimeItemArray[1], timeZoneLabel(lastDateTime_.timeZone));
      SetText(c.dateTimeItemArray[3], lastDateTime_.currentTime);
      SetText(c.dateTimeItemArray[5], lastDateTime_.systemUpTime);
      SetHidden(c.dateTimeItemArray, false);
      return;
    default: return;
  }
}

void NetworkPageGroup::showAddresses(PageHost &host, const AddressState &a) {
  PanelControls &c = host.panel().controls();
  const auto texts = a.texts();
  // The wired and Wi-Fi address forms share these widgets, so this fills them from whichever
  // AddressState is passed in.
  for (size_t i = 0; i < texts.size(); ++i) SetText(c.wiredNetworkItemArray[2 * i + 1], texts[i]);
  const AddressRowsView v = addressRowsView(a.dhcp);
  if (c.wiredStateSegmentedControl) {
    c.wiredStateSegmentedControl->setSelectedSegment(v.segment);
    c.wiredStateSegmentedControl->show();
  }
  for (size_t i = 0; i < c.wiredNetworkItemArray.size(); ++i) {
    QWidget *w = c.wiredNetworkItemArray[i];
    if (!w) continue;
    w->setEnabled(v.enabled);
    // Odd indexes follow valuesEditable and even ones labelsEditable. Under DHCP the rows are also
    // disabled, so editable rows still cannot be changed.
    if (auto *e = qobject_cast<QLineEdit *>(w)) e->setReadOnly(!(i % 2 ? v.valuesEditable : v.labelsEditable));
    w->show();
  }
}

// ---------------------------------------------------------------------------------------------
// Wi-Fi list

void NetworkPageGroup::attachList(PageHost &host) {
  attachHost(host);
  // The model and delegate are made once and parented to the view. Later calls only record the
  // host. Without a list view nothing is made.
  if (model_) return;
  QListView *view = host.panel().controls().wifiListOutlineView;
  if (!view) return;
  model_ = new WifiListModel(view);
  delegate_ = new WifiRowDelegate(view, deps_.image);
  view->setModel(model_);
  view->setItemDelegate(delegate_);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  // The handlers go through host_, the last host recorded, rather than the host given here.
  connect(view, &QListView::doubleClicked, this, [this](const QModelIndex &i) {
    if (host_) doubleClickedOnItem(i.row(), *host_);
  });
  connect(view, &QListView::clicked, this, [this](const QModelIndex &i) {
    if (host_) rowChosen(i.row(), *host_);
  });
}

void NetworkPageGroup::scanNow(PageHost &host) {
  attachList(host);
  // The selection is cleared before the scan; the builder then sets it again from the reply.
  wifi_.selectedIndex = -1;
  auto loaded = [this, &host](const QVariantMap &reply) {
    // An accepted scan replaces the rows; until then the shown ones stay.
    wifiPage_.reply = reply;
    // The configured SSID and security mode decide which scanned row is marked as the camera's
    // own. The looked-up "other" is the text of the manual-entry row.
    configuredSsid_ = replyText(reply, "wifiSsid_s");
    configuredMode_ = static_cast<int>(replyInt(reply, "wifiSecurityMode_i"));
    newAddresses_ = loadWifiAddresses(reply);
    wifi_ = st::WifiListBuilder::build(loadScannedNetworks(reply), configuredSsid_, configuredMode_, host.lookup("other"));
    if (model_) model_->setRows(wifi_.rows, wifi_.selectedIndex);
    showWifiList(host);
  };
  const st::SettingsRequest request = Request(host, st::Builder::getNetworkSettings, 4);
  auto *logic = dynamic_cast<SettingPanelLogic *>(&host);
  if (!logic) {
    // Without the exchange the scan is a plain read with a budget of 30.
    host.startRead(request, 30, loaded);
    return;
  }
  // A refused or unanswered scan says "scanFailed", whatever the camera's reason.
  st::ExchangeSpec spec = st::ExchangeSpec::read(request);
  spec.failedKey = "scanFailed";
  // The camera's own reason text is not shown, so every failed scan reads the same.
  spec.reasonText = false;
  SpinnerOn(host);
  logic->exchange().start(spec, [&host, loaded](const st::ExchangeOutcome &o) {
    SpinnerOff(host);
    if (o.loaded()) {
      // An accepted outcome with no reply loads an empty map, which gives an empty network list.
      loaded(o.reply ? o.reply->values : QVariantMap());
      return;
    }
    // Only outcomes that end in a message raise an alert; any other failure ends silently once the
    // spinner stops.
    if (o.end == st::ExchangeOutcome::End::Message)
      host.showAlertErrorMessage(o.text([&host](std::string_view k) { return host.lookup(k); }));
  });
}

void NetworkPageGroup::showWifiList(PageHost &host) {
  PanelControls &c = host.panel().controls();
  if (!c.wifiListScrollView || !c.wifiListOutlineView) return;
  setSpecFrame(c.wifiListScrollView, wifi_.listFrame);
  c.wifiListOutlineView->clearSelection();
  c.wifiListScrollView->show();
  if (model_ && wifi_.selectedIndex >= 0)
    c.wifiListOutlineView->setCurrentIndex(model_->index(wifi_.selectedIndex));
  // The arrow button is placed beside the selected row only when the builder says it is shown;
  // otherwise -1 hides it.
  SettingPanel::placeRowArrow(c.wifiListOutlineView, c.wifiIPSettingButton,
                              wifi_.buttonShown ? wifi_.selectedIndex : -1, wifi_.buttonFrame.x);
}

void NetworkPageGroup::rowChosen(int row, PageHost &host) {
  host_ = &host;
  wifiSelectedTempIndex_ = row;
  // A single click only records the row, and joining needs a double click. The "other" row is the
  // one row that opens the form on a single click.
  if (model_ && model_->isOtherRow(row)) openAddedNetworkForm(host);
}

void NetworkPageGroup::openAddedNetworkForm(PageHost &host) {
  PanelControls &c = host.panel().controls();
  c.cameraSettingTitle->setText(host.lookup("add"));
  SetHidden(c.wifiNetworkItemArray, true);
  Show(c.wifiCheckButton, false);
  Show(c.wifiListScrollView, false);
  Show(c.wifiIPSettingButton, false);
  // The SSID field is cleared and the security list reset to row 0 each time the form opens, so
  // nothing is left from an earlier entry.
  SetText(c.wifiSecurityArray[1], QString());
  SetHidden(c.wifiSecurityArray, false);
  c.doneButton->show();
  c.updateButton->hide();
  if (auto *m = qobject_cast<QStringListModel *>(c.additionalOutlineView->model())) {
    m->setStringList(host.panel().lists().wifiSecurityItemArray);
    c.additionalOutlineView->setCurrentIndex(m->index(0));
  }
  setSpecFrame(c.additionalScrollView, {275, 330, 420, 123.5});
  c.additionalScrollView->show();
}

void NetworkPageGroup::backToWifiMain(PageHost &host, bool fromForm) {
  PanelControls &c = host.panel().controls();
  // From the add-network form, the form is hidden and the title restored. From the Wi-Fi address
  // form, the shared wired rows and the segment control are hidden.
  if (fromForm) {
    SetHidden(c.wifiSecurityArray, true);
    c.additionalScrollView->hide();
    c.doneButton->hide();
    c.cameraSettingTitle->setText(host.lookup("wifi network"));
  } else {
    Show(c.wiredStateSegmentedControl, false);
    SetHidden(c.wiredNetworkItemArray, true);
  }
  c.cameraSettingTitle->show();
  Show(c.wifiCheckButton);
  SetHidden(c.wifiNetworkItemArray, false);
  c.cancelButton->show();
  c.updateButton->show();
  showWifiList(host);
}

void NetworkPageGroup::doubleClickedOnItem(int row, PageHost &host) {
  host_ = &host;
  const lk::WifiInfo *info = model_ ? model_->at(row) : nullptr;
  // Without a model, for a row out of range, or on the "other" row, a double click does nothing.
  if (!info || model_->isOtherRow(row)) return;
  wifiSelectedTempIndex_ = row;
  // The temporary index is recorded first, even when the row is the configured network and nothing
  // is sent.
  if (row == wifi_.selectedIndex) return;  // the network the camera already uses
  const QString ssid = info->ssid();
  // The name is measured in UTF-8 bytes, so 20 characters of 3 bytes each count as 60.
  if (st::Utf8LimitValidator::utf8Size(ssid) > st::WifiKeyRule::kSsidMaxBytes) {
    // Refused before the key is asked for: the block cannot carry the whole name.
    host.showAlertErrorMessage(QStringLiteral("%1 %2.").arg(host.lookup("ssid"), host.lookup("is too long")));
    return;
  }
  const int mode = info->securityMode();
  // An open network joins at once with an empty key. Any other mode asks for the key first, and a
  // prompt closed without "ok" reaches join as nullopt.
  if (mode == 0) {
    join(host, ssid, 0, QString());
    return;
  }
  // The key is asked for and never shown or logged.
  dialogs_.keyPrompt(QStringLiteral("Please enter wifi password"), [this, &host, ssid, mode](std::optional<QString> key) {
    join(host, ssid, mode, key);
  });
}

void NetworkPageGroup::join(PageHost &host, const QString &ssid, int mode, const std::optional<QString> &key) {
  const PageApply r = applyJoin(ssid, mode, key);
  if (!r.messageKey.isEmpty()) {
    host.showAlertErrorMessage(r.messageText([&host](std::string_view k) { return host.lookup(k); }));
    return;
  }
  // commitPatches returns false when the result sends nothing, so nothing is written or sent and
  // no alert is shown.
  if (!commitPatches(r)) return;
  newSelectedSsid_ = ssid;
  // The row is taken now, because another click could change wifiSelectedTempIndex_ while the join
  // runs.
  const int joined = wifiSelectedTempIndex_;
  deps_.runJoin(host, Request(host, st::Builder::setNetworkSettings, r.subPage),
                [this, &host, joined](const std::optional<QVariantMap> &reply) {
                  // A reply counts as arriving on tick 0. No reply is passed with secondsPassed
                  // equal to kJoinPollTicks, the poll's full length.
                  const JoinTick t = joinPollTick(reply, reply ? 0 : kJoinPollTicks);
                  if (t.adopt) {
                    wifi_.selectedIndex = joined;
                    configuredSsid_ = newSelectedSsid_;
                  }
                  // The stale list is hidden before the message is shown, and the new scan starts
                  // only after the message.
                  if (t.rescan) Show(host.panel().controls().wifiListScrollView, false);
                  if (!t.messageKey.isEmpty()) host.showAlertErrorMessage(host.lookup(t.messageKey.toStdString()));
                  if (t.rescan) scanNow(host);
                });
}

// ---------------------------------------------------------------------------------------------
// Buttons

bool NetworkPageGroup::updateClicked(int page, PageHost &host) {
  attachHost(host);
  PanelControls &c = host.panel().controls();
  const Lookup lookup = [&host](std::string_view k) { return host.lookup(k); };
  // Only a result that carries a message raises an alert. A result that simply sends nothing stays
  // silent.
  auto refuse = [&](const PageApply &r) {
    if (!r.messageKey.isEmpty()) host.showAlertErrorMessage(r.messageText(lookup));
  };
  switch (page) {
    case SETTING_PAGE_WIRED_NETWORK:
    case SETTING_PAGE_WIFI_NETWORK: {
      IpFormInput in;
      in.replyType = page;
      in.wiredSettings = page == SETTING_PAGE_WIRED_NETWORK;
      in.dhcp = dhcp_;
      in.newDhcpEnabled = newAddresses_.dhcp;
      in.loadedWifiEnabled = wifiPage_.wifiEnabled;
      // On the Wi-Fi page's main view the address rows are not shown (they may still hold the
      // wired page's): the Update writes the Wi-Fi interface's addresses as they were read.
      const bool formShown = page == SETTING_PAGE_WIRED_NETWORK || Visible(c.wiredStateSegmentedControl);
      const AddressState &known = page == SETTING_PAGE_WIRED_NETWORK ? wiredRead_ : newAddresses_;
      in.readTexts = known.texts();
      // When the form is not shown, the typed texts equal the read ones. For example, pressing
      // Update on the Wi-Fi main view sends back the addresses from the last read or scan
      // unchanged.
      for (size_t i = 0; i < 5; ++i) in.texts[i] = formShown ? TextOf(c.wiredNetworkItemArray[2 * i + 1]) : in.readTexts[i];
      const IpApply r = applyIpSettings(in);
      // A refused form leaves the blocks as they were and sends nothing.
      if (!commitPatches(r)) {
        refuse(r);
        return true;
      }
      // The Wi-Fi address values are kept as the panel now knows them, so the next opening of the
      // form shows what was sent.
      if (r.newDhcpEnabled) newAddresses_.dhcp = *r.newDhcpEnabled;
      if (r.newTexts) {
        newAddresses_.ip = (*r.newTexts)[0], newAddresses_.netmask = (*r.newTexts)[1];
        newAddresses_.gateway = (*r.newTexts)[2], newAddresses_.dns1 = (*r.newTexts)[3];
        newAddresses_.dns2 = (*r.newTexts)[4];
      }
      host.startWrite(Request(host, st::Builder::setNetworkSettings, r.subPage));
      return true;
    }
    case SETTING_PAGE_ADVANCE: {
      // The confirmation guards a new password: the camera's own, left as read, needs none.
      const QString password = TextOf(c.advanceItemArray[5]);
      // A password left as read, with an empty confirmation, confirms itself. For example, with
      // "abc" read, "abc" typed and no confirmation, "abc" is confirmed. With "abd" typed and no
      // confirmation, the empty confirmation goes to applyPppoe as typed.
      const QString confirm = password == pppoeReadPassword_ && TextOf(c.advanceItemArray[7]).isEmpty()
                                  ? password
                                  : TextOf(c.advanceItemArray[7]);
      const PageApply r = applyPppoe(pppoeEnabled_, TextOf(c.advanceItemArray[3]), password, confirm);
      if (!commitPatches(r)) {
        refuse(r);
        return true;
      }
      host.startWrite(Request(host, st::Builder::setNetworkSettings, r.subPage));
      return true;
    }
    case SETTING_PAGE_DATE_TIME: {
      st::Question q;
      q.message = host.lookup("changing timezone will have the device restart for applying the change.\n are you sure?");
      q.okLabel = host.lookup("ok");
      q.cancelLabel = host.lookup("cancel");
      // zone_ is read when the question is answered, not when Update is clicked. If the answer
      // leads to nothing to send, commitPatches returns false and nothing is written.
      dialogs_.confirm(q, [this, &host](bool ok) {
        const PageApply r = applyDateTime(ok, zone_);
        if (!commitPatches(r)) return;
        // Admin writes carry the result's flag as their second argument.
        host.startWrite(Request(host, st::Builder::setAdminSettings, r.subPage, r.flag));
      });
      return true;
    }
    case SETTING_PAGE_UPGRADE: {
      const PageApply r = applyUpgradeForm(TextOf(c.upgradeItemArray[1]), TextOf(c.upgradeItemArray[3]),
                                           TextOf(c.upgradeItemArray[5]), TextOf(c.upgradeItemArray[7]));
      // sends() is false both for a message and for a result with nothing to send; only the
      // message case raises an alert.
      if (!r.sends()) {
        refuse(r);
        return true;
      }
      goUpgradeNow(host, r);
      return true;
    }
    default: return false;
  }
}

void NetworkPageGroup::goUpgradeNow(PageHost &host, const PageApply &apply) {
  // The patch is committed before the upgrade request, and nothing is sent when the commit writes
  // nothing. false asks for the FTP variant; the call's result is not used here.
  if (!commitPatches(apply)) return;
  deps_.sendUpgrade(host.camID(), host.adminUser(), host.adminPassword(), false);
  openProgress();
}

void NetworkPageGroup::openProgress() {
  UpgradeProgressDialog::Deps d;
  d.snapshot = deps_.upgradeSnapshot;
  if (deps_.makeProgressTicker) d.ticker = deps_.makeProgressTicker();
  // The lookup holds the host pointer as it was at opening time, and only when a host is known.
  if (host_) d.lookup = [host = host_](std::string_view k) { return host->lookup(k); };
  // make_unique replaces any earlier progress dialog, which is destroyed here.
  progress_ = std::make_unique<UpgradeProgressDialog>(dialogs_, std::move(d));
  progress_->open();
}

bool NetworkPageGroup::editingStart(PageHost &host) const {
  // The open editor is recognised only by its title, so showDaylightEditor must set the title
  // before the combos change.
  return host.panel().controls().cameraSettingTitle->text() == host.lookup("start time");
}

bool NetworkPageGroup::doneClicked(int page, PageHost &host) {
  host_ = &host;
  PanelControls &c = host.panel().controls();
  // On the Wi-Fi page, "done" matters only while the add-network form is visible.
  if (page == SETTING_PAGE_WIFI_NETWORK && Visible(c.additionalScrollView)) {
    const QModelIndex chosen = c.additionalOutlineView->currentIndex();
    // No security row chosen passes -1, which gives an open network. On success the list rows are
    // replaced, and on failure the form stays open.
    const QString msg = applyAddedNetwork(TextOf(c.wifiSecurityArray[1]), chosen.isValid() ? chosen.row() : -1, wifi_);
    if (!msg.isEmpty()) {
      host.showAlertErrorMessage(host.lookup(msg.toStdString()));
      return true;
    }
    if (model_) model_->setRows(wifi_.rows, wifi_.selectedIndex);
    backToWifiMain(host, true);
    return true;
  }
  // A visible month combo means a daylight editor is open, so its edited values become the
  // committed ones.
  if (page == SETTING_PAGE_DATE_TIME && Visible(c.comboBox_DaylightTimeMonth)) {
    commitDaylightEditor(editingStart(host), zone_);
    showTimeZoneView(host);
    return true;
  }
  // Returning false leaves "done" on any other page to the caller.
  return false;
}

bool NetworkPageGroup::cancelClicked(int page, PageHost &host) {
  host_ = &host;
  PanelControls &c = host.panel().controls();
  SettingPanel &p = host.panel();
  switch (page) {
    case SETTING_PAGE_INFORMATION: SetHidden(c.informationItemArray, true); return true;
    case SETTING_PAGE_WIRED_NETWORK:
    case SETTING_PAGE_ADVANCE:
    case SETTING_PAGE_UPGRADE: p.hideUIComponent(page); return true;
    case SETTING_PAGE_WIFI_NETWORK:
      // Cancel steps back one level: the form or the address view returns to the Wi-Fi main view,
      // and the main view hides the page.
      if (Visible(c.additionalScrollView)) backToWifiMain(host, true);
      else if (Visible(c.wiredStateSegmentedControl)) backToWifiMain(host, false);
      else p.hideUIComponent(page);
      return true;
    case SETTING_PAGE_DATE_TIME:
      // An open editor returns to the zone view, and its uncommitted edits stay in startNew or
      // endNew. The zone view returns to the date/time rows, which hide the Update button.
      // Otherwise the page's rows are hidden.
      if (Visible(c.comboBox_DaylightTimeMonth)) {
        showTimeZoneView(host);
      } else if (Visible(c.comboBox_TimeZone)) {
        c.cancelButton->show();
        c.cameraSettingTitle->show();
        SetHidden(c.timeZoneItemArray, true);
        Show(c.daylightSavingTimeCheckButton, false);
        Show(c.comboBox_TimeZone, false);
        SetHidden(c.dateTimeItemArray, false);
        c.updateButton->hide();
      } else {
        SetHidden(c.dateTimeItemArray, true);
      }
      return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Date/time views

void NetworkPageGroup::showTimeZoneView(PageHost &host) {
  PanelControls &c = host.panel().controls();
  c.cancelButton->show();
  c.updateButton->show();
  c.doneButton->hide();
  c.cameraSettingTitle->setText(host.lookup("date/time"));
  c.cameraSettingTitle->show();
  // The daylight editor's three combos are hidden whenever the zone view shows.
  for (QComboBox *cb : {c.comboBox_DaylightTimeMonth, c.comboBox_DaylightTimeWeek, c.comboBox_DaylightTimeDay})
    Show(cb, false);
  SetHidden(c.dateTimeItemArray, true);
  if (c.comboBox_TimeZone) {
    c.comboBox_TimeZone->setCurrentIndex(zone_.timeZone);
    c.comboBox_TimeZone->show();
  }
  if (c.daylightSavingTimeCheckButton) {
    c.daylightSavingTimeCheckButton->setChecked(zone_.dstEnabled);
    Show(c.daylightSavingTimeCheckButton, zone_.checkBoxShown);
  }
  Show(c.timeZoneItemArray[0]);
  if (auto *b = qobject_cast<BorderedLabel *>(c.timeZoneItemArray[0]))
    b->setTextColor(zone_.labelWhite ? QColor(Qt::white) : QColor(Qt::gray));
  Show(c.timeZoneItemArray[1], zone_.startEndShown);
  Show(c.timeZoneItemArray[2], zone_.startEndShown);
}

void NetworkPageGroup::showDaylightEditor(PageHost &host, bool start) {
  PanelControls &c = host.panel().controls();
  c.cameraSettingTitle->setText(host.lookup(start ? "start time" : "end time"));
  c.cameraSettingTitle->show();
  c.updateButton->hide();
  c.doneButton->show();
  c.cancelButton->show();
  Show(c.comboBox_TimeZone, false);
  Show(c.daylightSavingTimeCheckButton, false);
  SetHidden(c.timeZoneItemArray, true);
  const DstPoint &p = start ? zone_.startNew : zone_.endNew;
  // A value the lists lack (a fifth week, a thirteenth month) shows as the camera's number; the
  // point keeps it, so "done" and "update" give it back unchanged.
  auto pick = [](QComboBox *cb, int row, int asRead) {
    if (!cb) return;
    selectRowOrShowValue(cb, row, QString::number(asRead));
    cb->show();
  };
  // The week is shown as the camera's number, one above the row. For example, week 4 (a fifth
  // week) has no row, so it shows "5", and "done" keeps the 4.
  pick(c.comboBox_DaylightTimeWeek, p.weekRow(), p.week + 1);
  pick(c.comboBox_DaylightTimeDay, p.weekdayRow(), p.weekday);
  pick(c.comboBox_DaylightTimeMonth, p.monthRow(), p.month);
}

bool NetworkPageGroup::fieldClicked(int tag, QWidget *, PageHost &host) {
  attachHost(host);
  // These tags mean something only on the date/time page; on other pages they fall through to the
  // caller.
  if (host.replyType() != SETTING_PAGE_DATE_TIME) return false;
  PanelControls &c = host.panel().controls();
  switch (tag) {
    case TAG_DATE_TIME_ZONE:
      // Every opening starts over from the last reply: an unsent edit is dropped.
      zone_ = loadTimeZoneInfo(lastDateTime_, Visible(c.daylightSavingTimeCheckButton));
      showTimeZoneView(host);
      return true;
    case TAG_DAYLIGHT_START:
    case TAG_DAYLIGHT_END: showDaylightEditor(host, tag == TAG_DAYLIGHT_START); return true;
    default: return false;
  }
}

bool NetworkPageGroup::checkClicked(QAbstractButton *box, PageHost &host) {
  host_ = &host;
  PanelControls &c = host.panel().controls();
  if (box == c.daylightSavingTimeCheckButton) {
    zone_.dstEnabled = box->isChecked();
    // The start and end rows show only when daylight saving is both checked and offered by the
    // zone.
    zone_.startEndShown = zone_.dstEnabled && zone_.dstApplicable;
    Show(c.timeZoneItemArray[1], zone_.startEndShown);
    Show(c.timeZoneItemArray[2], zone_.startEndShown);
    return true;
  }
  if (box == c.pppoeCheckButton) {
    pppoeEnabled_ = box->isChecked();
    // Rows from index 2 on follow the check, while rows 0 and 1 always stay shown.
    for (size_t i = 2; i < c.advanceItemArray.size(); ++i) Show(c.advanceItemArray[i], pppoeEnabled_);
    return true;
  }
  if (box == c.wifiCheckButton) {
    // While a scan or a join runs the click is undone.
    if (Visible(c.progressIndicator)) {
      const QSignalBlocker quiet(box);
      box->setChecked(!box->isChecked());
      return true;
    }
    wifiPage_.wifiEnabled = box->isChecked();
    // The shared network block takes the new state at once, without waiting for Update.
    lk::gOtherSettings_network.wifi_on = wifiPage_.wifiEnabled ? 1 : 0;
    if (wifiPage_.wifiEnabled) {
      scanNow(host);
    } else {
      Show(c.wifiListScrollView, false);
      Show(c.wifiIPSettingButton, false);
    }
    return true;
  }
  return false;
}

bool NetworkPageGroup::comboChanged(int tag, int index, PageHost &host) {
  host_ = &host;
  // Tags outside this range return false, so the caller handles them.
  if (tag < COMBO_TIME_ZONE || tag > COMBO_DAYLIGHT_MONTH) return false;
  // An index outside its list is still consumed (returns true) but changes nothing and redraws
  // nothing.
  if (!comboSelectionChanged(tag, index, editingStart(host), night_, zone_)) return true;
  if (tag == COMBO_TIME_ZONE) {
    PanelControls &c = host.panel().controls();
    // The box is unchecked to match the reset of dstEnabled done when the zone changed.
    if (c.daylightSavingTimeCheckButton) c.daylightSavingTimeCheckButton->setChecked(false);
    showTimeZoneView(host);
  }
  return true;
}

bool NetworkPageGroup::segmentChanged(int tag, int segment, PageHost &host) {
  host_ = &host;
  if (tag != 0) return false;
  // Segment 0 means DHCP. Both the wired flag and the Wi-Fi form's flag take the choice, whichever
  // page is shown.
  dhcp_ = newAddresses_.dhcp = segment == 0;
  PanelControls &c = host.panel().controls();
  const AddressRowsView v = addressRowsView(dhcp_);
  for (size_t i = 0; i < c.wiredNetworkItemArray.size(); ++i) {
    QWidget *w = c.wiredNetworkItemArray[i];
    if (!w) continue;
    w->setEnabled(v.enabled);
    if (auto *e = qobject_cast<QLineEdit *>(w)) e->setReadOnly(!(i % 2 ? v.valuesEditable : v.labelsEditable));
  }
  return true;
}

bool NetworkPageGroup::buttonClicked(PageButton which, PageHost &host) {
  host_ = &host;
  PanelControls &c = host.panel().controls();
  switch (which) {
    case PageButton::WifiIpSetting:
      // The same rows show the Wi-Fi interface's addresses from the scan.
      c.cameraSettingTitle->hide();
      SetHidden(c.wifiNetworkItemArray, true);
      Show(c.wifiCheckButton, false);
      Show(c.wifiListScrollView, false);
      Show(c.wifiIPSettingButton, false);
      // The shared rows now show the Wi-Fi interface's addresses from the last read or scan, with
      // their own DHCP flag.
      dhcp_ = newAddresses_.dhcp;
      showAddresses(host, newAddresses_);
      c.updateButton->show();
      return true;
    case PageButton::CheckFirmware: {
      VersionCheckFlow::Deps d;
      d.dialogs = &dialogs_;
      d.lookup = [&host](std::string_view k) { return host.lookup(k); };
      const QString camID = host.camID();
      // The camera facts are fetched when the check asks for them, for the camera id fixed at the
      // click.
      d.camera = [this, camID] { return deps_.camera(camID); };
      d.jsonCatalogue = deps_.jsonCatalogue;
      d.clientModelMapping = deps_.clientModelMapping;
      d.probe = [&host](std::function<void(const QVariantMap &)> accepted) {
        // The probe is a read of sub-page 0 with a budget of 30; the callback receives the reply
        // when it arrives.
        host.startRead(Request(host, st::Builder::getPushAlarmSettings, 0), 30, std::move(accepted));
      };
      d.sendAddressUpgrade = [this, &host] {
        return deps_.sendUpgrade(host.camID(), host.adminUser(), host.adminPassword(), true);
      };
      d.openProgress = [this] { openProgress(); };
      // A new flow replaces, and destroys, any earlier one.
      versionCheck_ = std::make_unique<VersionCheckFlow>(std::move(d));
      versionCheck_->check();
      return true;
    }
    default: return false;
  }
}

}  // namespace ostrel::pages
