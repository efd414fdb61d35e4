/*
 * Builds the pan/tilt panel and the patrol window from the logic tables and turns their clicks
 * into signals. The panel makes one widget per kPanTiltControls row and keeps each at its row's
 * index so it can be found by name. setControlsEnabled swaps pictures and colours, and
 * hidePatrolView slides the panel and the list together. The window lays out five point rows, a
 * direction cross, the stay-time and speed fields, and save/cancel. apply fills it from a reply's
 * content, and save checks the stay time before emitting the mask.
 */
#include "app/pan_tilt_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEasingCurve>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QValidator>
#include <algorithm>

#include "ui/geometry.h"
#include "app/pane_mode.h"
#include "ui/palette.h"
#include "ui/strings.h"
#include "ui/window_place.h"
#include "pictures/image_button.h"
#include "pictures/pictures.h"

namespace ostrel::app {

namespace {

// Table frames are given from the panel's bottom-left in a 140-high panel; fromSpecRect is handed
// that height, and toRect rounds the result to whole pixels.
QRect panelRect(const QRectF &f) { return ui::fromSpecRect(kPanTiltHeight, f.x(), f.y(), f.width(), f.height()).toRect(); }

// Stay times: digits only, at most two, checked as they are typed.
class StayTimeValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Never returns Intermediate. Invalid makes the line edit reject the keystroke, so the field
  // only ever holds up to two digits. Empty text is accepted, which leaves the over-5-seconds rule
  // to save.
  State validate(QString &input, int &) const override {
    return stayTimePartialValid(input) ? Acceptable : Invalid;
  }
};

constexpr int kPatrolWidth = 520;
constexpr int kPatrolHeight = 300;
// The right-hand column: the labels from x 330, at least 96 wide and 8 before their fields, and
// 26 to spare right of the fields.
constexpr int kPatrolLabelX = 330;
constexpr int kPatrolLabelWidth = 96;
constexpr int kPatrolLabelGap = 8;
constexpr int kPatrolRightMargin = 26;
QRect patrolRect(qreal x, qreal y, qreal w, qreal h) { return ui::fromSpecRect(kPatrolHeight, x, y, w, h).toRect(); }

}  // namespace

void fillSpeedChoices(QComboBox *combo) {
  combo->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
  // Index 1 is "2", so both combos start on the middle speed.
  combo->setCurrentIndex(1);
}

PanTiltPanel::PanTiltPanel(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pt_control_view"));
  resize(226, static_cast<int>(kPanTiltHeight));
  for (int i = 0; i < kPanTiltControlCount; ++i) {
    const PanTiltControl &c = kPanTiltControls[i];
    const QString name = QString::fromLatin1(c.name);
    QWidget *w = nullptr;
    // The row's name picks the widget kind: the combo and label rows get their own widgets, and
    // every other row gets an ImageButton with the row's pictures.
    if (name == QLatin1String("speed_combo_btn")) {
      speed_combo_ = new QComboBox(this);
      fillSpeedChoices(speed_combo_);
      // Connected only after filling: addItems and setCurrentIndex both change the current index,
      // so connecting first would emit speedChanged while the panel is still being built.
      connect(speed_combo_, &QComboBox::currentIndexChanged, this, &PanTiltPanel::speedChanged);
      w = speed_combo_;
    } else if (name == QLatin1String("speed_label_view")) {
      speed_label_ = new QLabel(ui::localized("speed"), this);
      speed_label_->setTextFormat(Qt::PlainText);
      w = speed_label_;
    } else {
      auto *b = new ImageButton(this);
      b->setImages(c.image, c.pressed);
      if (c.title != nullptr) {
        // Pan, tilt and patrol: the title in white over the button's picture.
        b->setText(ui::localized(c.title));
        b->setTitleShown(true);
      }
      w = b;
      if (c.tag >= 0) {
        // Every tagged row fills its slot here. setControlsEnabled later uses all five, so the
        // table must keep tags 0-4.
        directions_[c.tag] = b;
        const int tag = c.tag;
        // tag is captured by value, so each button emits its own tag.
        connect(b, &QAbstractButton::clicked, this, [this, tag] { emit directionClicked(tag); });
      } else if (name == QLatin1String("pan_btn")) {
        connect(b, &QAbstractButton::clicked, this, &PanTiltPanel::panClicked);
      } else if (name == QLatin1String("tilt_btn")) {
        connect(b, &QAbstractButton::clicked, this, &PanTiltPanel::tiltClicked);
      } else if (name == QLatin1String("patrol_btn")) {
        connect(b, &QAbstractButton::clicked, this, &PanTiltPanel::patrolClicked);
      } else if (name == QLatin1String("running_btn")) {
        connect(b, &QAbstractButton::clicked, this, &PanTiltPanel::runningClicked);
      } else if (name == QLatin1String("stop_btn")) {
        connect(b, &QAbstractButton::clicked, this, &PanTiltPanel::stopClicked);
      } else if (name == QLatin1String("hide_patrol_btn")) {
        hide_button_ = b;
        connect(b, &QAbstractButton::clicked, this, &PanTiltPanel::hideClicked);
      }
    }
    w->setObjectName(name);
    w->setGeometry(panelRect(c.frame));
    // Stored at the same index as the table row, which control() relies on to find widgets by
    // name.
    controls_[i] = w;
  }
  // Applies the disabled pictures and the dimmed label colour straight away.
  setControlsEnabled(false);
}

