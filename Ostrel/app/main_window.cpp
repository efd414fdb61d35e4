/*
 * Builds the viewer's main window: a fixed-height top bar of image buttons and sliders, a
 * fixed-width left pane, and a wall area that takes all extra space. The pane's mode lives in
 * pane_state_: runPaneCommand hands it and a command to paneTransition, runs the returned actions,
 * stores the next state and flags, and copies the flags to link's process-wide globals.
 * applyPaneView then sets each bar widget's visibility, enabled state and frame from viewFor, and
 * places the pane children and the settings panel. Pane lists, the pan-tilt panel, the settings
 * panel and the wall arrive later through setters that reparent them and reapply the view, and
 * resize events re-place them. Mute and volume are read from and written to settings_, and
 * runQuitSequence runs the shutdown steps once.
 */
#include "app/main_window.h"

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/geometry.h"
#include "app/pan_tilt_controller.h"
#include "app/pan_tilt_panel.h"
#include "ui/strings.h"
#include "ui/wall_interface.h"
#include "base/log.h"
#include "link/link_state.h"
#include "pictures/image_button.h"
#include "pictures/pictures.h"
#include "settings/panel/settings_panel_interface.h"
#include "settings/window/xnv_setting_view.h"
#include "tree/camera_list_controller.h"

namespace ostrel::app {

namespace {

// Sound controls at the right end of the top bar (bottom-left frames).
constexpr qreal kMuteFromRight = 190;
// The anchored x is the bar's width less these: with a 1000-pixel bar the mute button starts at
// 810 and the slider at 856, reaching 984.
constexpr qreal kSliderFromRight = 144;
constexpr qreal kSliderWidth = 128;

// Layout and all-function buttons, left of the full-screen button (bottom-left frames).
constexpr qreal kLayoutButtonX[3] = {540, 590, 640};
// The all button continues the layout buttons' 50-pixel step: 540, 590, 640, then 690.
constexpr qreal kAllButtonX = 690;
// Play, pause and stop are fixed 40 by 40 frames, 60 apart from right to left.
constexpr QRectF kPlayFrame{410, 6, 40, 40};
constexpr QRectF kPauseFrame{350, 6, 40, 40};
constexpr QRectF kStopFrame{290, 6, 40, 40};
constexpr QRectF kTimeSliderFrame{470, 20, 300, 17};

// Slider positions come as doubles; anything not a number or out of range is pinned.
int sliderInt(double v) {
  // NaN and infinities give 0; finite values are clamped, then truncated toward zero, so 3e10
  // gives 2147483647 and 12.7 gives 12.
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0));
}

// Converts a bar frame through ui::fromSpecRect against UpView::kHeight, then rounds it to whole
// pixels.
QRect barRect(const QRectF &frame) {
  return ui::fromSpecRect(UpView::kHeight, frame.x(), frame.y(), frame.width(), frame.height()).toRect();
}

}  // namespace

UpView::UpView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("upView"));
  // Fixed to kHeight, the height that every bar frame is converted against.
  setFixedHeight(kHeight);
}

// Remembers the child with its distance from the right edge and places it at once; resizeEvent
// re-places every remembered child, so each keeps that distance as the bar widens.
void UpView::anchorRight(QWidget *child, qreal fromRight, qreal y, qreal w, qreal h) {
  anchors_.push_back({child, fromRight, y, w, h});
  place(anchors_.back());
}

void UpView::place(const Anchor &a) {
  // A null child is skipped; x is width() minus fromRight, taken fresh on each call.
  if (a.child) a.child->setGeometry(ui::fromSpecRect(kHeight, width() - a.fromRight, a.y, a.w, a.h).toRect());
}

void UpView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // Base handling first, then each anchored child moves with the new width().
  for (const Anchor &a : anchors_) place(a);
}

