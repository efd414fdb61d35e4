#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/geometry.h"
#include "app/image_button.h"
#include "app/images.h"
#include "app/strings.h"
#include "app/wall_interface.h"
#include "log.h"

namespace ostrel::app {

namespace {

// Sound controls at the right end of the top bar (bottom-left frames).
constexpr qreal kMuteFromRight = 190;
constexpr qreal kSliderFromRight = 144;
constexpr qreal kSliderWidth = 128;

}  // namespace

UpView::UpView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("upView"));
  setFixedHeight(kHeight);
}

void UpView::anchorRight(QWidget *child, qreal fromRight, qreal y, qreal w, qreal h) {
  anchors_.push_back({child, fromRight, y, w, h});
  place(anchors_.back());
}

void UpView::place(const Anchor &a) {
  if (a.child) a.child->setGeometry(fromSpecRect(kHeight, width() - a.fromRight, a.y, a.w, a.h).toRect());
}

void UpView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  for (const Anchor &a : anchors_) place(a);
}

void UpView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QPixmap background = image("upView_background.png");
  if (background.isNull())
    p.fillRect(rect(), QColor::fromRgb(kBackground));
  else
    p.drawPixmap(rect(), background);
}

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("mainWindow"));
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
  pane_->setAutoFillBackground(true);
  QPalette pal = pane_->palette();
  pal.setColor(QPalette::Window, QColor::fromRgb(kPaneBackground));
  pane_->setPalette(pal);
  auto *pane_layout = new QVBoxLayout(pane_);
  pane_layout->setContentsMargins(0, 0, 0, 0);
  body->addWidget(pane_);

  wall_host_ = new QWidget(central);
  wall_host_->setObjectName(QStringLiteral("wallHost"));
  wall_host_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto *wall_layout = new QVBoxLayout(wall_host_);
  wall_layout->setContentsMargins(0, 0, 0, 0);
  body->addWidget(wall_host_, 1);
  column->addLayout(body, 1);
  setCentralWidget(central);

  // The logo stands at (10, -3) of the bar, its picture's own size.
  const QPixmap logo = image("pelma_logo.png");
  if (!logo.isNull()) {
    auto *logo_label = new QLabel(up_view_);
    logo_label->setObjectName(QStringLiteral("logoView"));
    logo_label->setPixmap(logo);
    logo_label->setAlignment(Qt::AlignCenter);
    logo_label->setGeometry(
        fromSpecRect(UpView::kHeight, 10, -3, logo.width(), logo.height()).toRect());
    logo_view_ = logo_label;
  }

  mute_button_ = new ImageButton(up_view_);
  mute_button_->setObjectName(QStringLiteral("muteButton"));
  mute_button_->setImages("ostrel_unmuteButton.png", "ostrel_unmuteButton_down");
  mute_button_->setText(localized("mute"));
  mute_button_->setToolTip(localized("mute"));
  connect(mute_button_, &QAbstractButton::clicked, this, [this] { toggleMute(); });

  sound_slider_ = new QSlider(Qt::Horizontal, up_view_);
  sound_slider_->setObjectName(QStringLiteral("soundSlider"));
  sound_slider_->setRange(0, 100);
  // The volume follows the knob while it is dragged, not only on release.
  sound_slider_->setTracking(true);
  connect(sound_slider_, &QSlider::valueChanged, this, [this](int v) { setVolume(v); });

  // The content (top bar, pane and wall) opens at its minimum; a menu bar drawn in the window
  // comes on top of it.
  central->setMinimumSize(kWidth, kHeight);
  up_view_->anchorRight(mute_button_, kMuteFromRight, 6, 40, 40);
  up_view_->anchorRight(sound_slider_, kSliderFromRight, 16, kSliderWidth, 20);
  fitToContent();
}

void MainWindow::fitToContent() {
  const QSize least = minimumSizeHint();
  setMinimumSize(least);
  resize(least);
}

MainWindow::~MainWindow() {
  // The wall's widget belongs to the wall, not to this window.
  if (wall_ != nullptr && wall_->widget() != nullptr) wall_->widget()->setParent(nullptr);
}

void MainWindow::setWall(WallInterface *wall) {
  if (wall_ != nullptr && wall_->widget() != nullptr) {
    wall_host_->layout()->removeWidget(wall_->widget());
    wall_->widget()->setParent(nullptr);
  }
  wall_ = wall;
  if (wall_ == nullptr) return;
  wall_->setDelegate(this);
  if (QWidget *w = wall_->widget()) {
    wall_host_->layout()->addWidget(w);
    w->show();
    // Keys (arrows for pan and tilt, Escape for full screen) go to the wall first.
    w->setFocus();
  }
}

void MainWindow::setLeftPaneWidget(QWidget *widget) {
  if (pane_content_ == widget) return;
  delete pane_content_;
  pane_content_ = widget;
  if (widget != nullptr) {
    pane_->layout()->addWidget(widget);
    widget->show();
  }
}

void MainWindow::restoreSound() {
  const std::optional<bool> stored_mute = settings_.boolValue(kMuteValueKey);
  const std::optional<int64_t> stored_volume = settings_.integerValue(kVolumeValueKey);
  // Flipped here and flipped back by toggleMute, which then applies and stores the state.
  is_mute_ = !stored_mute.value_or(false);
  int64_t volume = stored_volume.value_or(0);
  if (volume < 0 || volume > 100) volume = 0;
  value_of_volume_ = static_cast<int>(volume);
  {
    const QSignalBlocker quiet(sound_slider_);
    sound_slider_->setValue(value_of_volume_);
  }
  toggleMute();
}

void MainWindow::toggleMute() {
  if (is_mute_) {
    is_mute_ = false;
    mute_button_->setImages("ostrel_unmuteButton.png", "ostrel_unmuteButton_down");
    mute_button_->setToolTip(localized("mute"));
    mute_button_->setText(localized("mute"));
    sound_slider_->setEnabled(true);
    if (change_volume_) change_volume_(sound_slider_->value());
  } else {
    is_mute_ = true;
    sound_slider_->setEnabled(false);
    mute_button_->setImages("ostrel_muteButton.png", "ostrel_muteButton_down.png");
    mute_button_->setToolTip(localized("unmute"));
    mute_button_->setText(localized("unmute"));
    if (change_volume_) change_volume_(0);
  }
  settings_.setBool(kMuteValueKey, is_mute_);
}

void MainWindow::setVolume(int value) {
  // Moves of a disabled slider (muted) change nothing and are not stored.
  if (!sound_slider_->isEnabled()) return;
  value_of_volume_ = value;
  if (change_volume_) change_volume_(value);
  settings_.setInteger(kVolumeValueKey, value);
}

void MainWindow::closeEvent(QCloseEvent *event) {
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
  if (app_exit_) {
    if (LogOn(LOG_ERR)) print_log("\n exit twice???\n");
    return;
  }
  if (wall_ != nullptr) {
    // The stored layout must be a live one, not the playback tile alone.
    if (wall_->channelNumber() == 7 && current_channel_num_ != 0) wall_->setChannelNumber(current_channel_num_);
    wall_->clearPlaybackInfo();
    wall_->saveChannelData();
    wall_->stopEveryChannel();
  }
  app_exit_ = true;
  if (save_camera_list_) save_camera_list_();
  if (shutdown_) shutdown_();
  QCoreApplication::quit();
}

}  // namespace ostrel::app