QWidget *PanTiltPanel::control(const char *name) const {
  for (int i = 0; i < kPanTiltControlCount; ++i)
    if (qstrcmp(kPanTiltControls[i].name, name) == 0) return controls_[i];
  return nullptr;
}

void PanTiltPanel::setControlsEnabled(bool canPanTilt) {
  enabled_ = canPanTilt;
  for (int tag = 0; tag < 5; ++tag) {
    const PanTiltControl &c = kPanTiltControls[tag];
    // When enabled, the button shows the plain picture from directionEnabledImage; when disabled,
    // it shows the row's own picture. The pressed picture is the same either way.
    directions_[tag]->setImages(canPanTilt ? directionEnabledImage(tag) : c.image, c.pressed);
    directions_[tag]->setEnabled(canPanTilt);
  }
  // Each of these six names must be a row of kPanTiltControls for control() to find it.
  for (const char *name : {"pan_btn", "tilt_btn", "speed_combo_btn", "running_btn", "patrol_btn", "stop_btn"})
    control(name)->setEnabled(canPanTilt);
  // The program's light text on the panel's dark picture, its dimmed text while the panel is off:
  // black would not read there.
  QPalette pal = speed_label_->palette();
  pal.setColor(QPalette::WindowText,
               ui::programPalette().color(canPanTilt ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  speed_label_->setPalette(pal);
}

QAbstractAnimation *PanTiltPanel::hidePatrolView(QWidget *list, int durationMs) {
  // Flipping first means the frames below are those of the new state. After hiding, the targets
  // are the hidden frames, and the strip shows the picture that brings the panel back.
  is_showing_ = !is_showing_;
  // Without a parent, the frames are laid out against a 664-high pane.
  const qreal h = parentWidget() != nullptr ? parentWidget()->height() : 664;
  const QRectF listFrame = is_showing_ ? kListFramePanTiltShown : kListFramePanTiltHidden;
  const QRectF panelFrame = is_showing_ ? kPanTiltFrameShown : kPanTiltFrameHidden;
  // paneChildRect stretches any frame that reaches the top of the pane by the pane's extra height.
  const QRect listEnd = paneChildRect(h, listFrame).toRect();
  const QRect panelEnd = paneChildRect(h, panelFrame).toRect();
  const char *strip = is_showing_ ? "hide_patrol_view_button.png" : "show_patrol_view_button.png";
  hide_button_->setImages(strip, strip);
  // The group is a child of the panel and deletes itself when it stops, so a caller must not keep
  // the returned pointer past its end.
  auto *group = new QParallelAnimationGroup(this);
  auto animate = [group, durationMs](QWidget *w, const QRect &end) {
    if (w == nullptr) return;
    auto *a = new QPropertyAnimation(w, "geometry", group);
    a->setDuration(durationMs);
    a->setEasingCurve(QEasingCurve::InQuad);
    a->setStartValue(w->geometry());
    a->setEndValue(end);
    group->addAnimation(a);
  };
  animate(list, listEnd);
  animate(this, panelEnd);
  // With no duration, the end frames are set at once, so the caller sees them before the group has
  // run.
  if (durationMs <= 0) {
    if (list != nullptr) list->setGeometry(listEnd);
    setGeometry(panelEnd);
  }
  group->start(QAbstractAnimation::DeleteWhenStopped);
  return group;
}

void PanTiltPanel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  pictures::draw(p, rect(), "pan_tile_control_view_background.png");
}

PatrolWindow::PatrolWindow(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("panTiltSettingWindow"));
  setFixedSize(kPatrolWidth, kPatrolHeight);
  for (int n = 0; n < 5; ++n) {
    // Rows are 44 apart, with y measured from the bottom as in panelRect: point 0 at y 250 is the
    // top row and point 4 at y 74 is the bottom one.
    const qreal y = 250 - n * 44;
    checks_[n] = new QCheckBox(this);
    checks_[n]->setGeometry(patrolRect(20, y, 150, 22));
    gotos_[n] = new QPushButton(ui::localized("goto"), this);
    gotos_[n]->setGeometry(patrolRect(175, y, 70, 24));
    sets_[n] = new QPushButton(ui::localized("set"), this);
    sets_[n]->setGeometry(patrolRect(250, y, 70, 24));
    connect(gotos_[n], &QPushButton::clicked, this, [this, n] { emit gotoClicked(n); });
    connect(sets_[n], &QPushButton::clicked, this, [this, n] { emit setClicked(n); });
  }
  // The direction buttons' pictures and pressed pictures, by tag.
  static const char *const kDirImages[5][2] = {
      {"setting_page_center_btn.png", "setting_page_center_down_btn.png"},
      {"setting_page_up_btn.png", "setting_page_up_down_btn.png"},
      {"setting_page_down_btn.png", "setting_page_down_down_btn.png"},
      {"setting_page_left_btn.png", "setting_page_left_down_btn.png"},
      {"setting_page_right_btn.png", "setting_page_right_down_btn.png"},
  };
  // The buttons form a cross by tag: centre at (370, 80), up above it at y 124, down below it at y
  // 40, left at x 330 and right at x 414.
  static const QRectF kDirFrames[5] = {{370, 80, 40, 40}, {370, 124, 40, 36}, {370, 40, 40, 36},
                                       {330, 80, 36, 40}, {414, 80, 36, 40}};
  for (int tag = 0; tag < 5; ++tag) {
    auto *b = new ImageButton(this);
    b->setImages(kDirImages[tag][0], kDirImages[tag][1]);
    b->setGeometry(patrolRect(kDirFrames[tag].x(), kDirFrames[tag].y(), kDirFrames[tag].width(),
                              kDirFrames[tag].height()));
    directions_[tag] = b;
    connect(b, &QAbstractButton::clicked, this, [this, tag] { emit directionClicked(tag); });
  }
  // The labels take the width their texts need in the font they are drawn in, and the fields
  // stand after the wider one: a longer translation or a larger font pushes the fields right
  // (and widens the window) instead of running the text into them.
  stay_label_ = new QLabel(ui::localized("stay time (sec)"), this);
  speed_label_ = new QLabel(ui::localized("speed"), this);
  // Never narrower than 96; the sizeHint widths follow the translation and font of each label.
  const int labelWidth = std::max({kPatrolLabelWidth, speed_label_->sizeHint().width(), stay_label_->sizeHint().width()});
  const int fieldX = kPatrolLabelX + labelWidth + kPatrolLabelGap;
  stay_label_->setGeometry(patrolRect(kPatrolLabelX, 228, labelWidth, 22));
  stay_ = new QLineEdit(this);
  stay_->setGeometry(patrolRect(fieldX, 228, 50, 22));
  stay_->setValidator(new StayTimeValidator(stay_));
  stay_->setMaxLength(2);
  speed_label_->setGeometry(patrolRect(kPatrolLabelX, 190, labelWidth, 22));
  speed_combo_ = new QComboBox(this);
  fillSpeedChoices(speed_combo_);
  speed_combo_->setGeometry(patrolRect(fieldX, 190, 60, 24));
  // The window grows to keep 26 pixels right of the combo. For example, a 120-wide stay label
  // gives fieldX 330 + 120 + 8 = 458, so the combo ends at 518 and the width becomes max(520, 518
  // + 26) = 544.
  setFixedSize(std::max(kPatrolWidth, speed_combo_->geometry().right() + 1 + kPatrolRightMargin), kPatrolHeight);
  save_ = new QPushButton(ui::localized("save patrol points"), this);
  save_->setGeometry(patrolRect(250, 12, 150, 28));
  cancel_ = new QPushButton(ui::localized("cancel"), this);
  cancel_->setGeometry(patrolRect(410, 12, 90, 28));
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  // Cancel only closes the window; no signal reaches the caller.
  connect(cancel_, &QPushButton::clicked, this, [this] { close(); });
}