void UpView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  pictures::draw(p, rect(), "upView_background.png");
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("mainWindow"));
  // The central widget stacks the bar over a row of the pane and the wall, with no margins or
  // spacing, so the parts meet edge to edge.
  auto *central = new QWidget(this);
  auto *column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  up_view_ = new UpView(central);
  column->addWidget(up_view_);

  auto *body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  // The pane keeps its width and the divider cannot be moved; only the wall grows.
  pane_ = new QWidget(central);
  pane_->setObjectName(QStringLiteral("leftPane"));
  pane_->setFixedWidth(kPaneWidth);
  pane_->setMinimumHeight(kPaneHeight);
  // Auto-fill paints kPaneBackground behind the pane's children, since the pane itself draws
  // nothing.
  pane_->setAutoFillBackground(true);
  QPalette pal = pane_->palette();
  pal.setColor(QPalette::Window, QColor::fromRgb(kPaneBackground));
  pane_->setPalette(pal);
  // The pane's children stand on its bottom edge; the lists reach up to its top (paneChildRect).
  pane_->installEventFilter(this);
  body->addWidget(pane_);

  wall_host_ = new QWidget(central);
  wall_host_->setObjectName(QStringLiteral("wallHost"));
  wall_host_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto *wall_layout = new QVBoxLayout(wall_host_);
  wall_layout->setContentsMargins(0, 0, 0, 0);
  // Resizes of the wall host re-place the settings panel, which is a plain child covering the
  // host, not part of its layout.
  wall_host_->installEventFilter(this);
  // Stretch 1: the wall host takes all the width that the fixed pane leaves.
  body->addWidget(wall_host_, 1);
  column->addLayout(body, 1);
  setCentralWidget(central);

  // The logo stands at (10, -3) of the bar, its picture's own size.
  const QSize logo = pictures::naturalSize("pelma_logo.png");
  // Without a picture the logo label is never made; logo_view_ stays null, and applyPaneView skips
  // it.
  if (logo.isValid()) {
    auto *logo_label = new QLabel(up_view_);
    logo_label->setObjectName(QStringLiteral("logoView"));
    logo_label->setPixmap(pictures::image("pelma_logo.png"));
    logo_label->setAlignment(Qt::AlignCenter);
    logo_label->setGeometry(
        ui::fromSpecRect(UpView::kHeight, 10, -3, logo.width(), logo.height()).toRect());
    logo_view_ = logo_label;
  }

  mute_button_ = new ImageButton(up_view_);
  mute_button_->setObjectName(QStringLiteral("muteButton"));
  // A click only flips the mute state; toggleMute applies it to the volume and stores it.
  connect(mute_button_, &QAbstractButton::clicked, this, [this] { toggleMute(); });

  sound_slider_ = new QSlider(Qt::Horizontal, up_view_);
  sound_slider_->setObjectName(QStringLiteral("soundSlider"));
  sound_slider_->setRange(0, 100);
  // The volume follows the knob while it is dragged, not only on release.
  sound_slider_->setTracking(true);
  // setVolume drops these while the slider is disabled, which toggleMute does when muting.
  connect(sound_slider_, &QSlider::valueChanged, this, [this](int v) { setVolume(v); });
  // Needs both the mute button and the slider made above, because the look depends on the slider's
  // value.
  showSpeakerLook();

  // The content (top bar, pane and wall) opens at its minimum; a menu bar drawn in the window
  // comes on top of it.
  central->setMinimumSize(kWidth, kHeight);
  // Anchored once the content's minimum is set; every later resize keeps them at these distances
  // from the bar's right edge.
  up_view_->anchorRight(mute_button_, kMuteFromRight, 6, 40, 40);
  up_view_->anchorRight(sound_slider_, kSliderFromRight, 16, kSliderWidth, 20);

  static const char *const kLayoutNames[3][3] = {
      {"oneChannelButtun", "ostrel_layout1.png", "ostrel_layout1_down.png"},
      {"fourChannelButtun", "ostrel_layout4.png", "ostrel_layout4_down.png"},
      {"sixChannelButtun", "ostrel_layout6.png", "ostrel_layout6_down.png"},
  };
  static const char *const kLayoutTips[3] = {"oneChannel", "fourChannel", "sixChannel"};
  // Row i gives each layout button its name, normal and pressed pictures, and the tooltip key;
  // these frames do not change with the mode.
  for (int i = 0; i < 3; ++i) {
    layout_buttons_[i] = makeBarButton(kLayoutNames[i][0], kLayoutNames[i][1], kLayoutNames[i][2], kLayoutTips[i]);
    layout_buttons_[i]->setGeometry(barRect({kLayoutButtonX[i], 6, 40, 40}));
  }
  connect(layout_buttons_[0], &QAbstractButton::clicked, this, [this] { oneChannelAction(); });
  connect(layout_buttons_[1], &QAbstractButton::clicked, this, [this] { fourChannelAction(); });
  connect(layout_buttons_[2], &QAbstractButton::clicked, this, [this] { sixChannelAction(); });
  all_button_ = makeBarButton("allButton", "ostrel_showAllFunction.png", "ostrel_showAllFunction_down.png", "all");
  all_button_->setGeometry(barRect({kAllButtonX, 6, 40, 40}));
  connect(all_button_, &QAbstractButton::clicked, this, [this] { allMenuAction(); });
  // The full-screen, playback-menu, camera-list and local-search buttons get no frame here;
  // applyPaneView sets it from the mode's view.
  full_screen_button_ = makeBarButton("fullScreenButton", "ostrel_fullScreen.png", "ostrel_fullScreen_down.png", "fullScreen");
  connect(full_screen_button_, &QAbstractButton::clicked, this, [this] { fullScreenAction(); });
  play_back_menu_button_ = makeBarButton("playBackMenuButton", "ostrel_playback.png", "ostrel_playback_down.png", "playback");
  connect(play_back_menu_button_, &QAbstractButton::clicked, this, [this] { showPlayBackMenu(); });
  camera_list_button_ = makeBarButton("cameraListButton", "ostrel_cameraList.png", "ostrel_cameraList_down.png", "camera list");
  connect(camera_list_button_, &QAbstractButton::clicked, this, [this] { showCamListScrollView(); });
  local_search_list_button_ = makeBarButton("localSearchListButton", "ostrel_localSearchList.png",
                                            "ostrel_localSearchList_down.png", "auto search list");
  connect(local_search_list_button_, &QAbstractButton::clicked, this, [this] { showLocalSearchList(); });
  stop_button_ = makeBarButton("stopButton", "ostrel_stopButton.png", "ostrel_stopButton_down.png", "stop");
  stop_button_->setGeometry(barRect(kStopFrame));
  connect(stop_button_, &QAbstractButton::clicked, this, [this] { stopVideo(); });
  pause_button_ = makeBarButton("pauseButton", "ostrel_pauseButton.png", "ostrel_pauseButton_down.png", "pause");
  pause_button_->setGeometry(barRect(kPauseFrame));
  connect(pause_button_, &QAbstractButton::clicked, this, [this] { pauseVideo(); });
  play_button_ = makeBarButton("playButton", "ostrel_playButton.png", "ostrel_playButton_down.png", "play");
  play_button_->setGeometry(barRect(kPlayFrame));
  connect(play_button_, &QAbstractButton::clicked, this, [this] { playVideo(); });
  time_slider_ = new browse::TimeSlider(up_view_);
  time_slider_->setObjectName(QStringLiteral("timeSlider"));
  time_slider_->setGeometry(barRect(kTimeSliderFrame));
  // The playback follows the knob on the press and on every move, not only on release.
  time_slider_->setTracking(true);
  // A press seeks to where the knob already is, and each valueChanged during a drag seeks again;
  // code that moves the knob itself blocks signals so that it does not seek.
  connect(time_slider_, &QSlider::sliderPressed, this, [this] { myCustomDragMethod(time_slider_->value()); });
  connect(time_slider_, &QSlider::valueChanged, this, [this](int v) { myCustomDragMethod(v); });
  // Nothing plays yet: play enabled, pause disabled.
  updatePlaybackState(0);

  // Flags and view start from the default pane_state_; applyPaneView needs every bar widget made
  // above.
  pane_flags_ = flagsFor(pane_state_.mode);
  applyPaneView();
  // Last, so the minimum size hint counts the whole content.
  fitToContent();
}

