// The settings panel's own controls: a bordered label that draws its frame and text, a clickable
// field, the painted tab and action button, a two-segment control and the busy spinner.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QWidget>
#include <memory>

class QTimer;
class QPushButton;

namespace ostrel::panel {

// The text colour that marks the chosen one of a pair of fields (the schedule's start or end
// time): a light blue that reads on the panel's dark ground, where a pure blue all but vanishes.
inline constexpr QRgb kChosenTextRgb = 0xFF7FB6FF;

// Reports a click only while `isShowExpendImage` is set and someone listens; never edits, never
// takes focus.
class ClickableField : public QLabel {
  Q_OBJECT
 public:
  explicit ClickableField(QWidget *parent = nullptr);
  bool isShowExpendImage() const { return showExpendImage_; }
  void setIsShowExpendImage(bool on) { showExpendImage_ = on; }
  bool reportsClicks();

 signals:
  void clicked(QWidget *field);

 protected:
  void mousePressEvent(QMouseEvent *event) override;

 private:
  bool showExpendImage_ = true;
};

// The rows of the panel's lists: as high as the lists' frames count them (38 points a row), the
// text centred in its row. A list sized for n such rows then ends with its last row.
class PanelRowDelegate : public QStyledItemDelegate {
 public:
  static constexpr int kRowHeight = 38;
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// A 1 px white frame around plain text drawn from (5, 15) with 28 px tab stops, so that tab-spaced
// texts line their colons and gaps up with the controls laid over them. Never editable.
class BorderedLabel : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kTabStop = 28;
  static constexpr double kTextX = 5;
  static constexpr double kTextTop = 15;

  explicit BorderedLabel(QWidget *parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString &text);
  QColor textColor() const { return color_; }
  void setTextColor(const QColor &c);
  Qt::Alignment alignment() const { return align_; }
  void setAlignment(Qt::Alignment a);
  bool isShowExpendImage() const { return showExpendImage_; }
  void setIsShowExpendImage(bool on) { showExpendImage_ = on; }
  bool reportsClicks();
  int paintCount() const { return paints_; }

 signals:
  void clicked(QWidget *field);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  QString text_;
  QColor color_ = Qt::white;
  Qt::Alignment align_ = Qt::AlignLeft;
  bool showExpendImage_ = true;
  int paints_ = 0;
  // The text laid out once for its text and font: repaints only draw it.
  std::unique_ptr<QTextLayout> layout_;
  double textWidth_ = 0;
};

// Tab, action and image buttons: the normal or the selected image by checked state, the title
// white and centred, elided at the right when it does not fit.
class PanelButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PanelButton(QWidget *parent = nullptr);
  void setImages(const QPixmap &normal, const QPixmap &selected);
  QSize sizeHint() const override { return {80, 34}; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QPixmap normal_, selected_;
};

// Two segments of one width, one selected. The selected one is filled with the palette's
// highlight and titled in its highlighted text, the other drawn on the button colour: which is
// chosen reads at a glance, on the panel's ground and in the window alike. Only a user's click
// reports; a selection made in code does not.
class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  explicit SegmentedControl(QWidget *parent = nullptr);
  void setLabel(int segment, const QString &text);
  QString label(int segment) const;
  void setSelectedSegment(int segment);
  int selectedSegment() const;
  QPushButton *segmentButton(int segment) const { return segments_[segment & 1]; }
  // Twice the wider segment's need: both titles fit, each in the same room.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  void segmentActivated(int segment);

 protected:
  void resizeEvent(QResizeEvent *event) override;
  // A segment retitled directly (a window's title table names the segments) asks its parent
  // to lay out again: the control's own size follows.
  bool event(QEvent *event) override;

 private:
  void placeSegments();
  QPushButton *segments_[2];
};

// A check box without a title whose indicator sits in the middle of its frame; a click anywhere
// in the frame toggles it, so the row's text beside it never steals the click.
class PanelCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  using QCheckBox::QCheckBox;
  // Where the indicator is drawn, in the box's own coordinates.
  QRect indicatorRect() const;

 protected:
  void paintEvent(QPaintEvent *event) override;
  bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};

// The spinning busy indicator, painted in white.
class BusySpinner : public QWidget {
  Q_OBJECT
 public:
  explicit BusySpinner(QWidget *parent = nullptr);
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QTimer *timer_;
  int angle_ = 0;
};

}  // namespace ostrel::panel
