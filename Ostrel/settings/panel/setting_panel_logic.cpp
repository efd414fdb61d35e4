/*
 * Holds the logic behind the settings panel: it runs camera reads and writes through a
 * SettingsExchange, lays out the camera-setting page list, and keeps the stream, video and
 * night-mode values the user edits until they are sent. A PanelPollTicker drives the exchange from
 * the panel's poll timer, so starting, cancelling and the temperature poll all share that timer.
 * Loads, clicks and buttons of individual camera-setting pages go to the registered PageGroups:
 * first to the group owning replyType_, the page last opened, otherwise to each group in order
 * until one claims them. The stream and video tabs keep their state in video_, lists_ and the
 * option-list fields, and write it to a shared settings record only when credentials are given.
 * attach must run before any method that touches the panel or the exchange, since both are set
 * there and most methods use them unchecked.
 */
#include "settings/panel/setting_panel_logic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QScrollArea>
#include <QStringListModel>

#include "base/log.h"
#include "link/cam_info.h"
#include "link/result_wait.h"
#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "settings/core/admin_session.h"
#include "settings/core/option_list_frame.h"
#include "settings/core/place_text.h"
#include "settings/core/video_request_queue.h"
#include "settings/panel/own_value_combo.h"
#include "settings/panel/panel_geometry.h"
#include "settings/panel/panel_tag.h"
#include "settings/panel/panel_text_limits.h"
#include "settings/panel/panel_widgets.h"
#include "settings/panel/setting_panel.h"
#include "ui/cam_id_validator.h"

namespace ostrel::panel {

using settings::Builder;
using settings::ExchangeOutcome;
using settings::ExchangeSpec;
using settings::SettingsRequest;

namespace {

// Index into link::gIPCSettings_ipad: videoReadFinished and the camera-information section read
// this record, and the video write in authenicationDone stores video_ into it before sending.
constexpr int kSettingsSlot = 6;  // the video record the settings tabs read and write

// The exchange's ticks are the panel's poll: a tab switch stops that poll, so it stops the
// exchange's ticks too, and the panel's temperature poll and the exchange never tick together.
// The panel may go first at shutdown: then there is nothing left to tick or stop.
class PanelPollTicker : public settings::Ticker {
 public:
  explicit PanelPollTicker(SettingPanel *panel) : panel_(panel) {}
  void start(std::function<void()> tick) override {
    if (panel_) panel_->poll().start(std::move(tick));
  }
  void stop() override {
    if (panel_) panel_->poll().ticker().stop();
  }
  bool active() const override { return panel_ && panel_->poll().active(); }