void PatrolWindow::apply(const PatrolWindowContent &content) {
  // Only the fields the reply carries are touched, so a control reply leaves the other rows as
  // they are.
  if (content.stayTime) stay_->setText(*content.stayTime);
  for (int n = 0; n < 5; ++n) {
    if (!content.titles[n]) continue;
    const QString &text = *content.titles[n];
    checks_[n]->setToolTip(QString());
    // Any tooltip is cleared, and the text is elided at the right to the box's width less 24
    // pixels, so a long coordinate fits the box.
    checks_[n]->setText(checks_[n]->fontMetrics().elidedText(text, Qt::ElideRight, checks_[n]->width() - 24));
  }
  if (content.ticks)
    for (int n = 0; n < 5; ++n) checks_[n]->setChecked((*content.ticks)[n]);
}

void PatrolWindow::showOver(QWidget *over) {
  move(ui::centredOver(size(), over));
  show();
  raise();
  activateWindow();
}

PatrolTicks PatrolWindow::ticked() const {
  PatrolTicks t{};
  for (int n = 0; n < 5; ++n) t[n] = checks_[n]->isChecked();
  return t;
}

void PatrolWindow::save() {
  const StayTimeCheck check = checkStayTime(stay_->text());
  // An empty or too-short stay time is reported with its reason and nothing is saved; 6 seconds is
  // the least accepted, and the window stays open.
  if (check != StayTimeCheck::Ok) {
    emit saveRefused(check);
    return;
  }
  // For example, boxes 1 and 2 ticked, "10" and speed "2" emit saveClicked(3, 10, 1); the speed
  // goes out as the combo index, not as its text.
  emit saveClicked(patrolMask(ticked()), stay_->text().toInt(), speed_combo_->currentIndex());
}

}  // namespace ostrel::app