// Each bar button is a child of the bar and uses the same localized string for its text and
// tooltip; callers set its frame, or applyPaneView does for the mode-placed ones.
ImageButton *MainWindow::makeBarButton(const char *name, const char *image, const char *pressed, const char *tip) {
  auto *b = new ImageButton(up_view_);
  b->setObjectName(QString::fromLatin1(name));
  b->setImages(image, pressed);
  b->setText(ui::localized(tip));
  b->setToolTip(ui::localized(tip));
  return b;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
  // Only resizes of the pane and the wall host matter; the event is always passed on, never
  // swallowed.
  if (event->type() == QEvent::Resize) {
    if (watched == pane_) placePaneChildren();
    if (watched == wall_host_) placeSettingsPanel();
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::adoptPaneChild(QWidget *&slot, QWidget *widget) {
  // Handing in the current widget again must not delete it, so the call returns early.
  if (slot == widget) return;
  // The slot owns its widget: the one replaced is deleted, and a null widget just empties the
  // slot.
  delete slot;
  slot = widget;
  if (widget != nullptr) widget->setParent(pane_);
  // Reapplied so the newcomer gets its frame and visibility for the current mode at once.
  applyPaneView();
}

void MainWindow::setPlaybackListWidget(QWidget *widget) { adoptPaneChild(playback_list_, widget); }
void MainWindow::setDropboxListWidget(QWidget *widget) { adoptPaneChild(dropbox_list_, widget); }
void MainWindow::setPanTiltWidget(QWidget *widget) { adoptPaneChild(pan_tilt_, widget); }

void MainWindow::setPanTilt(PanTiltPanel *panel, PanTiltController *controller) {
  // The controller is stored even when the panel is null, so forwarded calls still reach it.
  pan_tilt_controller_ = controller;
  setPanTiltWidget(panel);
  if (panel == nullptr) return;
  // The connection has panel as sender, so it goes away when panel is deleted, and the captured
  // pointer is never used after that.
  connect(panel, &PanTiltPanel::hideClicked, this, [this, panel] {
    panel->hidePatrolView(pane_content_);
    // The animation places both; the state only remembers where they end.
    pane_state_.panTiltShown = panel->isShowing();
  });
  // Starts the pane state from what the panel shows now, and places it.
  setPanTiltShown(panel->isShowing());
}

void MainWindow::updatePanTileControlViewStatus(bool canPanTilt) {
  // Without a controller these calls are dropped.
  if (pan_tilt_controller_) pan_tilt_controller_->updatePanTileControlViewStatus(canPanTilt);
}

void MainWindow::closePanTiltSettingWindow(int channel) {
  if (pan_tilt_controller_) pan_tilt_controller_->closePanTiltSettingWindow(channel);
}

void MainWindow::setSettingsPanel(panel::SettingsPanelInterface *panel) {
  // The panel being replaced is only hidden, not deleted; it stays a child of the wall host.
  if (settings_panel_ != nullptr && settings_panel_->widget() != nullptr) settings_panel_->widget()->hide();
  settings_panel_ = panel;
  // Reparented onto the wall host so it can cover the wall; placeSettingsPanel, reached through
  // applyPaneView, sizes and shows it.
  if (panel != nullptr && panel->widget() != nullptr) panel->widget()->setParent(wall_host_);
  applyPaneView();
}

void MainWindow::setPanTiltShown(bool shown) {
  pane_state_.panTiltShown = shown;
  applyPaneView();
}

void MainWindow::runPaneCommand(PaneCommand command) {
  // The transition reads the live layout and channel, so both are copied into the state first;
  // without a wall, the stored layout stays as it was.
  if (wall_ != nullptr) pane_state_.wallLayout = wall_->channelNumber();
  pane_state_.currentChannelNum = current_channel_num_;
  const PaneTransition t = paneTransition(pane_state_, command);
  // Actions run in order before the state is replaced, against the wall and hooks as they are now.
  for (const PaneAction &a : t.actions) applyPaneAction(a);
  pane_state_ = t.next;
  pane_flags_ = t.flags;
  // The browsers and tiles read the mode through the process-wide flags.
  link::isPlaybackStatus = t.flags.isPlaybackStatus;
  link::isSDPlaybackStatus = t.flags.isSDPlaybackStatus;
  link::isDropboxPlaybackStatus = t.flags.isDropboxPlaybackStatus;
  // isLocalSearchStatus is a number in the flags and becomes true for any nonzero value.
  link::isLocalSearchStatus = t.flags.isLocalSearchStatus != 0;
  current_channel_num_ = t.next.currentChannelNum;
  // Reapplied last, so visibility follows the new mode.
  applyPaneView();
}

void MainWindow::applyPaneAction(const PaneAction &a) {
  // Hooks are optional: an empty std::function is skipped, and so is any wall action when no wall
  // is set.
  auto call = [](const std::function<void()> &f) {
    if (f) f();
  };
  switch (a.kind) {
    case PaneAction::WallClearPlaybackInfo:
      if (wall_) wall_->clearPlaybackInfo();
      break;
    case PaneAction::WallSetLayout:
      if (wall_) wall_->channelNumberChangeForView(a.value);
      break;
    case PaneAction::WallUpdatePlayerViewButtonState:
      if (wall_) wall_->updatePlayerViewButtonState(a.value != 0);
      break;
    case PaneAction::WallMuteSelected:
      // Passes the wall's selected player number, with value != 0 as the flag.
      if (wall_ && pane_hooks_.muteChannel) pane_hooks_.muteChannel(wall_->selectedPlayerNumber(), a.value != 0);
      break;
    case PaneAction::WallFullScreen:
      if (wall_) wall_->rightViewFullScreen();
      break;
    case PaneAction::TimeSliderToZero: {
      // Signals are blocked so the reset does not reach myCustomDragMethod and seek.
      const QSignalBlocker quiet(time_slider_);
      time_slider_->setValue(0);
      break;
    }
    case PaneAction::ReloadPlaybackList:
      call(pane_hooks_.reloadPlaybackList);
      break;
    case PaneAction::PlaybackListTag:
      if (pane_hooks_.playbackListTag) pane_hooks_.playbackListTag(a.value);
      break;
    case PaneAction::ExpandPlaybackFirstRow:
      call(pane_hooks_.expandPlaybackFirstRow);
      break;
    case PaneAction::ClearDateArray:
      call(pane_hooks_.clearDateArray);
      break;
    case PaneAction::FillSdCardItems:
      call(pane_hooks_.fillSdCardItems);
      break;
    case PaneAction::ReloadCameraList:
      call(pane_hooks_.reloadCameraList);
      break;
    case PaneAction::OutlineTag:
      if (pane_hooks_.outlineTag) pane_hooks_.outlineTag(a.value);
      break;
    case PaneAction::LoadDropboxAccounts:
      call(pane_hooks_.loadDropboxAccounts);
      break;
    case PaneAction::PostDropboxDisconnect:
      emit handleDropboxDisConnect();
      break;
    case PaneAction::DropboxPlayingFlagZero:
      link::dropbox_playingFlag[6] = false;
      break;
    case PaneAction::ShowTabButton:
      // Without a settings panel the tab request is dropped.
      if (settings_panel_) settings_panel_->showTabButton(a.value);
      break;
    case PaneAction::ClearAddCameraState:
      link::isAddCameraState = false;
      break;
  }
}

void MainWindow::applyPaneView() {
  // Worked out from mode and panTiltShown alone on each call, so calling it again has no further
  // effect.
  const PaneView v = viewFor(pane_state_.mode, pane_state_.panTiltShown);
  const std::pair<QWidget *, unsigned> bar[] = {
      {layout_buttons_[0], kLayout1Button},     {layout_buttons_[1], kLayout4Button},
      {layout_buttons_[2], kLayout6Button},     {all_button_, kAllFunctionButton},
      {full_screen_button_, kFullScreenButton}, {play_back_menu_button_, kPlaybackModeButton},
      {camera_list_button_, kCameraListModeButton}, {local_search_list_button_, kLocalSearchModeButton},
      {play_button_, kPlayButton},              {pause_button_, kPauseButton},
      {stop_button_, kStopButton},              {time_slider_, kTimeSlider},
      {logo_view_, kLogo},
  };
  // Each bit decides visibility; enabled is set only for bits in kModeManagedButtons, so other
  // widgets keep whatever enabled state other code gave them.
  for (const auto &[w, bit] : bar) {
    if (w == nullptr) continue;
    w->setVisible((v.visible & bit) != 0);
    if ((kModeManagedButtons & bit) != 0) w->setEnabled((v.enabled & bit) != 0);
  }
  // These four are made together in the constructor, so one null check covers all of them; their
  // frames move with the mode.
  if (full_screen_button_ != nullptr) {
    full_screen_button_->setGeometry(barRect(v.fullScreenFrame));
    play_back_menu_button_->setGeometry(barRect(v.playBackMenuFrame));
    camera_list_button_->setGeometry(barRect(v.cameraListModeFrame));
    local_search_list_button_->setGeometry(barRect(v.localSearchModeFrame));
  }
  // The pane children and the settings panel are placed from the same mode as the bar.
  placePaneChildren();
  placeSettingsPanel();
}

void MainWindow::placePaneChildren() {
  const PaneView v = viewFor(pane_state_.mode, pane_state_.panTiltShown);
  // Frames are measured against the pane's current height, since the children stand on its bottom
  // edge.
  const qreal h = pane_->height();
  auto place = [h](QWidget *w, bool shown, const QRectF &f) {
    if (w == nullptr) return;
    // A hidden child keeps its last frame; only shown ones are moved.
    if (shown) w->setGeometry(paneChildRect(h, f).toRect());
    w->setVisible(shown);
  };
  // At most one of the three lists is shown, the one v.list names; pan-tilt is shown or hidden
  // apart from them.
  place(pane_content_, v.list == PaneList::CameraTree, v.listFrame);
  place(playback_list_, v.list == PaneList::PlaybackList, v.listFrame);
  place(dropbox_list_, v.list == PaneList::DropboxList, v.listFrame);
  place(pan_tilt_, v.panTiltVisible, v.panTiltFrame);
}

void MainWindow::placeSettingsPanel() {
  if (settings_panel_ == nullptr || settings_panel_->widget() == nullptr) return;
  QWidget *w = settings_panel_->widget();
  // Whether it shows follows the mode alone, as in applyPaneView.
  const bool shown = viewFor(pane_state_.mode, pane_state_.panTiltShown).settingsPanelVisible;
  if (shown) {
    // It covers the wall's area; the wall shows the playback tile alone behind it.
    w->setGeometry(wall_host_->rect());
    w->raise();
  }
  // A tile's picture is a window of its own, which no widget above it can cover: the wall under
  // the panel is hidden while the panel is up (it keeps playing; its pictures show again after).
  if (wall_ != nullptr && wall_->widget() != nullptr && wall_->widget() != w) wall_->widget()->setVisible(!shown);
  w->setVisible(shown);
}

void MainWindow::playVideo() {
  // Playback controls do nothing until a wall is set.
  if (wall_) wall_->play();
}
void MainWindow::pauseVideo() {
  if (wall_) wall_->togglePauseResume();
}
void MainWindow::stopVideo() {
  if (wall_) wall_->stop();
}
void MainWindow::myCustomDragMethod(int second) {
  if (wall_) wall_->trackBarValueChangedTo(second);
}

QMenu *MainWindow::popUpBelow(QMenu *menu, QWidget *button) {
  // Each menu is built fresh for each click and deleted when it closes; popup returns at once, so
  // the returned menu lives only until it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Opens at the button's bottom-left corner, in screen coordinates.
  menu->popup(button->mapToGlobal(QPoint(0, button->height())));
  return menu;
}

QMenu *MainWindow::allMenuAction() {
  auto *menu = new QMenu(QStringLiteral("Contextual Menu"), this);
  static const char *const kItems[] = {"record all", "stop recording all", "snapshot all",
                                       "play all",   "disconnect all",     "clear all connection info"};
  // The tag is the item's index, 0 for record all through 5 for clear all connection info; the
  // View menu's all submenu sends the same numbers.
  for (int tag = 0; tag < 6; ++tag) {
    QAction *a = menu->addAction(ui::localized(kItems[tag]));
    a->setData(tag);
    connect(a, &QAction::triggered, this, [this, tag] { allChannelSetting(tag); });
  }
  return popUpBelow(menu, all_button_);
}

QMenu *MainWindow::showPlayBackMenu() {
  auto *menu = new QMenu(QStringLiteral("Contextual Menu"), this);
  connect(menu->addAction(ui::localized("local")), &QAction::triggered, this, [this] { showPlayBackListScrollView(); });
  connect(menu->addAction(ui::localized("SD card")), &QAction::triggered, this,
          [this] { showSDPlayBackListScrollView(); });
  connect(menu->addAction(ui::localized("Dropbox")), &QAction::triggered, this,
          [this] { showDropboxPlayBackListScrollView(); });
  return popUpBelow(menu, play_back_menu_button_);
}

void MainWindow::allChannelSetting(int tag) {
  if (wall_ != nullptr) wall_->allChannelSetting(tag);
}

namespace {

// The text values of `keys`, or nothing when one is missing.
std::optional<QStringList> fields(const QVariantMap &info, std::initializer_list<const char *> keys) {
  // Values come from QVariant::toString, so a key that is present but holds a value that does not
  // convert gives an empty string, not a failure.
  QStringList out;
  for (const char *k : keys) {
    const auto it = info.find(QString::fromLatin1(k));
    // One missing key fails the whole lookup, and the caller then plays nothing.
    if (it == info.end()) return std::nullopt;
    out << it->toString();
  }
  return out;
}

}  // namespace

void MainWindow::handleSDFileListDoubleClickedPlay(const QVariantMap &info) {
  // All four keys and a wall are needed; the values are passed as name, ID, password and file.
  const auto f = fields(info, {"camName", "camID", "camPassword", "file"});
  if (!f || wall_ == nullptr) return;
  wall_->playChannel((*f)[0], (*f)[1], (*f)[2], (*f)[3]);
}

void MainWindow::handlePlayback(const QString &path) {
  // An empty path plays nothing; a local file plays under the name playback, with no ID or
  // password.
  if (wall_ != nullptr && !path.isEmpty()) wall_->playChannel(QStringLiteral("playback"), QString(), QString(), path);
}

void MainWindow::handleDropboxPlayback(const QVariantMap &info) {
  const auto f = fields(info, {"camID", "time"});
  // Needs both keys and a wall, or nothing plays.
  if (!f || wall_ == nullptr) return;
  wall_->playChannel((*f)[1], (*f)[0], QString(), QString());
}

void MainWindow::handleXNVShowSetting(const tree::SimpleNodeData &node, ui::OstrelDelegate *listDelegate) {
  // A window that has closed but whose deletion is still queued counts as none.
  if (xnv_setting_view_ && !is_close_setting_window_) {
    xnv_setting_view_->close();  // tells closeSettingWindow and deletes itself
    return;
  }
  // Cleared so the new window counts as open until closeSettingWindow sets the flag again.
  is_close_setting_window_ = false;
  auto *view = new settings::xnv::XNVSettingView(this);
  view->setAttribute(Qt::WA_DeleteOnClose);
  view->setNodeData(node);
  // This window is the view's delegate; password changes made in it come back through
  // handleChangePasswordFromSetting to the wall.
  view->setOspDelegate(this);
  view->setListDelegate(listDelegate);
  connect(view, &settings::xnv::XNVSettingView::handleChangePasswordFromSetting, this,
          &MainWindow::handleChangePasswordFromSetting);
  xnv_setting_view_ = view;
  view->show();
  view->activateWindow();
}

settings::xnv::XNVSettingView *MainWindow::xnvSettingView() const {
  // Between closeSettingWindow and the deletion, callers already get null.
  return is_close_setting_window_ ? nullptr : xnv_setting_view_.data();
}

void MainWindow::closeSettingWindow() {
  // Set first, so xnvSettingView answers null while the view is still being torn down.
  is_close_setting_window_ = true;
  handleXNVWindowClose();
}

void MainWindow::handleXNVWindowClose() { applyPaneView(); }

void MainWindow::handleChangePasswordFromSetting(const QVariantMap &info) {
  // The keys reach the wall in the order ID, password, name.
  const auto f = fields(info, {"camID", "camPassword", "camName"});
  if (!f || wall_ == nullptr) return;
  wall_->changefromSettingWithCamID((*f)[0], (*f)[1], (*f)[2]);
}

QMenu *MainWindow::buildViewMenu() {
  // Each call adds another View menu to the menu bar.
  QMenu *view = menuBar()->addMenu(ui::localized("View"));
  // The helper takes any callable as the slot and sets its shortcut; an empty QKeySequence, as for
  // the auto search list, gives none.
  auto item = [this, view](const char *key, const QKeySequence &keys, auto slot) {
    QAction *a = view->addAction(ui::localized(key));
    a->setShortcut(keys);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  item("oneChannel", QKeySequence(Qt::CTRL | Qt::Key_1), [this] { oneChannelAction(); });
  item("fourChannel", QKeySequence(Qt::CTRL | Qt::Key_4), [this] { fourChannelAction(); });
  item("sixChannel", QKeySequence(Qt::CTRL | Qt::Key_6), [this] { sixChannelAction(); });
  item("fullScreen", QKeySequence(Qt::Key_F11), [this] { fullScreenAction(); });
  view->addSeparator();
  item("camera list", QKeySequence(Qt::CTRL | Qt::Key_L), [this] { showCamListScrollView(); });
  item("auto search list", QKeySequence(), [this] { showLocalSearchList(); });
  QMenu *playback = view->addMenu(ui::localized("playback"));
  QAction *local = playback->addAction(ui::localized("local"));
  local->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  connect(local, &QAction::triggered, this, [this] { showPlayBackListScrollView(); });
  connect(playback->addAction(ui::localized("SD card")), &QAction::triggered, this,
          [this] { showSDPlayBackListScrollView(); });
  connect(playback->addAction(ui::localized("Dropbox")), &QAction::triggered, this,
          [this] { showDropboxPlayBackListScrollView(); });
  QMenu *all = view->addMenu(ui::localized("all"));
  // The same six items and tags as in allMenuAction's menu, so both reach allChannelSetting in the
  // same way.
  static const char *const kItems[] = {"record all", "stop recording all", "snapshot all",
                                       "play all",   "disconnect all",     "clear all connection info"};
  for (int tag = 0; tag < 6; ++tag)
    connect(all->addAction(ui::localized(kItems[tag])), &QAction::triggered, this, [this, tag] { allChannelSetting(tag); });
  return view;
}

void MainWindow::setCameraListDelegate(ui::OstrelDelegate *list, QObject *owner) {
  camera_list_delegate_ = list;
  camera_list_owner_ = owner;
  // With an owner, the delegate is only answered while the owner lives; without one, the pointer
  // is returned as given and must outlive its use.
  camera_list_owned_ = owner != nullptr;
}

ui::OstrelDelegate *MainWindow::cameraListDelegate() const {
  // A list that has been deleted answers nothing.
  if (camera_list_owned_ && camera_list_owner_.isNull()) return nullptr;
  return camera_list_delegate_;
}

QString MainWindow::shouldAllowUpdateCamera(const QString &camID, tree::SimpleNodeData *node) {
  ui::OstrelDelegate *list = cameraListDelegate();
  // With no list, the answer is an empty string.
  return list != nullptr ? list->shouldAllowUpdateCamera(camID, node) : QString();
}

QString MainWindow::shouldAllowAddingCamera(const QString &camID) {
  ui::OstrelDelegate *list = cameraListDelegate();
  return list != nullptr ? list->shouldAllowAddingCamera(camID) : QString();
}

void MainWindow::cameraInfoUpdated(const QString &name, const QString &camID, const QString &password, bool isAdd,
                                   tree::SimpleNodeData *node) {
  if (ui::OstrelDelegate *list = cameraListDelegate()) list->cameraInfoUpdated(name, camID, password, isAdd, node);
}

void MainWindow::OneFieldInputWithNewString(const QString &text, const QString &camID, const QString &camName,
                                            int operation) {
  if (ui::OstrelDelegate *list = cameraListDelegate()) list->OneFieldInputWithNewString(text, camID, camName, operation);
}

void MainWindow::addNewItemToCameraList(const QString &name, const QString &camID, const QString &password) {
  if (ui::OstrelDelegate *list = cameraListDelegate()) list->addNewItemToCameraList(name, camID, password);
}

void MainWindow::setCurrentLayoutImage(int layout) {
  // For an unknown layout, layoutButtonImages gives nothing and the buttons stay as they are; only
  // the normal pictures vary, and the pressed ones are fixed.
  const auto images = layoutButtonImages(layout);
  if (!images) return;
  static const char *const kPressed[3] = {"ostrel_layout1_down.png", "ostrel_layout4_down.png",
                                          "ostrel_layout6_down.png"};
  for (int i = 0; i < 3; ++i) layout_buttons_[i]->setImages((*images)[i], kPressed[i]);
}

void MainWindow::updatePlaybackState(int state) {
  // 1 enables pause only; 0 and 2 enable play only; any other value leaves both buttons as they
  // are.
  if (state == 1) {
    pause_button_->setEnabled(true);
    play_button_->setEnabled(false);
  } else if (state == 0 || state == 2) {
    play_button_->setEnabled(true);
    pause_button_->setEnabled(false);
  }
}

// The wall moves the knob as the recording plays; that must not seek the recording again.
void MainWindow::setMaxValue(double value) {
  // QSlider clamps its value into a new range and would emit valueChanged; with signals blocked
  // that clamp seeks nothing. setMaxValue(125.9) sets a maximum of 125.
  const QSignalBlocker quiet(time_slider_);
  time_slider_->setMaximum(sliderInt(value));
}
void MainWindow::setMinValue(double value) {
  const QSignalBlocker quiet(time_slider_);
  time_slider_->setMinimum(sliderInt(value));
}
void MainWindow::setDoubleValue(double value) {
  const QSignalBlocker quiet(time_slider_);
  time_slider_->setValue(sliderInt(value));
}

void MainWindow::fitToContent() {
  // The hint includes the central widget's minimum and any menu bar in the window; the window
  // opens at its smallest size and cannot shrink below it.
  const QSize least = minimumSizeHint();
  setMinimumSize(least);
  resize(least);
}

MainWindow::~MainWindow() {
  // The wall's widget belongs to the wall, not to this window.
  if (wall_ != nullptr && wall_->widget() != nullptr) wall_->widget()->setParent(nullptr);
}

void MainWindow::setWall(ui::WallInterface *wall) {
  // The old wall's widget is taken out of the layout and unparented, not deleted, since the wall
  // owns it.
  if (wall_ != nullptr && wall_->widget() != nullptr) {
    wall_host_->layout()->removeWidget(wall_->widget());
    wall_->widget()->setParent(nullptr);
  }
  wall_ = wall;
  if (wall_ == nullptr) return;
  // The wall reports back to this window as its delegate.
  wall_->setDelegate(this);
  if (QWidget *w = wall_->widget()) {
    wall_host_->layout()->addWidget(w);
    w->show();
    // Keys (arrows for pan and tilt, Escape for full screen) go to the wall first.
    w->setFocus();
  }
}

void MainWindow::setLeftPaneWidget(QWidget *widget) {
  // Same ownership as adoptPaneChild: the previous content is deleted, and passing the same widget
  // again does nothing.
  if (pane_content_ == widget) return;
  delete pane_content_;
  pane_content_ = widget;
  if (widget != nullptr) widget->setParent(pane_);
  applyPaneView();
}

void MainWindow::restoreSound() {
  // Missing keys give unmuted and volume 0; a stored volume outside 0..100 also becomes 0.
  const std::optional<bool> stored_mute = settings_.boolValue(ui::kMuteValueKey);
  const std::optional<int64_t> stored_volume = settings_.integerValue(ui::kVolumeValueKey);
  // Flipped here and flipped back by toggleMute, which then applies and stores the state.
  is_mute_ = !stored_mute.value_or(false);
  int64_t volume = stored_volume.value_or(0);
  if (volume < 0 || volume > 100) volume = 0;
  value_of_volume_ = static_cast<int>(volume);
  {
    // Signals are blocked so setVolume neither applies nor stores the value before the mute state
    // is settled.
    const QSignalBlocker quiet(sound_slider_);
    sound_slider_->setValue(value_of_volume_);
  }
  // Example: a stored mute of true makes is_mute_ false above; toggleMute then sets it true,
  // disables the slider, sends volume 0 and stores true again.
  toggleMute();
}

SpeakerLook speakerLook(bool muted, int volume) {
  // A volume of 0 is as silent as mute: the picture says so, or a first play seems broken.
  if (muted) return {"ostrel_muteButton.png", "ostrel_muteButton_down.png", "unmute"};
  if (volume <= 0) return {"ostrel_muteButton.png", "ostrel_muteButton_down.png", "volume is zero"};
  return {"ostrel_unmuteButton.png", "ostrel_unmuteButton_down.png", "mute"};
}

void MainWindow::showSpeakerLook() {
  // Uses the slider's value, so a muted window keeps the volume it had and shows it again on
  // unmute.
  const SpeakerLook look = speakerLook(is_mute_, sound_slider_->value());
  mute_button_->setImages(look.image, look.pressed);
  mute_button_->setToolTip(ui::localized(look.tip));
  mute_button_->setText(ui::localized(look.tip));
}

void MainWindow::toggleMute() {
  // Unmuting re-enables the slider and applies the value it kept; muting sends 0 and disables the
  // slider, so drags are ignored until unmuted.
  if (is_mute_) {
    is_mute_ = false;
    sound_slider_->setEnabled(true);
    if (change_volume_) change_volume_(sound_slider_->value());
  } else {
    is_mute_ = true;
    sound_slider_->setEnabled(false);
    if (change_volume_) change_volume_(0);
  }
  showSpeakerLook();
  settings_.setBool(ui::kMuteValueKey, is_mute_);
}

void MainWindow::setVolume(int value) {
  // Moves of a disabled slider (muted) change nothing and are not stored.
  if (!sound_slider_->isEnabled()) return;
  // Example: dragging to 0 while unmuted sends 0 and switches the picture to the mute look with
  // the tip volume is zero.
  value_of_volume_ = value;
  if (change_volume_) change_volume_(value);
  showSpeakerLook();
  settings_.setInteger(ui::kVolumeValueKey, value);
}

void MainWindow::closeEvent(QCloseEvent *event) {
  // The close is always accepted, even when the quit sequence has already run and declines to run
  // again.
  handleWindowWillClose();
  event->accept();
}

void MainWindow::quit() {
  // A window that is not shown (still behind the splash, or closed already) gets no close
  // event; the quit sequence runs all the same.
  if (isVisible())
    close();
  else
    handleWindowWillClose();
}

void MainWindow::handleWindowWillClose() {
  // Quits the event loop only the first time; a repeated close returns without quitting.
  if (!runQuitSequence(true)) return;
  QCoreApplication::quit();
}

// Runs the same sequence but never quits the event loop; the wall ends through its own windowless
// path.
void MainWindow::endWithoutWindows() { runQuitSequence(false); }

bool MainWindow::runQuitSequence(bool windows) {
  // app_exit_ makes the sequence run at most once; later calls only log and return false.
  if (app_exit_) {
    if (LogOn(LOG_ERR)) print_log("\n exit twice???\n");
    return false;
  }
  if (wall_ != nullptr) {
    // The stored layout must be a live one, not the playback tile alone.
    if (wall_->channelNumber() == 7 && current_channel_num_ != 0) wall_->setChannelNumber(current_channel_num_);
    // With windows, the wall clears playback info, saves channel data, then stops every channel,
    // in that order.
    if (windows) {
      wall_->clearPlaybackInfo();
      wall_->saveChannelData();
      wall_->stopEveryChannel();
    } else {
      wall_->endWithoutWindows();
    }
  }
  // Set before the hooks, so a quit that arrives from within them is refused.
  app_exit_ = true;
  // Either hook may be empty and is then skipped.
  if (save_camera_list_) save_camera_list_();
  if (shutdown_) shutdown_();
  return true;
}

}  // namespace ostrel::app
