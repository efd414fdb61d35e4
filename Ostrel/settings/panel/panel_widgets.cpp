/*
 * Custom widgets the panel draws itself: clickable labels that emit clicked only when flagged and
 * connected, a framed one-line label, image buttons, a fixed-height row delegate, a two-half
 * segmented control, a centred checkbox and a rotating busy spinner. Most paint from their own
 * state in paintEvent, and their setters store the value and call update() so the next paint uses
 * it. BorderedLabel builds a QTextLayout on its first paint and drops it whenever its text or font
 * changes.
 */
#include "settings/panel/panel_widgets.h"

#include <QApplication>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

namespace ostrel::panel {

// ---- ClickableField

ClickableField::ClickableField(QWidget *parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setFocusPolicy(Qt::NoFocus);
  setTextInteractionFlags(Qt::NoTextInteraction);
}

// A click is reported only when the field is flagged to show its expand image and something is
// connected to clicked; otherwise presses are swallowed without a signal.
bool ClickableField::reportsClicks() {
  return showExpendImage_ && isSignalConnected(QMetaMethod::fromSignal(&ClickableField::clicked));
}

void ClickableField::mousePressEvent(QMouseEvent *event) {
  // Accepting the press even when no signal is sent keeps it from propagating to the parent
  // widget.
  event->accept();
  if (reportsClicks()) emit clicked(this);
}

// ---- BorderedLabel

BorderedLabel::BorderedLabel(QWidget *parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TranslucentBackground);
}

void BorderedLabel::setText(const QString &text) {
  // Equal text returns early, so the cached layout survives and no repaint is scheduled.
  if (text == text_) return;
  text_ = text;
  // Dropping the layout makes the next paint rebuild it from the new text.
  layout_.reset();
  update();
}

void BorderedLabel::changeEvent(QEvent *event) {
  // A font change makes the cached layout's glyph metrics stale, so it is rebuilt on the next
  // paint with the new font.
  if (event->type() == QEvent::FontChange) layout_.reset();
  QWidget::changeEvent(event);
}

void BorderedLabel::setTextColor(const QColor &c) {
  color_ = c;
  update();
}

void BorderedLabel::setAlignment(Qt::Alignment a) {
  align_ = a;
  update();
}

bool BorderedLabel::reportsClicks() {
  return showExpendImage_ && isSignalConnected(QMetaMethod::fromSignal(&BorderedLabel::clicked));
}

void BorderedLabel::mousePressEvent(QMouseEvent *event) {
  event->accept();
  if (reportsClicks()) emit clicked(this);
}

void BorderedLabel::paintEvent(QPaintEvent *) {
  ++paints_;
  QPainter p(this);
  // The 1 px frame on the outermost pixels, as four filled lines: a stroked rectangle costs the
  // stroker on every repaint of some hundred labels.
  const int w = width(), h = height();
  // Labels smaller than 2x2 fall back to a stroked rectangle offset by half a pixel, so the line
  // lands on pixel centres.
  if (w >= 2 && h >= 2) {
    p.fillRect(0, 0, w, 1, Qt::white);
    p.fillRect(0, h - 1, w, 1, Qt::white);
    p.fillRect(0, 1, 1, h - 2, Qt::white);
    p.fillRect(w - 1, 1, 1, h - 2, Qt::white);
  } else {
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
  }
  // With empty text only the frame is drawn and no layout is built.
  if (text_.isEmpty()) return;
  // Plain text on one line, clipped to the box: a long camera text never grows the row.
  if (!layout_) {
    // The layout is built once per text and font: tab stops at kTabStop, no wrapping, a single
    // line. Its natural width is kept in textWidth_, or -1 when no line could be made, and in that
    // case later paints draw only the frame.
    QTextOption option;
    option.setTabStopDistance(kTabStop);
    option.setWrapMode(QTextOption::NoWrap);
    layout_ = std::make_unique<QTextLayout>(text_, font());
    layout_->setTextOption(option);
    layout_->setCacheEnabled(true);
    layout_->beginLayout();
    QTextLine line = layout_->createLine();
    layout_->endLayout();
    textWidth_ = line.isValid() ? line.naturalTextWidth() : -1;
  }
  if (textWidth_ < 0) return;
  double x = kTextX;
  // For example, centring 80 px of text in a 200 px box gives x = 60. Right alignment mirrors the
  // left margin kTextX from the right edge, and anything else starts at kTextX.
  if (align_ & Qt::AlignHCenter) x = (w - textWidth_) / 2;
  else if (align_ & Qt::AlignRight) x = w - kTextX - textWidth_;
  p.setClipRect(rect());
  p.setPen(color_);
  layout_->draw(&p, QPointF(x, kTextTop));
}

// ---- PanelButton

PanelButton::PanelButton(QWidget *parent) : QAbstractButton(parent) { setFocusPolicy(Qt::NoFocus); }

void PanelButton::setImages(const QPixmap &normal, const QPixmap &selected) {
  normal_ = normal;
  selected_ = selected;
  update();
}

void PanelButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // The selected image is used while checked or pressed, but only if one was set. The image is
  // stretched over the whole button, the icon is drawn over it, then the text.
  const QPixmap &img = (isChecked() || isDown()) && !selected_.isNull() ? selected_ : normal_;
  if (!img.isNull()) p.drawPixmap(rect(), img);
  if (!icon().isNull()) icon().paint(&p, rect());
  if (text().isEmpty()) return;
  p.setPen(Qt::white);
  // The text is elided 4 px short of the width, so a long label ends in an ellipsis instead of
  // being cut mid-glyph.
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width() - 4);
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, shown);
}

// ---- PanelRowDelegate

QSize PanelRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  // Only the height is overridden: every row is kRowHeight tall whatever its content, and the
  // width comes from the base delegate.
  return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
}