 private:
  // QPointer becomes null once the panel is destroyed, which is what the null tests in start, stop
  // and active rely on.
  QPointer<SettingPanel> panel_;
};

// Dispatches on the widget's type. BorderedLabel is tried before QLabel, so a widget that casts to
// both gets BorderedLabel's own setText. A widget of any other type is left unchanged.
void setText(QWidget *w, const QString &text) {
  if (auto *e = qobject_cast<QLineEdit *>(w)) e->setText(text);
  else if (auto *b = qobject_cast<BorderedLabel *>(w)) b->setText(text);
  else if (auto *l = qobject_cast<QLabel *>(w)) l->setText(text);
}

// Same dispatch order as setText. Any other widget type, or a null widget, gives an empty string.
QString textOf(QWidget *w) {
  if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
  if (auto *b = qobject_cast<BorderedLabel *>(w)) return b->text();
  if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
  return {};
}

// Works on any range of QWidget pointers (the control arrays, initializer lists) and skips null
// entries.
template <typename Range>
void setHidden(const Range &r, bool hidden) {
  for (QWidget *w : r)
    if (w) w->setHidden(hidden);
}

// Uses isHidden, not isVisible: a widget that was not explicitly hidden counts as visible even if
// a parent of it is hidden.
bool visible(const QWidget *w) { return w && !w->isHidden(); }

// Header i sits 40 below header i-1, starting at y 500: header 0 at 500, header 3 at 380,
// headerFrame(5) at 300.
SpecFrame headerFrame(int i) { return {30, 500.0 - 40.0 * i, 200, 40}; }
// The page items' frames as the panel builds them.
SpecFrame builtItemFrame(int index) {
  double y = 500.0 - 40.0 * index;
  if (index <= 2) y = 420.0 - 40.0 * index;
  else if (index >= 7 && index <= 9) y = 620.0 - 40.0 * index;
  else if (index == 10) y = 100;
  return {30, y, 200, 40};
}

// One page item of the camera-setting list.
struct PageItem {
  int tag;
  std::array<int, 5> hide;
  int hideCount;
  const char *title;
  Builder builder;
  int subPage;
  bool sends;
};
// Searched in pageItemClicked by tag. Each page of a section lists the same hide codes, so opening
// one page hides whichever sibling page of its section was showing. The reboot item is not here;
// pageItemClicked handles it before this search.
constexpr PageItem kPageItems[] = {
    {10, {10, 12}, 2, "wired network", Builder::getNetworkSettings, 1, true},
    {11, {10, 12}, 2, "wifi network", Builder::getNetworkSettings, 2, true},
    {12, {10, 12}, 2, "advance", Builder::getNetworkSettings, 3, true},
    {13, {13, 14, 20, 15, 16}, 5, "email alarm", Builder::getScheduleSettings, 1, true},
    {14, {13, 14, 20, 15, 16}, 5, "speaker alarm", Builder::getScheduleSettings, 5, true},
    {15, {13, 14, 20, 15, 16}, 5, "SD card", Builder::getScheduleSettings, 3, true},
    {16, {13, 14, 20, 15, 16}, 5, "scheduling", Builder::getScheduleSettings, 2, true},
    {17, {17, 18}, 2, "date/time", Builder::getAdminSettings, 2, true},
    {18, {17, 18}, 2, "upgrade", Builder::getAdminSettings, 0, false},
    {20, {13, 14, 20, 15, 16}, 5, "nas/cloud", Builder::GetDropBoxSettings, 0, true},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure pieces

std::string checkCameraForm(const QString &name, const QString &camID, const QString &password) {
  // Returns the first failing check's message, which formDone passes through tr_, or an empty
  // string when all pass. The ID check looks only at length, so a 9-character ID of any characters
  // passes; formDone checks usability separately.
  if (name.isEmpty()) return "camera Name cannot be empty";
  if (camID.size() < 9) return "camID must be 9 digits";
  if (password.isEmpty()) return "password cannot be empty";
  return {};
}

// Headers at 500, 460, 420 and 380; every item is left unset, so applyPageList hides all page
// items.
PageListLayout pageListClosed() {
  PageListLayout l;
  for (int i = 0; i < 4; ++i) l.headers[size_t(i)] = headerFrame(i);
  return l;
}

// Headers 0 and 1 stay where they are; headers 2 and 3 drop to headerFrame(5) and headerFrame(6),
// 300 and 260, leaving rows 420, 380 and 340 for the three network items.
PageListLayout pageListNetwork(const std::array<SpecFrame, 4> &current) {
  PageListLayout l;
  l.headers = current;
  for (int i = 2; i < 4; ++i) l.headers[size_t(i)] = headerFrame(i + 3);
  for (int i = 0; i <= 2; ++i) l.items[size_t(i)] = builtItemFrame(i);
  return l;
}

// n counts the rows the schedule section opens: email alarm and scheduling always, plus one for
// each flag. Header 3 goes one row below the last item: 380 - 40 * n. With all three flags n is 5:
// items 3, 4, 10, 5 and 6 take 380, 340, 300, 260 and 220, and header 3 takes 180. With none,
// items 3 and 6 take 380 and 340 and header 3 takes 300.
PageListLayout pageListSchedule(const std::array<SpecFrame, 4> &current, bool dropbox, bool speaker, bool sdcard) {
  PageListLayout l;
  l.headers = current;
  const int n = (dropbox ? 3 : 2) + (speaker ? 1 : 0) + (sdcard ? 1 : 0);
  l.headers[2] = {30, 420, 200, 40};
  l.headers[3] = headerFrame(3 + n);
  // The order of the next calls sets the vertical order: speaker, nas/cloud, SD card, then
  // scheduling last.
  double y = 380;
  l.items[3] = SpecFrame{30, y, 200, 40};
  auto next = [&](int item) {
    y -= 40;
    l.items[size_t(item)] = SpecFrame{30, y, 200, 40};
  };
  if (speaker) next(4);
  if (dropbox) next(10);
  if (sdcard) next(5);
  next(6);
  return l;
}

// Headers stay in the closed positions, so the three admin items fit under header 3 at 380: items
// 7, 8 and 9 at 340, 300 and 260.
PageListLayout pageListAdmin() {
  PageListLayout l = pageListClosed();
  for (int i = 7; i <= 9; ++i) l.items[size_t(i)] = builtItemFrame(i);
  return l;
}

// ---------------------------------------------------------------------------------------------

SettingPanelLogic::SettingPanelLogic(PanelLogicEnv env) : env_(std::move(env)) {
  if (!env_.link) env_.link = &settings::EngineSettingsLink::instance();
  if (!env_.model) env_.model = link::ShareData::instance();
  if (!env_.queue) env_.queue = &settings::VideoRequestQueue::instance();
  if (!env_.lookup) env_.lookup = settings::defaultLookup();
  // The default language is the first of the locale's UI languages, or an empty string when the
  // list is empty.
  if (!env_.language) env_.language = [] {
    const QStringList langs = QLocale().uiLanguages();
    return langs.isEmpty() ? QString() : langs.first();
  };
  // fetch_xor returns the old level, so xor-ing the bit again gives the new one: from level 0 with
  // bit 4, the call returns 4, meaning the bit is now on.
  if (!env_.toggleLogBit) env_.toggleLogBit = [](uint32_t bit) { return debugLevel.fetch_xor(bit) ^ bit; };
  fixed_ = settings::fixedLists(env_.lookup);
}

// The completion lambdas handed to the exchange capture this, so a running exchange is cancelled
// before the logic goes away.
SettingPanelLogic::~SettingPanelLogic() {
  if (exchange_) exchange_->cancel();
}

// Must precede every other call that uses panel_ or exchange_. Both list models are parented to
// the panel, so Qt deletes them with it. Both click connections use the panel as their context, so
// they end when the panel does. A second attach replaces the exchange and makes new models.
void SettingPanelLogic::attach(SettingPanel *panel) {
  panel_ = panel;
  exchange_ = std::make_unique<settings::SettingsExchange>(*env_.link, *env_.model,
                                                           std::make_unique<PanelPollTicker>(panel), *env_.queue);
  PanelControls &c = panel->controls();
  optionModel_ = new QStringListModel(panel);
  additionalModel_ = new QStringListModel(panel);
  c.optionOutlineView->setModel(optionModel_);
  c.additionalOutlineView->setModel(additionalModel_);
  QObject::connect(c.optionOutlineView, &QAbstractItemView::clicked, panel,
                   [this](const QModelIndex &i) { chooseRow(LIST_OPTION, i.row()); });
  QObject::connect(c.additionalOutlineView, &QAbstractItemView::clicked, panel,
                   [this](const QModelIndex &i) { chooseRow(LIST_ADDITIONAL, i.row()); });
}

// Null groups are ignored. The order of addition is the order in which every broadcast loop offers
// an event, and the first group to claim it wins.
void SettingPanelLogic::addPageGroup(std::shared_ptr<PageGroup> group) {
  if (group) groups_.push_back(std::move(group));
}

// Returns the first group that owns the page, or null when none does; pages without a group fall
// through to the broadcast loops or to layoutPageList.
PageGroup *SettingPanelLogic::groupFor(int page) const {
  for (const auto &g : groups_)
    if (g->ownsPage(page)) return g.get();
  return nullptr;
}

QString SettingPanelLogic::lookup(std::string_view key) const { return env_.lookup(key); }
PanelNode *SettingPanelLogic::node() const { return panel_ ? panel_->nodeData().get() : nullptr; }
QString SettingPanelLogic::camID() const {
  PanelNode *n = node();
  return n ? n->camID() : QString();
}
// The current tab is stored as the cancel button's panel tag, so this needs an attached panel.
int SettingPanelLogic::currentTab() const { return panelTag(panel_->controls().cancelButton); }
// True only when the exchange reports running and the panel's poll is also active.
bool SettingPanelLogic::exchangeRunning() const { return exchange_ && exchange_->running() && panel_->poll().active(); }

void SettingPanelLogic::showSpinner() {
  panel_->controls().progressIndicator->show();
  panel_->controls().progressIndicator->startAnimation();
}
void SettingPanelLogic::hideSpinner() {
  panel_->controls().progressIndicator->stopAnimation();
  panel_->controls().progressIndicator->hide();
}

// The poll is stopped even when there is no exchange, which also ends a temperature poll in
// progress.
void SettingPanelLogic::cancelExchange() {
  if (exchange_) exchange_->cancel();
  panel_->poll().stop();
}
void SettingPanelLogic::stopPoll() {
  cancelExchange();
  hideSpinner();
}

void SettingPanelLogic::showAlertErrorMessage(const QString &text) {
  if (env_.dialogs) env_.dialogs->alert(text);
}

// Fills the camera ID and the stored admin credentials at call time; callers that need other
// credentials overwrite r.user and r.password afterwards, as the night-mode write does.
SettingsRequest SettingPanelLogic::request(Builder builder, int subPage, int flag) const {
  SettingsRequest r;
  r.builder = builder;
  r.camID = camID();
  r.user = user_;
  r.password = password_;
  r.subPage = subPage;
  r.flag = flag;
  return r;
}

// ---------------------------------------------------------------------------------------------
// Exchanges

void SettingPanelLogic::runRead(ExchangeSpec spec, int page, std::function<void(const QVariantMap &)> loaded) {
  // The spinner shown here is hidden in readFinished. The page travels beside the spec so the
  // completion knows which page's form to fill.
  showSpinner();
  exchange_->start(spec, [this, page, loaded = std::move(loaded)](const ExchangeOutcome &o) {
    readFinished(page, o, loaded);
  });
}

// Order of steps: hide the spinner; record or drop the admin login; stop on failure; then a
// caller's loaded callback takes precedence over everything else, the reboot page is ignored, the
// owning group loads the values, and only then comes the page-list fallback.
void SettingPanelLogic::readFinished(int page, const ExchangeOutcome &o,
                                     const std::function<void(const QVariantMap &)> &loaded) {
  hideSpinner();
  if (page == SETTING_PAGE_ADMIN_LOGIN) {
    // The session keeps a login the camera took, for this camera's other settings windows.
    if (o.loaded()) settings::AdminSession::remember(camID(), {user_, password_});
    else if (o.failedReason == settings::kReasonWrongAdmin) settings::AdminSession::forget(camID());
  }
  if (!o.loaded()) {
    // Only an outcome that ends in a message raises an alert; any other failed end closes
    // silently.
    if (o.end == ExchangeOutcome::End::Message) showAlertErrorMessage(o.text(env_.lookup));
    return;
  }
  // A loaded outcome may still carry no reply; the page then loads from an empty map, where every
  // value reads as its default.
  const QVariantMap values = o.reply ? o.reply->values : QVariantMap();
  if (loaded) {
    loaded(values);
    return;
  }
  if (page == SETTING_PAGE_REBOOT) return;
  if (PageGroup *g = groupFor(page)) {
    g->load(page, values, *this);
    return;
  }
  // The login, the upgrade code and every page without a loader of its own.
  if (page == SETTING_PAGE_ADMIN_LOGIN || page == SETTING_PAGE_UPGRADE || page < 0 || page > 20) layoutPageList();
}

// Camera ID and credentials overwrite whatever r held. The page the result is routed to is
// replyType_ at start time, so the caller sets replyType_ first.
void SettingPanelLogic::startRead(SettingsRequest r, int budget, std::function<void(const QVariantMap &)> loaded) {
  r.camID = camID();
  r.user = user_;
  r.password = password_;
  ExchangeSpec spec = ExchangeSpec::read(r);
  spec.budget = budget;
  runRead(spec, replyType_, std::move(loaded));
}

// Every outcome, success included, ends in an alert with the outcome's text.
void SettingPanelLogic::startWrite(SettingsRequest r) {
  r.camID = camID();
  r.user = user_;
  r.password = password_;
  showSpinner();
  exchange_->start(ExchangeSpec::write(r), [this](const ExchangeOutcome &o) {
    hideSpinner();
    showAlertErrorMessage(o.text(env_.lookup));
  });
}

void SettingPanelLogic::seeIfRxAnySettingsReply(const link::SettingsTicket &ticket) {
  // The temperature tab's poll: it has its own ticket, taken by the panel before the request, and
  // its own count of ticks (a new ticket starts from 0).
  if (ticket.after != temperatureTicket_ || ticket.camID != temperatureCam_) {
    temperatureTicket_ = ticket.after;
    temperatureCam_ = ticket.camID;
    temperatureTicks_ = 0;
  }
  // Reading no reply is counted as one tick: ticks 1 to 29 wait, and the 30th stops the poll,
  // alerts and resets the count to 0.
  auto reply = env_.model->replyFor(ticket);
  if (!reply) {
    if (++temperatureTicks_ < 30) return;
    temperatureTicks_ = 0;
    panel_->poll().stop();
    showAlertErrorMessage(tr_(settings::kGetSettingsFailed));
    return;
  }
  // A reply ends the poll at once, whether the camera accepted the request or not.
  temperatureTicks_ = 0;
  panel_->poll().stop();
  const int code = reply->values.value(QStringLiteral("responseCode_i")).toInt();
  // A non-zero responseCode_i is a refusal; failedReason_i selects the message, with
  // kGetSettingsFailed as the fallback key. Missing keys read as 0.
  if (code != 0) {
    const int reason = reply->values.value(QStringLiteral("failedReason_i")).toInt();
    showAlertErrorMessage(tr_(settings::RefusalKey(reason, settings::kGetSettingsFailed)));
    return;
  }
  if (PageGroup *g = groupFor(SETTING_PAGE_TEMPERATURE_CHART)) g->load(SETTING_PAGE_TEMPERATURE_CHART, reply->values, *this);
}

// ---------------------------------------------------------------------------------------------
// Credentials

void SettingPanelLogic::showAuthenticationWindow(int purpose) {
  if (!env_.dialogs) return;
  env_.dialogs->credentials(tr_("please enter your administrator username and password"),
                            [this, purpose](std::optional<settings::Credentials> c) {
                              if (c) authenicationDone(*c, purpose);
                            });
}

// Three paths by purpose. Only the admin-login path keeps the entered credentials; the night-mode
// and video writes use them for that one request. Each path shows the spinner here and hides it in
// its completion.
void SettingPanelLogic::authenicationDone(const settings::Credentials &cr, int purpose) {
  if (!panel_) return;
  showSpinner();
  const QString id = camID();
  // Purpose 6 takes the same path as AUTH_FOR_CAMERA_SETTING.
  if (purpose == AUTH_FOR_CAMERA_SETTING || purpose == 6) {
    // The new credentials serve every later request, even when the camera refuses them.
    user_ = cr.user;
    password_ = cr.password;
    replyType_ = SETTING_PAGE_ADMIN_LOGIN;
    // The push-alarm read serves as the login check: readFinished, with page
    // SETTING_PAGE_ADMIN_LOGIN, remembers the credentials for this camera when it loads and
    // forgets them on a wrong-admin refusal.
    runRead(ExchangeSpec::read(request(Builder::getPushAlarmSettings)), SETTING_PAGE_ADMIN_LOGIN, {});
    return;
  }
  if (purpose == AUTH_FOR_NIGHT_MODE_SET) {
    // night_ is written into link::night_model_settings before the request, so the write sends the
    // values as edited.
    settings::NightModeMapper::store(night_, link::night_model_settings);
    SettingsRequest r = request(Builder::setNightModeSettings);
    r.user = cr.user;
    r.password = cr.password;
    exchange_->start(ExchangeSpec::write(r), [this](const ExchangeOutcome &o) {
      hideSpinner();
      showAlertErrorMessage(o.text(env_.lookup));
    });
    return;
  }
  // The video write (purpose 3 and any other).
  settings::VideoSettingsMapper::store(video_, videoModel_, link::gIPCSettings_ipad[kSettingsSlot]);
  exchange_->start(ExchangeSpec::videoWrite(id, cr), [this](const ExchangeOutcome &o) {
    hideSpinner();
    showAlertErrorMessage(o.text(env_.lookup));
  });
}

// ---------------------------------------------------------------------------------------------
// The page list

void SettingPanelLogic::applyPageList(const PageListLayout &l) {
  PanelControls &c = panel_->controls();
  for (size_t i = 0; i < 4; ++i) {
    setSpecFrame(c.cameraSettingTable[i], l.headers[i]);
    c.cameraSettingTable[i]->show();
  }
  for (size_t i = 0; i < l.items.size(); ++i) {
    QWidget *w = c.cameraSettingTable2[i];
    if (l.items[i]) {
      setSpecFrame(w, *l.items[i]);
      w->show();
    } else {
      w->hide();
    }
  }
}

// Only the four headers go back to their closed positions; page items keep their frames and
// visibility.
void SettingPanelLogic::layoutPageList() {
  PanelControls &c = panel_->controls();
  for (size_t i = 0; i < 4; ++i) {
    setSpecFrame(c.cameraSettingTable[i], headerFrame(int(i)));
    c.cameraSettingTable[i]->show();
  }
}

// tag is the header's index, 0 to 3. The current header frames are read before anything moves,
// because the network and schedule layouts keep headers 0 and 1 where they stand.
void SettingPanelLogic::headerClicked(int tag) {
  PanelControls &c = panel_->controls();
  PanelFlags &f = panel_->flags();
  std::array<SpecFrame, 4> current{};
  for (size_t i = 0; i < 4; ++i) current[i] = specFrame(c.cameraSettingTable[i]);
  auto hideInfo = [&] { setHidden(c.informationItemArray, true); };
  auto hideCodes = [&](std::initializer_list<int> codes) {
    for (int code : codes) panel_->hideUIComponent(code);
  };
  switch (tag) {
    // The information header never keeps an open page: it closes the list, hides every other
    // section's pages and reads again.
    case 0:  // information: always reloads
      showSpinner();
      applyPageList(pageListClosed());
      hideCodes({10, 12, 13, 14, 20, 15, 16, 17, 18});
      replyType_ = SETTING_PAGE_INFORMATION;
      runRead(ExchangeSpec::read(request(Builder::getInformation)), SETTING_PAGE_INFORMATION, {});
      return;
    case 1:
      // With the network section open (its first item visible) and one of its pages showing, the
      // layout stays and at most the done button is hidden. For the wifi page that happens only
      // when its check button or the wired control is showing. Any other replyType_ falls through
      // and lays the section out again.
      if (visible(c.cameraSettingTable2[0])) {
        if (replyType_ == 10 || replyType_ == 12) {
          c.doneButton->hide();
          return;
        }
        if (replyType_ == 11) {
          if (visible(c.wifiCheckButton) || visible(c.wiredStateSegmentedControl)) c.doneButton->hide();
          return;
        }
      }
      applyPageList(pageListNetwork(current));
      hideInfo();
      hideCodes({13, 14, 20, 15, 16, 17, 18});
      return;
    case 2:
      // Same rule for the schedule section, keyed on its first item: each open page decides from
      // its own widgets whether done is hidden, and any other replyType_ re-lays the section.
      if (visible(c.cameraSettingTable2[3])) {
        switch (replyType_) {
          case 13: if (visible(c.emailTriggerCheckButton)) c.doneButton->hide(); return;
          case 14: if (visible(c.speakerAlarmTestButton)) c.doneButton->hide(); return;
          case 16: if (!visible(c.schedulingScrollView)) c.doneButton->hide(); return;
          case 15: case 20: c.doneButton->hide(); return;
          default: break;
        }
      }
      applyPageList(pageListSchedule(current, f.dropbox_supported, f.speaker_supported, f.sdcard_supported));
      hideInfo();
      hideCodes({10, 12, 17, 18});
      return;
    case 3:
      // Same rule for the admin section: date/time hides done only when the daylight-month combo
      // is not showing, upgrade always hides it.
      if (visible(c.cameraSettingTable2[7])) {
        if (replyType_ == 17) {
          if (!visible(c.comboBox_DaylightTimeMonth)) c.doneButton->hide();
          return;
        }
        if (replyType_ == 18) {
          c.doneButton->hide();
          return;
        }
      }
      applyPageList(pageListAdmin());
      hideInfo();
      hideCodes({10, 12, 13, 14, 20, 15, 16});
      return;
    default: return;
  }
}

// Unknown tags do nothing. The search does not break, so if two entries shared a tag the last
// would win.
void SettingPanelLogic::pageItemClicked(int tag) {
  if (tag == SETTING_PAGE_REBOOT) {
    rebootClicked();
    return;
  }
  const PageItem *item = nullptr;
  for (const PageItem &p : kPageItems)
    if (p.tag == tag) item = &p;
  if (!item) return;
  PanelControls &c = panel_->controls();
  showSpinner();
  for (int i = 0; i < item->hideCount; ++i) panel_->hideUIComponent(item->hide[size_t(i)]);
  c.doneButton->hide();
  c.cancelButton->show();
  // The update button shows on every page but date/time.
  c.updateButton->setHidden(tag == SETTING_PAGE_DATE_TIME);
  setSpecFrame(c.updateButton, kUpdateFramePage);
  c.cameraSettingTitle->setText(tr_(item->title));
  c.cameraSettingTitle->show();
  // wiredSettings_ changes only for the three network pages, and is true only for the wired page.
  if (tag >= 10 && tag <= 12) wiredSettings_ = tag == 10;
  // replyType_ is set before the read, since later buttons and clicks route to the group owning
  // this page.
  replyType_ = tag;
  if (!item->sends) {
    // The upgrade form: filled in by the user, sent by its own button; the catalogue check
    // stands under it.
    setHidden(c.upgradeItemArray, false);
    c.checkFirmwareButton->show();
    hideSpinner();
    return;
  }
  runRead(ExchangeSpec::read(request(item->builder, item->subPage)), tag, {});
}

void SettingPanelLogic::rebootClicked() {
  // The spinner is hidden here because the read started by an earlier click shows it and the
  // reboot page loads nothing.
  replyType_ = SETTING_PAGE_REBOOT;
  hideSpinner();
  // The reboot has no form: the upgrade or date/time form of the admin page shown before goes,
  // with its buttons, which would not act on the reboot page.
  PanelControls &c = panel_->controls();
  panel_->hideUIComponent(SETTING_PAGE_DATE_TIME);
  panel_->hideUIComponent(SETTING_PAGE_UPGRADE);
  c.cameraSettingTitle->setText(tr_("reboot"));
  c.cameraSettingTitle->show();
  // Without a dialog service the reboot page shows only its title.
  if (!env_.dialogs) return;
  settings::Question q{tr_("are you sure to reboot the remote device?"), QString(), tr_("ok"), tr_("cancel")};
  env_.dialogs->confirm(q, [this](bool ok) {
    // An empty user_, meaning no admin credentials taken yet, sends nothing even after ok.
    if (!ok || user_.isEmpty()) return;
    showSpinner();
    exchange_->start(ExchangeSpec::reboot(request(Builder::reboot)), [this](const ExchangeOutcome &o) {
      hideSpinner();
      // As with reads, only a message end raises an alert; a quiet end leaves nothing to show.
      if (o.end == ExchangeOutcome::End::Message) showAlertErrorMessage(o.text(env_.lookup));
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Clicks

void SettingPanelLogic::textFiledClicked(QWidget *field) {
  if (!panel_ || !field) return;
  PanelControls &c = panel_->controls();
  const int tag = panelTag(field);
  const int tab = currentTab();
  // Common steps: one exchange at a time; what was sent is not withdrawn, its answer is dropped.
  if (panel_->poll().active()) hideSpinner();
  cancelExchange();
  panel_->setBackgroundImage(3);
  setSpecFrame(c.cancelButton, kCancelFramePage);
  // On the camera-setting tab the reboot item shows neither cancel nor done, since its
  // confirmation comes from a dialog.
  if (!(tab == SETTING_TAB_CAMERA_SETTING && tag == SETTING_PAGE_REBOOT)) {
    c.cancelButton->show();
    c.doneButton->show();
  }
  switch (tab) {
    case SETTING_TAB_CAMERA_SETTING: {
      const bool header = std::find(c.cameraSettingTable.begin(), c.cameraSettingTable.end(), field) !=
                          c.cameraSettingTable.end();
      const bool item = std::find(c.cameraSettingTable2.begin(), c.cameraSettingTable2.end(), field) !=
                        c.cameraSettingTable2.end();
      // A header or page item is recognised by its presence in the matching table, not by tag
      // alone, so a page field carrying a tag from 0 to 3 or 10 to 20 still goes to a group. Such
      // a field goes to the open page's group, or else to each group until one claims it.
      if (header && tag >= 0 && tag <= 3) headerClicked(tag);
      else if (item && tag >= 10 && tag <= 20) pageItemClicked(tag);
      else if (PageGroup *g = groupFor(replyType_)) g->fieldClicked(tag, field, *this);
      else
        for (const auto &g2 : groups_)
          if (g2->fieldClicked(tag, field, *this)) break;
      return;
    }
    case SETTING_TAB_VIDEO: {
      const bool header =
          std::find(c.videoSettingTable.begin(), c.videoSettingTable.end(), field) != c.videoSettingTable.end();
      // Headers open a section; the odd tags listed match the video cases of openOptionList. Other
      // tags only get the common steps above.
      if (header && tag >= 0 && tag <= 3) sectionClicked(tag);
      else if (tag == 11 || tag == 13 || tag == 15 || tag == 17 || tag == 19 || tag == 21 || tag == 31 || tag == 33)
        openOptionList(field, tag);
      return;
    }
    case SETTING_TAB_STREAM:
      // The stream tab's three option fields; other tags only get the common steps.
      if (tag == 1 || tag == 5 || tag == 7) openOptionList(field, tag);
      return;
    default: return;
  }
}

// The four video checkboxes change only video_; nothing reaches the camera until the update
// button's credential dialog completes.
void SettingPanelLogic::checkButtonClicked(QAbstractButton *box) {
  if (!panel_ || !box) return;
  PanelControls &c = panel_->controls();
  const bool on = box->isChecked();
  if (box == c.autoCheckButton) {
    video_.autoMode = on;
    // Auto mode hides the rows it overrides, so the microphone row must move with it.
    placeMicrophoneRow();
    return;
  }
  if (box == c.microphoneCheckButton) {
    video_.microphone = on;
    return;
  }
  if (box == c.timeDisplayCheckButton) {
    video_.osd = on;
    return;
  }
  if (box == c.videoFlipCheckButton) {
    video_.flip = on;
    return;
  }
  // The open page's group is asked first; if it declines, every group is asked in order, that one
  // included.
  if (PageGroup *g = groupFor(replyType_); g && g->checkClicked(box, *this)) return;
  for (const auto &g : groups_)
    if (g->checkClicked(box, *this)) return;
}

// The first group that claims the segment change takes it; unclaimed changes are dropped.
void SettingPanelLogic::changeStep(int tag, int segment) {
  for (const auto &g : groups_)
    if (g->segmentChanged(tag, segment, *this)) return;
}

// Night-mode combos are kept here and never offered to groups, even a tag in the range that no
// case handles. An index outside its list is ignored.
void SettingPanelLogic::comboBoxSelectionIsChanging(int tag, int index) {
  if (tag >= COMBO_BEGIN_HOUR && tag <= COMBO_LED_NUMBER) {
    const int hours = fixed_.arrayHour.size(), minutes = fixed_.arrayMinute.size();
    switch (tag) {
      case COMBO_BEGIN_HOUR:
        // Value and row are set to the same index, which replaces a value off the list that
        // showNightModeRows had shown as text.
        if (index >= 0 && index < hours) night_.startHour = night_.startHourRow = index;
        break;
      case COMBO_BEGIN_MINUTE:
        if (index >= 0 && index < minutes) night_.startMinute = night_.startMinuteRow = index;
        break;
      case COMBO_END_HOUR:
        if (index >= 0 && index < hours) night_.stopHour = night_.stopHourRow = index;
        break;
      case COMBO_END_MINUTE:
        if (index >= 0 && index < minutes) night_.stopMinute = night_.stopMinuteRow = index;
        break;
      case COMBO_LED_NUMBER:
        if (index >= 0 && index < fixed_.arrayledNumber.size()) {
          night_.ledNumberRow = index;
          // The lamp count comes from the row together with the current count, so the mapping may
          // depend on what the camera reported.
          night_.ledNumber = settings::lampCountOfRow(index, night_.ledNumber);
        }
        break;
      default: break;
    }
    return;
  }
  for (const auto &g : groups_)
    if (g->comboChanged(tag, index, *this)) return;
}

// Each generated handler offers its button to the groups in order and stops at the first that
// claims it.
#define OSTREL_PAGE_BUTTON(fn, which)               \
  void SettingPanelLogic::fn() {                    \
    for (const auto &g : groups_)                   \
      if (g->buttonClicked(PageButton::which, *this)) return; \
  }
OSTREL_PAGE_BUTTON(wifiIPSettingButtonClicked, WifiIpSetting)
OSTREL_PAGE_BUTTON(speakerTestBtnClicked, SpeakerTest)
OSTREL_PAGE_BUTTON(timeperiodButtonClicked, TimePeriod)
OSTREL_PAGE_BUTTON(checkFirmwareVerion, CheckFirmware)
OSTREL_PAGE_BUTTON(celsiusAndFahrenheitSwitchButtonClicked, CelsiusFahrenheit)
OSTREL_PAGE_BUTTON(handleDeleteSchduleItem, DeleteScheduleItem)
#undef OSTREL_PAGE_BUTTON

void SettingPanelLogic::pickerValueChanged(const QDateTime &picked) {
  // Offered to the groups in order; the first that claims the picked time takes it.
  for (const auto &g : groups_)
    if (g->pickerChanged(picked, *this)) return;
}

QStringList SettingPanelLogic::timeZoneNames() const { return settings::timeZoneLabels(); }

// ---------------------------------------------------------------------------------------------
// Buttons

void SettingPanelLogic::settingViewButtonClicked(QAbstractButton *button) {
  if (!panel_ || !button) return;
  PanelControls &c = panel_->controls();
  const int tab = panelTag(button);
  if (button == c.updateButton) {
    if (tab == SETTING_TAB_STREAM || tab == SETTING_TAB_VIDEO) {
      // currentStatusText shows only while the night-mode section is up, so its visibility chooses
      // between the night-mode write and the video write.
      showAuthenticationWindow(visible(c.currentStatusText) ? AUTH_FOR_NIGHT_MODE_SET : AUTH_FOR_VIDEO_SET);
    } else if (tab == SETTING_TAB_CAMERA_SETTING) {
      if (PageGroup *g = groupFor(replyType_)) g->updateClicked(replyType_, *this);
    }
    return;
  }
  if (button == c.cancelButton) {
    switch (tab) {
      case 0: case 1: case 2: case 6: case 7: case 8:
        if (delegate_) delegate_->handleShowSetting();
        return;
      case SETTING_TAB_STREAM:
      case SETTING_TAB_VIDEO: streamVideoButton(button, tab); return;
      case SETTING_TAB_CAMERA_SETTING:
        c.cameraSettingTitle->hide();
        c.updateButton->hide();
        c.cancelButton->hide();
        if (PageGroup *g = groupFor(replyType_)) g->cancelClicked(replyType_, *this);
        return;
      default: return;
    }
  }
  if (button == c.doneButton) {
    switch (tab) {
      case 0: case 1: case 2: case 7: case 9: formDone(tab); return;
      case SETTING_TAB_STREAM:
      case SETTING_TAB_VIDEO: streamVideoButton(button, tab); return;
      case SETTING_TAB_CAMERA_SETTING:
        if (PageGroup *g = groupFor(replyType_)) g->doneClicked(replyType_, *this);
        return;
      default: return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Stream and video tabs

bool SettingPanelLogic::nightModeSupported() const {
  PanelNode *n = node();
  const int model = n ? n->camModel() : 0;
  if (model <= 23 || model == 101 || model == 102) return link::CamInfo::isNightModeSupported(model);
  return link::ShareData::isFeature(0x4, n ? n->supported_features() : 0);
}

// Without a camera ID the spinner, shown by the caller, is hidden and nothing is sent.
void SettingPanelLogic::getVideoSetting() {
  if (!panel_) return;
  const QString id = camID();
  if (id.isEmpty()) {
    hideSpinner();
    return;
  }
  exchange_->start(ExchangeSpec::videoRead(id), [this](const ExchangeOutcome &o) { videoReadFinished(o); });
}

// On success the values come from the slot record. The model is taken from the camera's info when
// the model knows the camera, else from the record; the option lists are built for that model, and
// whichever of the two tabs is showing is laid out again.
void SettingPanelLogic::videoReadFinished(const ExchangeOutcome &o) {
  hideSpinner();
  if (!o.loaded()) {
    showAlertErrorMessage(o.text(env_.lookup));
    return;
  }
  link::IPC_CHANNEL_SETTINGS_T &record = link::gIPCSettings_ipad[kSettingsSlot];
  auto info = env_.model->GetCamInfo(camID());
  videoModel_ = info ? info->modelID() : record.model;
  settings::VideoSettingsMapper::load(record, videoModel_, video_);
  lists_ = settings::videoLists(videoModel_, env_.lookup);
  settings::VideoSettingsMapper::showOwnValues(record, video_, lists_);
  videoLoaded_ = true;
  const int tab = currentTab();
  if (tab == SETTING_TAB_STREAM) layoutStreamTab();
  else if (tab == SETTING_TAB_VIDEO) layoutVideoTab();
}

// A row outside the list, such as -1 or a value past the end, gives empty text rather than
// failing.
QString SettingPanelLogic::optionText(const QStringList &list, int row) const {
  return row >= 0 && row < list.size() ? list[row] : QString();
}

// Fields 1, 5 and 7 show the chosen bandwidth, resolution and frame rate; the checkboxes are
// raised above the table so they stay clickable.
void SettingPanelLogic::layoutStreamTab() {
  PanelControls &c = panel_->controls();
  setHidden(c.streamSettingTable, false);
  setText(c.streamSettingTable[1], optionText(lists_.bandwidth, video_.bandwidth));
  setText(c.streamSettingTable[5], optionText(lists_.resolution, video_.resolution));
  setText(c.streamSettingTable[7], optionText(lists_.frameRate, video_.frameRate));
  c.autoCheckButton->show();
  c.autoCheckButton->raise();
  c.autoCheckButton->setChecked(video_.autoMode);
  c.microphoneCheckButton->setChecked(video_.microphone);
  c.microphoneCheckButton->raise();
  placeMicrophoneRow();
}

// Auto mode hides rows 4 to 7 and moves the microphone row up into their place: y 420 with auto
// on, 340 with it off.
void SettingPanelLogic::placeMicrophoneRow() {
  PanelControls &c = panel_->controls();
  const bool on = video_.autoMode;
  for (int i = 4; i <= 7; ++i) c.streamSettingTable[size_t(i)]->setHidden(on);
  const double y = on ? 420 : 340;
  setSpecFrame(c.microphoneCheckButton, {170, y, 90, 40});
  setSpecFrame(c.streamSettingTable[8], {30, y, 200, 40});
  setSpecFrame(c.streamSettingTable[9], {110, y, 90, 40});
  c.microphoneCheckButton->show();
  c.streamSettingTable[8]->show();
  c.streamSettingTable[9]->show();
}

// Without night mode its header, index 2, is hidden and header 3 moves up from 380 to 420 to close
// the gap.
void SettingPanelLogic::layoutVideoTab() {
  PanelControls &c = panel_->controls();
  const bool night = nightModeSupported();
  setHidden(c.videoSettingTable, false);
  c.videoSettingTable[2]->setHidden(!night);
  setSpecFrame(c.videoSettingTable[3], {30, night ? 380.0 : 420.0, 200, 40});
}

// The place field shows place and frequency together, worded for the UI language.
QString SettingPanelLogic::placeFieldText() const {
  return settings::placeText(optionText(lists_.place, video_.place), optionText(lists_.frequency, video_.frequency),
                             env_.language(), env_.lookup);
}

// Null entries are skipped, so controls absent from this panel do no harm.
void SettingPanelLogic::hideNightControls() {
  PanelControls &c = panel_->controls();
  for (QWidget *w : std::initializer_list<QWidget *>{c.currentStatusText, c.ledNumberText, c.nightModeTitle,
                                                     c.scheduleText, c.comboBox_LedNumber, c.comboBox_beginHour,
                                                     c.comboBox_beginMinute, c.comboBox_endHour, c.comboBox_endMinute})
    if (w) w->hide();
}

// Sections 0, 1 and 3 each show their own items and hide the others; step3 then closes any open
// list and night-mode controls and puts the update button back at its tab frame. Section 2 reads
// the night-mode settings from the camera instead.
void SettingPanelLogic::sectionClicked(int tag) {
  PanelControls &c = panel_->controls();
  auto step3 = [&] {
    c.optionScrollView->hide();
    isShowOptionData_ = false;
    c.additionalScrollView->hide();
    setSpecFrame(c.updateButton, kUpdateFrameTab);
    hideNightControls();
  };
  switch (tag) {
    case 0: {
      for (QCheckBox *b : {c.timeDisplayCheckButton, c.videoFlipCheckButton}) {
        b->show();
        b->raise();
      }
      setHidden(c.videoItemArray, false);
      setText(c.videoItemArray[1], optionText(lists_.colour, video_.colour));
      setText(c.videoItemArray[3], optionText(lists_.brightness, video_.brightness));
      setText(c.videoItemArray[5], optionText(lists_.sharpness, video_.sharpness));
      setText(c.videoItemArray[7], optionText(lists_.lowLight, video_.lowLight));
      setText(c.videoItemArray[9], placeFieldText());
      setText(c.videoItemArray[11], optionText(lists_.preference, video_.preference));
      c.timeDisplayCheckButton->setChecked(video_.osd);
      c.videoFlipCheckButton->setChecked(video_.flip);
      setHidden(c.controlItemArray, true);
      setHidden(c.camInfoItemArray, true);
      step3();
      return;
    }
    case 1:
      c.timeDisplayCheckButton->hide();
      c.videoFlipCheckButton->hide();
      setHidden(c.videoItemArray, true);
      setHidden(c.controlItemArray, false);
      setText(c.controlItemArray[1], optionText(lists_.statusLed, video_.statusLed));
      setText(c.controlItemArray[3], optionText(lists_.motion, video_.motion));
      setHidden(c.camInfoItemArray, true);
      step3();
      return;
    case 3: {
      c.timeDisplayCheckButton->hide();
      c.videoFlipCheckButton->hide();
      setHidden(c.videoItemArray, true);
      setHidden(c.controlItemArray, true);
      setHidden(c.camInfoItemArray, false);
      const link::IPC_CHANNEL_SETTINGS_T &record = link::gIPCSettings_ipad[kSettingsSlot];
      setText(c.camInfoItemArray[1], QString::number(record.model));
      // var39 may fill its whole array with no terminator; strnlen bounds the length to the
      // array's size.
      setText(c.camInfoItemArray[3], QString::fromUtf8(record.var39, qsizetype(strnlen(record.var39, sizeof record.var39))));
      step3();
      return;
    }
    case 2:
      nightModeRead();
      return;
    default: return;
  }
}

// Everything else on the tab is hidden first, and the two lists are filled with the fixed mode and
// day/night rows before the read. The models are set back because a camera-setting page may have
// put its own into the views. The read is sent with empty credentials.
void SettingPanelLogic::nightModeRead() {
  PanelControls &c = panel_->controls();
  c.timeDisplayCheckButton->hide();
  c.videoFlipCheckButton->hide();
  setHidden(c.videoItemArray, true);
  setHidden(c.controlItemArray, true);
  setHidden(c.camInfoItemArray, true);
  c.optionScrollView->hide();
  isShowOptionData_ = false;
  c.additionalScrollView->hide();
  c.doneButton->hide();
  setSpecFrame(c.updateButton, kUpdateFramePage);
  hideNightControls();
  showSpinner();
  optionKind_ = OptionKind::NightMode;
  optionData_ = fixed_.arrayNightMode;
  additionalData_ = fixed_.arrayDayNight;
  if (c.optionOutlineView->model() != optionModel_) c.optionOutlineView->setModel(optionModel_);
  if (c.additionalOutlineView->model() != additionalModel_) c.additionalOutlineView->setModel(additionalModel_);
  optionModel_->setStringList(optionData_);
  additionalModel_->setStringList(additionalData_);
  c.optionOutlineView->clearSelection();
  c.additionalOutlineView->clearSelection();
  setSpecFrame(c.optionScrollView, {275, 350, 430, 123.5});
  setSpecFrame(c.additionalScrollView, {275, 210, 430, 83.5});
  SettingsRequest r = request(Builder::getNightModeSettings);
  r.user.clear();
  r.password.clear();
  exchange_->start(ExchangeSpec::read(r), [this](const ExchangeOutcome &o) {
    hideSpinner();
    if (!o.loaded()) {
      showAlertErrorMessage(o.text(env_.lookup));
      return;
    }
    nightModeLoaded(o.reply ? o.reply->values : QVariantMap());
  });
}

// Missing keys read as 0, so an absent flag is false.
void SettingPanelLogic::nightModeLoaded(const QVariantMap &v) {
  settings::NightModeMapper::Reply r;
  auto i = [&](const char *k) { return v.value(QString::fromLatin1(k)).toInt(); };
  r.irMode = i("irMode_i");
  r.irScheduleStartHour = i("irScheduleStartHour_i");
  r.irScheduleStartMin = i("irScheduleStartMin_i");
  r.irScheduleStopHour = i("irScheduleStopHour_i");
  r.irScheduleStopMin = i("irScheduleStopMin_i");
  r.irNumbers = i("irNumbers_i");
  r.irNumbersSupported = i("irNumbersSupported_i") != 0;
  r.irCurrentState = i("irCurrentState_i") != 0;
  r.irManualIrOn = i("irManualIrOn_i") != 0;
  night_ = settings::NightModeMapper::load(r);
  // These selected strings are what takeChoice and the lists compare against later.
  selectedTextString_ = optionText(fixed_.arrayNightMode, night_.modeRow);
  additionalSelectedTextString_ = optionText(fixed_.arrayDayNight, night_.manualIrOn ? 1 : 0);
  showNightModeRows();
}

void SettingPanelLogic::showNightModeRows() {
  PanelControls &c = panel_->controls();
  // What the camera says of its lamps decides, not its model: the count it reports, or none.
  const settings::LampCountView lamps = settings::lampCountView(night_.numbersSupported, night_.ledNumber);
  // An unchoosable count shows grey and its combo is disabled but still shown.
  c.ledNumberText->setPalette(QPalette(lamps.choosable ? Qt::white : QColor(128, 128, 128)));
  c.ledNumberText->setStyleSheet(lamps.choosable ? QStringLiteral("color: white") : QStringLiteral("color: grey"));
  c.comboBox_LedNumber->setEnabled(lamps.choosable);
  selectRowOrShowValue(c.comboBox_LedNumber, lamps.row, lamps.text);
  c.comboBox_LedNumber->show();
  c.ledNumberText->show();
  // The mode list; its row follows the mode (none for a mode off the list).
  if (night_.modeRow >= 0) c.optionOutlineView->setCurrentIndex(optionModel_->index(night_.modeRow, 0));
  else c.optionOutlineView->clearSelection();
  c.optionScrollView->show();
  c.currentStatusText->setText(QStringLiteral("%1 : %2").arg(tr_("currentstatus"),
                                                             optionText(fixed_.arrayDayNight, night_.currentIrOn ? 1 : 0)));
  c.currentStatusText->show();
  // Times the lists lack (an hour of 24) show as themselves and go back as read.
  auto twoDigits = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  selectRowOrShowValue(c.comboBox_beginHour, night_.startHourRow, twoDigits(night_.startHour));
  selectRowOrShowValue(c.comboBox_beginMinute, night_.startMinuteRow, twoDigits(night_.startMinute));
  selectRowOrShowValue(c.comboBox_endHour, night_.stopHourRow, twoDigits(night_.stopHour));
  selectRowOrShowValue(c.comboBox_endMinute, night_.stopMinuteRow, twoDigits(night_.stopMinute));
  // Mode row 1 shows the schedule times, row 2 the manual on/off list; any other row hides both
  // and the title.
  const bool schedule = night_.modeRow == 1, manual = night_.modeRow == 2;
  for (QWidget *w : std::initializer_list<QWidget *>{c.comboBox_beginHour, c.comboBox_beginMinute,
                                                     c.comboBox_endHour, c.comboBox_endMinute, c.scheduleText})
    w->setHidden(!schedule);
  c.additionalScrollView->setHidden(!manual);
  if (manual) c.additionalOutlineView->setCurrentIndex(additionalModel_->index(night_.manualIrOn ? 1 : 0, 0));
  c.nightModeTitle->setHidden(!schedule && !manual);
  if (schedule) c.nightModeTitle->setText(tr_("schedule time of night mode"));
  else if (manual) c.nightModeTitle->setText(tr_("manual night mode control"));
}

// The model, view and scroll area are picked by list, so LIST_OPTION and LIST_ADDITIONAL behave
// the same way.
void SettingPanelLogic::showList(int list, const QStringList &rows, const QString &selected, const SpecFrame &frame) {
  PanelControls &c = panel_->controls();
  QStringListModel *model = list == LIST_OPTION ? optionModel_ : additionalModel_;
  QListView *view = list == LIST_OPTION ? c.optionOutlineView : c.additionalOutlineView;
  QWidget *scroll = list == LIST_OPTION ? c.optionScrollView : c.additionalScrollView;
  // A page of the camera-setting tab may have shown its own rows in the same list.
  if (view->model() != model) view->setModel(model);
  model->setStringList(rows);
  view->clearSelection();
  // lastIndexOf: with repeated rows the last match is marked, as in takeChoice; a text not in the
  // list leaves no row marked.
  const int row = rows.lastIndexOf(selected);
  if (row >= 0) view->setCurrentIndex(model->index(row, 0));
  setSpecFrame(scroll, frame);
  scroll->show();
  scroll->raise();
}

// An unknown tag returns before anything changes. Video tags hide the video section and control
// tags the control section; the stream tags hide nothing and leave isShowOptionData_ as it was.
void SettingPanelLogic::openOptionList(QWidget *field, int tag) {
  PanelControls &c = panel_->controls();
  using settings::OptionList;
  struct Choice {
    OptionKind kind;
    const QStringList *rows;
    OptionList frame;
  };
  Choice ch{OptionKind::None, nullptr, OptionList::Bandwidth};
  switch (tag) {
    case 1: ch = {OptionKind::Bandwidth, &lists_.bandwidth, OptionList::Bandwidth}; break;
    case 5: ch = {OptionKind::Resolution, &lists_.resolution, OptionList::Resolution}; break;
    case 7: ch = {OptionKind::FrameRate, &lists_.frameRate, OptionList::FrameRate}; break;
    case 11: ch = {OptionKind::Colour, &lists_.colour, OptionList::VideoColor}; break;
    case 13: ch = {OptionKind::Brightness, &lists_.brightness, OptionList::Brightness}; break;
    case 15: ch = {OptionKind::Sharpness, &lists_.sharpness, OptionList::Sharpness}; break;
    case 17: ch = {OptionKind::LowLight, &lists_.lowLight, OptionList::LowLight}; break;
    case 19: ch = {OptionKind::Place, &lists_.place, OptionList::Place}; break;
    case 21: ch = {OptionKind::Preference, &lists_.preference, OptionList::Preference}; break;
    case 31: ch = {OptionKind::StatusLed, &lists_.statusLed, OptionList::StatusLed}; break;
    case 33: ch = {OptionKind::Motion, &lists_.motion, OptionList::VideoMotion}; break;
    default: return;
  }
  if (tag >= 11 && tag <= 21) {
    c.timeDisplayCheckButton->hide();
    c.videoFlipCheckButton->hide();
    setHidden(c.videoItemArray, true);
    isShowOptionData_ = true;
  } else if (tag == 31 || tag == 33) {
    setHidden(c.controlItemArray, true);
    isShowOptionData_ = true;
  }
  optionKind_ = ch.kind;
  optionData_ = *ch.rows;
  selectedText_ = field;
  // The place field shows place and frequency combined, so its own text would match no row; the
  // stored place is used instead.
  selectedTextString_ = ch.kind == OptionKind::Place ? optionText(lists_.place, video_.place) : textOf(field);
  showList(LIST_OPTION, optionData_, selectedTextString_, settings::optionListFrame(ch.frame, int(optionData_.size())));
  if (ch.kind == OptionKind::Place) {
    additionalData_ = lists_.frequency;
    additionalSelectedTextString_ = optionText(lists_.frequency, video_.frequency);
    showList(LIST_ADDITIONAL, additionalData_, additionalSelectedTextString_, {275, 304, 430, 83.5});
    // Place row 0 hides the frequency list; chooseRow applies the same rule when the place row
    // changes.
    c.additionalScrollView->setHidden(video_.place == 0);
  }
}

void SettingPanelLogic::chooseRow(int list, int row) {
  if (!panel_) return;
  PanelControls &c = panel_->controls();
  // Only the stream and video tabs' own rows: the pages' lists are their groups' business.
  const int tab = currentTab();
  if (tab != SETTING_TAB_STREAM && tab != SETTING_TAB_VIDEO) return;
  // A list now showing another model belongs to a page, so its clicks are ignored here.
  if ((list == LIST_OPTION ? c.optionOutlineView->model() : c.additionalOutlineView->model()) !=
      (list == LIST_OPTION ? optionModel_ : additionalModel_))
    return;
  if (list == LIST_OPTION) {
    if (row < 0 || row >= optionData_.size()) return;
    selectedTextString_ = optionData_[row];
    // The frequency list follows the place row as it is picked: row 0 hides it.
    if (optionKind_ == OptionKind::Place) c.additionalScrollView->setHidden(row == 0);
    if (optionKind_ == OptionKind::NightMode) {
      // A mode picked by the user replaces one the camera had off the list.
      night_.mode = night_.modeRow = row;
      showNightModeRows();
    }
    return;
  }
  if (row < 0 || row >= additionalData_.size()) return;
  additionalSelectedTextString_ = additionalData_[row];
  // Row 1 of the day/night list means the lamps are on in manual mode.
  if (optionKind_ == OptionKind::NightMode) night_.manualIrOn = row == 1;
}

// tab is unused. A selection matching no row changes nothing. With rows a, b, a and a selected,
// chosen is 2. Night mode takes nothing here, since chooseRow already applied it.
void SettingPanelLogic::takeChoice(int tab) {
  (void)tab;
  int chosen = -1;
  for (int i = 0; i < optionData_.size(); ++i)
    if (optionData_[i] == selectedTextString_) chosen = i;  // with repeated rows the last wins
  if (chosen < 0) return;
  if (selectedText_) setText(selectedText_, selectedTextString_);
  switch (optionKind_) {
    case OptionKind::Bandwidth: video_.bandwidth = chosen; break;
    case OptionKind::Resolution: video_.resolution = chosen; break;
    case OptionKind::FrameRate: video_.frameRate = chosen; break;
    case OptionKind::Colour: video_.colour = chosen; break;
    case OptionKind::Brightness: video_.brightness = chosen; break;
    case OptionKind::Sharpness: video_.sharpness = chosen; break;
    case OptionKind::LowLight: video_.lowLight = chosen; break;
    case OptionKind::Preference: video_.preference = chosen; break;
    case OptionKind::StatusLed: video_.statusLed = chosen; break;
    case OptionKind::Motion: video_.motion = chosen; break;
    case OptionKind::Place: {
      video_.place = chosen;
      // A frequency text not in the list keeps the previous frequency.
      const int f = lists_.frequency.indexOf(additionalSelectedTextString_);
      if (f >= 0) video_.frequency = f;
      if (selectedText_) setText(selectedText_, placeFieldText());
      break;
    }
    case OptionKind::NightMode:
    case OptionKind::None: break;
  }
}

// Shows again the section the list came from: the control section for status LED and motion, the
// video section for every other kind.
void SettingPanelLogic::closeVideoList() {
  PanelControls &c = panel_->controls();
  isShowOptionData_ = false;
  c.optionScrollView->hide();
  c.additionalScrollView->hide();
  if (optionKind_ == OptionKind::StatusLed || optionKind_ == OptionKind::Motion) {
    setHidden(c.controlItemArray, false);
  } else {
    c.timeDisplayCheckButton->show();
    c.videoFlipCheckButton->show();
    setHidden(c.videoItemArray, false);
  }
}

// Done takes the chosen row and cancel drops it. On the stream tab both close the list and
// buttons, but only done changes the background.
void SettingPanelLogic::streamVideoButton(QAbstractButton *button, int tab) {
  PanelControls &c = panel_->controls();
  const bool ok = button == c.doneButton;
  if (tab == SETTING_TAB_STREAM) {
    if (ok) takeChoice(tab);
    c.optionScrollView->hide();
    c.cancelButton->hide();
    c.doneButton->hide();
    if (ok) panel_->setBackgroundImage(2);
    return;
  }
  // The video tab.
  if (isShowOptionData_) {
    closeVideoList();
    if (ok) takeChoice(tab);
    return;
  }
  auto closeSections = [&] {
    setHidden(c.videoItemArray, true);
    setHidden(c.controlItemArray, true);
    setHidden(c.camInfoItemArray, true);
    c.timeDisplayCheckButton->hide();
    c.videoFlipCheckButton->hide();
    c.cancelButton->hide();
    c.doneButton->hide();
    panel_->setBackgroundImage(2);
  };
  if (ok) {
    closeSections();
    return;
  }
  // Cancel with the night-mode list up also hides its controls and moves the update button back to
  // its tab frame.
  if (visible(c.optionScrollView)) {
    hideNightControls();
    c.optionScrollView->hide();
    c.additionalScrollView->hide();
  }
  closeSections();
  setSpecFrame(c.updateButton, kUpdateFrameTab);
}

// ---------------------------------------------------------------------------------------------
// Camera-list forms

void SettingPanelLogic::getLocalSearchItemValue() {
  if (!panel_) return;
  PanelControls &c = panel_->controls();
  setHidden(c.idPasswordTable, false);
  PanelNode *n = node();
  setText(c.idPasswordTable[1], n ? n->name() : QString());
  setText(c.idPasswordTable[3], n ? n->camID() : QString());
  setText(c.idPasswordTable[5], QString());
  c.doneButton->show();
  setPanelTag(c.doneButton, SETTING_TAB_LOCAL_SEARCH);
}

void SettingPanelLogic::debugCode() {
  // The jitter line goes to the local log; no copy of the log ever leaves the machine.
  const uint32_t level = env_.toggleLogBit(kJitterLogBit);
  qInfo("settings panel: jitter log line %s; no network copy of the log exists",
        (level & kJitterLogBit) ? "on" : "off");
}

// The ID is padded before any check, so checkCameraForm and IsUsableCameraId see what is sent.
// Folder tabs need only a name; camera tabs need all three fields.
void SettingPanelLogic::formDone(int tab) {
  PanelControls &c = panel_->controls();
  const QString name = textOf(c.idPasswordTable[1]);
  // "ok" takes no focus, so the field may still hold what was typed: it is padded as leaving it
  // would have padded it, and shows what is sent.
  const QString id = CamIdFieldValidator::padded(textOf(c.idPasswordTable[3]));
  if (id != textOf(c.idPasswordTable[3])) setText(c.idPasswordTable[3], id);
  const QString pw = textOf(c.idPasswordTable[5]);
  auto duplicate = [&](const QString &owner) {
    showAlertErrorMessage(QStringLiteral("%1\n(%2)").arg(tr_("this ID is already in the camera list."), owner));
  };
  if (tab == SETTING_TAB_ADD_FOLDER || tab == SETTING_TAB_RENAME_FOLDER) {
    if (!delegate_) {
      qWarning("osp_delegate is either nil or not responds to OneFieldInputWithNewString:");
      return;
    }
    if (name.isEmpty()) {
      showAlertErrorMessage(tr_("folder name cannot be empty"));
      return;
    }
    PanelNode *n = node();
    delegate_->OneFieldInputWithNewString(name, n ? n->camID() : QString(), n ? n->name() : QString(),
                                          tab == SETTING_TAB_ADD_FOLDER ? 4 : 5);
    delegate_->handleShowSetting();
    return;
  }
  if (const std::string m = checkCameraForm(name, id, pw); !m.empty()) {
    showAlertErrorMessage(tr_(m));
    return;
  }
  // Typed where an ID goes, the debug code names no camera; any other ID must be one the engine
  // can use, or the camera could never be played.
  auto unusable = [&] {
    if (ui::IsUsableCameraId(id)) return false;
    showAlertErrorMessage(tr_("camera ID not valid"));
    return true;
  };
  switch (tab) {
    case SETTING_TAB_ADD_CAMERA:
      // The debug ID is checked before the usability test, so it never reaches the camera list.
      if (id == QLatin1String(kDebugCamID)) {
        debugCode();
        return;
      }
      if (unusable()) return;
      if (delegate_) {
        const QString owner = delegate_->shouldAllowAddingCamera(id);
        // A null owner means the ID is free; an empty but non-null owner still counts as a
        // duplicate.
        if (!owner.isNull()) {
          duplicate(owner);
          return;
        }
        delegate_->cameraInfoUpdated(name, id, pw, true, nullptr);
        delegate_->handleShowSetting();
      }
      return;
    case SETTING_TAB_ID_PASSWORD:
      if (unusable()) return;
      if (delegate_) {
        const QString owner = delegate_->shouldAllowUpdateCamera(id, node());
        if (!owner.isNull()) {
          duplicate(owner);
          return;
        }
        // The update path also passes the new name, ID and password on as a password change before
        // returning to the settings view.
        delegate_->cameraInfoUpdated(name, id, pw, false, node());
        delegate_->handleChangePasswordFromSetting(name, id, pw);
        delegate_->handleShowSetting();
      }
      return;
    case SETTING_TAB_LOCAL_SEARCH: {
      if (!delegate_) return;
      const QString owner = delegate_->shouldAllowAddingCamera(id);
      if (!owner.isNull()) {
        duplicate(owner);
        return;
      }
      delegate_->addNewItemToCameraList(name, id, pw);
      showAlertErrorMessage(tr_("addSuccess"));
      // Unlike the other two camera tabs, the local-search add stays on the panel and only clears
      // the tab buttons.
      panel_->showTabButton(SETTING_TABS_NONE);
      return;
    }
    default: return;
  }
}

}  // namespace ostrel::panel
