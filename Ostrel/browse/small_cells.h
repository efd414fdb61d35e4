// Small pieces other windows use: the playback time slider, the inline button of list rows and the
// password-length validator.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSlider>
#include <QValidator>

class QAbstractScrollArea;

namespace ostrel::browse {

// The played part of the time slider inside the slider's bounds: 8 high, centred, its width the
// slider's width less 0.5 scaled by value / maximum. Empty (zero width) when the maximum is 0 or
// below: nothing is loaded, so nothing has been played.
QRectF PlayedPartRect(const QRectF &bounds, double value, double maximum);

// The main window's playback time slider. Draws a rounded bar and the played part for a small
// horizontal slider and follows drags of its knob; anything else it leaves to QSlider.
class TimeSlider : public QSlider {
 public:
  explicit TimeSlider(QWidget *parent = nullptr);
  // The knob has moved during a drag (from the second move of a drag on).
  bool isDragging() const { return dragging_; }
  int dragState() const { return drag_state_; }
  // Small control size: the look drawn here.
  void setSmall(bool small) { small_ = small; }

 protected:
  void paintEvent(QPaintEvent *e) override;

 private:
  void started();
  void moved();
  void stopped();

  bool dragging_ = false;
  int drag_state_ = 0;  // 0 no drag, 1 started, 2 moved at least once
  bool small_ = true;
};

// The inline button of list rows (camera list, playback list, Dropbox accounts).
struct SettingButtonCell {
  QPointF point;
  int menuType = 0;
  // Where the row's button goes: (x + dx, y + 5, 25, 25) of the row's rectangle.
  static QRectF frameInRow(const QRectF &row, double dx) { return QRectF(row.x() + dx, row.y() + 5, 25, 25); }
};

// The rows of the recordings lists (local and SD-card recordings, the Dropbox accounts and
// recordings): white text in Geneva 16.
QFont RecordingRowFont();
inline QColor RecordingRowTextColor() { return QColor(Qt::white); }
// The picture behind those lists' rows ("myOutlineView_background.png", made for the list's size;
// the list's base colour is dark as well, so the white rows stay readable).
inline constexpr char kListBackgroundImage[] = "myOutlineView_background.png";
void InstallListBackground(QAbstractScrollArea *list);

// Limits a password field to maxLength characters (30 by default); shorter texts, the empty text
// included, are accepted as typed.
class CamPassWordFormatter : public QValidator {
 public:
  explicit CamPassWordFormatter(QObject *parent = nullptr) : QValidator(parent) {}
  void setMaximumLength(int n) { max_length_ = n; }
  int maximumLength() const { return max_length_; }
  State validate(QString &input, int &pos) const override;

 private:
  int max_length_ = 30;
};

}  // namespace ostrel::browse