// ---- SegmentedControl

namespace {

// One half of a segmented control, drawn from its palette alone: a style draws a checked push
// button barely darker than an unchecked one, too close to tell which of two is chosen.
class SegmentHalf : public QPushButton {
 public:
  SegmentHalf(int side, QWidget *parent) : QPushButton(parent), side_(side) {}

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPalette &pal = palette();
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const bool on = isChecked();
    QColor fill = pal.color(group, on ? QPalette::Highlight : QPalette::Button);
    // A pressed but unchecked half shows Midlight as press feedback; a checked half keeps
    // Highlight.
    if (isDown() && !on) fill = pal.color(group, QPalette::Midlight);
    const QColor edge = on ? fill.lighter(130) : pal.color(group, QPalette::Light);
    // Rounded on the control's outer side only, so the two halves meet in a straight seam.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    constexpr qreal kRadius = 4;
    QPainterPath outline;
    outline.addRoundedRect(r, kRadius, kRadius);
    QPainterPath seam;
    // The half-rectangle on the inner side squares off those corners. For a 100 px wide left half,
    // r spans 0.5 to 99.5 and the added rect spans 50 to 99.5, so only the left corners stay
    // rounded.
    seam.addRect(side_ == 0 ? r.adjusted(r.width() / 2, 0, 0, 0) : r.adjusted(0, 0, -r.width() / 2, 0));
    p.setPen(QPen(hasFocus() ? pal.color(group, QPalette::HighlightedText) : edge, 1));
    p.setBrush(fill);
    p.drawPath(outline.united(seam));
    p.setPen(pal.color(group, on ? QPalette::HighlightedText : QPalette::ButtonText));
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width() - 6);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, shown);
  }

 private:
  int side_;
};

}  // namespace

SegmentedControl::SegmentedControl(QWidget *parent) : QWidget(parent) {
  // Both halves are checkable and auto-exclusive under one parent, so checking one unchecks the
  // other. Each click emits segmentActivated with that half's index.
  for (int i = 0; i < 2; ++i) {
    segments_[i] = new SegmentHalf(i, this);
    segments_[i]->setCheckable(true);
    segments_[i]->setAutoExclusive(true);
    segments_[i]->setFocusPolicy(Qt::NoFocus);
    connect(segments_[i], &QPushButton::clicked, this, [this, i] { emit segmentActivated(i); });
  }
  // The left half starts checked, so selectedSegment has a definite answer before any click.
  segments_[0]->setChecked(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SegmentedControl::sizeHint() const {
  const QSize a = segments_[0]->sizeHint(), b = segments_[1]->sizeHint();
  // Twice the wider half's hint gives both halves equal room. For example, hints 40 and 56 px wide
  // give 112.
  return {2 * std::max(a.width(), b.width()), std::max(a.height(), b.height())};
}

void SegmentedControl::resizeEvent(QResizeEvent *) { placeSegments(); }

bool SegmentedControl::event(QEvent *event) {
  // A layout request, for example after a half's hint changes, makes this control re-announce its
  // own sizeHint to the enclosing layout.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::event(event);
}

void SegmentedControl::placeSegments() {
  // Two equal halves; an odd pixel stays between them rather than widening one.
  const int half = width() / 2;
  segments_[0]->setGeometry(0, 0, half, height());
  segments_[1]->setGeometry(width() - half, 0, half, height());
}

void SegmentedControl::setLabel(int segment, const QString &text) {
  // segment & 1 folds any index to 0 or 1, so 2 means the left half and 3 the right.
  // updateGeometry is called because new text can change sizeHint.
  segments_[segment & 1]->setText(text);
  updateGeometry();
}
QString SegmentedControl::label(int segment) const { return segments_[segment & 1]->text(); }
void SegmentedControl::setSelectedSegment(int segment) { segments_[segment & 1]->setChecked(true); }
// Only the right half is read, since auto-exclusivity means the left one is checked otherwise.
int SegmentedControl::selectedSegment() const { return segments_[1]->isChecked() ? 1 : 0; }

// ---- PanelCheckBox

QRect PanelCheckBox::indicatorRect() const {
  QStyleOptionButton opt;
  initStyleOption(&opt);
  const int w = style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, this);
  const int h = style()->pixelMetric(QStyle::PM_IndicatorHeight, &opt, this);
  // The indicator is centred in the widget at the style's size. A 40x30 box with a 13x13 indicator
  // places it at (13, 8).
  return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void PanelCheckBox::paintEvent(QPaintEvent *) {
  QPainter p(this);
  QStyleOptionButton opt;
  initStyleOption(&opt);
  // Only the indicator primitive is drawn; the box's own text is never painted.
  opt.rect = indicatorRect();
  // The indicator keeps the application's colours wherever the box lies: the pages' containers
  // give their rows a transparent base and white text, which would erase an unticked box.
  opt.palette = QApplication::palette(this);
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, this);
}

// ---- BusySpinner

BusySpinner::BusySpinner(QWidget *parent) : QWidget(parent), timer_(new QTimer(this)) {
  // Every 80 ms the arc advances 30 degrees, wrapping at 360, so a full turn takes 12 ticks, or
  // 960 ms.
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void BusySpinner::startAnimation() { timer_->start(); }
void BusySpinner::stopAnimation() { timer_->stop(); }
bool BusySpinner::isAnimating() const { return timer_->isActive(); }

void BusySpinner::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
  const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
  // drawArc takes sixteenths of a degree, so a start that grows more negative turns the arc
  // clockwise. The 270-degree sweep leaves a 90-degree gap, and the 3 px inset keeps the 3 px pen
  // inside the widget.
  p.drawArc(r, -angle_ * 16, 270 * 16);
}

}  // namespace ostrel::panel
