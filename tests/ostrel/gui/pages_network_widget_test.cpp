// The Wi-Fi list's rows as they are drawn, offscreen, with solid-colour test images: where the lock
// and the signal land, that a level outside 1..5 draws nothing, that a long scanned name stops
// before the images, and the centring of the name.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QListView>
#include <QPainter>

#include "ostrel/gui/gui_test_support.h"
#include "settings/pages/wifi_list_model.h"
#include "settings/pages/wifi_row_delegate.h"

namespace {

using ostrel::link::WifiInfo;
using namespace ostrel::pages;

// The palette's Base and Window are set to this black in SetUp, so any pixel that is not black was
// painted by the row delegate.
const QColor kBackground(0, 0, 0);
const QColor kLock(255, 0, 0);
// Each level gets its own green value, 40 per step: level 1 gives (0,40,255) and level 5 gives
// (0,200,255). The pixel read back therefore shows which signal image was drawn.
QColor SignalColour(int level) { return QColor(0, 40 * level, 255); }

// The 12×12 size matters: the tests sample at +6 (inside) and at -1 or +12 (just outside) to pin
// where each image starts and ends.
QPixmap Solid(const QColor &c) {
  QPixmap p(12, 12);
  p.fill(c);
  return p;
}

// Image lookup handed to the delegate. It returns the lock, or one of the five signal images by
// name; any other name returns a null pixmap.
QPixmap TestImage(const QString &name) {
  if (name == "wifi_lock.png") return Solid(kLock);
  for (int i = 1; i <= 5; ++i)
    if (name == QStringLiteral("wifi-%1.png").arg(i)) return Solid(SignalColour(i));
  return {};
}

WifiInfo Net(const QString &ssid, int level, int mode) {
  WifiInfo w;
  w.setSsid(ssid);
  w.setSignalStrengthLevel(level);
  w.setSecurityMode(mode);
  return w;
}

class PagesNetworkWifiRows : public ::testing::Test {
 protected:
  // The view is tall enough for six 38-pixel rows plus a margin. NoFrame keeps the viewport the
  // full 420 wide, so the image slots at x 300..360 fit inside it.
  void SetUp() override {
    view_.setFixedSize(420, 38 * 6 + 8);
    QPalette pal = view_.palette();
    pal.setColor(QPalette::Base, kBackground);
    pal.setColor(QPalette::Window, kBackground);
    view_.setPalette(pal);
    view_.setFrameShape(QFrame::NoFrame);
    view_.setModel(&model_);
    // The delegate is parented to the view, which deletes it.
    delegate_ = new WifiRowDelegate(&view_, TestImage);
    view_.setItemDelegate(delegate_);
  }
  // Clearing the selection and the current index stops highlight or focus painting from covering
  // the sampled pixels. The grab is of the viewport, so its coordinates are the same as
  // visualRect's.
  QImage Shot() {
    view_.clearSelection();
    view_.setCurrentIndex(QModelIndex());
    return view_.viewport()->grab().toImage();
  }
  QRect Row(int r) { return view_.visualRect(model_.index(r)); }

  // Members are initialised in declaration order, so this comma expression creates the application
  // before view_ is constructed.
  bool app_ = (gui_test::App(), true);  // before any widget
  QListView view_;
  WifiListModel model_;
  WifiRowDelegate *delegate_ = nullptr;
};

TEST_F(PagesNetworkWifiRows, LockAtThreeHundredAndSignalAtThreeHundredTwenty) {
  // "open" has mode 0 and is expected to have no lock; "wep" and "wpa" (modes 1 and 2) show one.
  // The trailing 1 marks "wep" as the configured row.
  model_.setRows({Net("open", 5, 0), Net("wep", 2, 1), Net("wpa", 1, 2), Net("other", 0, 0)}, 1);
  view_.show();
  const QImage img = Shot();
  ASSERT_EQ(Row(1).height(), WifiRowDelegate::kRowHeight);
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    const QRect row = Row(r);
    // Samples the centre of a 12×12 image whose top-left corner is at (300,10) in the row. For row
    // 1 at y 38, that is pixel (306,54).
    const QPoint lock(row.x() + 300 + 6, row.y() + 10 + 6);
    const QPoint signal(row.x() + 320 + 6, row.y() + 10 + 6);
    EXPECT_EQ(QColor(img.pixel(lock)), r == 0 ? kBackground : kLock);
    // The expected colour follows the model's own level: row 0 has level 5, so the expected colour
    // is (0,200,255).
    const int level = model_.at(r)->signalStrengthLevel();
    EXPECT_EQ(QColor(img.pixel(signal)), SignalColour(level));
    // The images are drawn in their own size from exactly those corners.
    EXPECT_EQ(QColor(img.pixel(row.x() + 320 - 1, row.y() + 10 + 6)), kBackground);
    // x 332 is the first column past the image's columns 320..331, and y 9 (the next line) is just
    // above its top.
    EXPECT_EQ(QColor(img.pixel(row.x() + 320 + 12, row.y() + 10 + 6)), kBackground);
    EXPECT_EQ(QColor(img.pixel(row.x() + 320 + 6, row.y() + 10 - 1)), kBackground);
  }
  // "other" has neither.
  const QRect other = Row(3);
  // 306 and 326 are the centres of the lock and signal slots.
  EXPECT_EQ(QColor(img.pixel(other.x() + 306, other.y() + 16)), kBackground);
  EXPECT_EQ(QColor(img.pixel(other.x() + 326, other.y() + 16)), kBackground);
}

TEST_F(PagesNetworkWifiRows, LevelsOutsideOneToFiveDrawNoSignal) {
  // All four levels fall outside 1..5 and every mode is 0, so the whole slot area must stay black.
  // A configured row of -1 marks none.
  model_.setRows({Net("a", 0, 0), Net("b", 6, 0), Net("c", -1, 0), Net("d", 1000, 0), Net("other", 0, 0)}, -1);
  view_.show();
  const QImage img = Shot();
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    const QRect row = Row(r);
    // Columns 300..359 cover both the lock slot (300..311) and the signal slot (320..331), with a
    // margin.
    for (int x = row.x() + 300; x < row.x() + 360; ++x)
      for (int y = row.y(); y < row.y() + row.height(); ++y)
        ASSERT_EQ(QColor(img.pixel(x, y)), kBackground) << x << "," << y;
  }
}

TEST_F(PagesNetworkWifiRows, ScannedNamesArePlainTextAndStopBeforeTheImages) {
  // Two hundred W's overrun the 300 columns before the images at any usual font size. The bold
  // tags must come back unchanged from the model.
  const QString markup = "<b>" + QString(200, 'W') + "</b>";
  model_.setRows({Net(markup, 0, 0), Net("other", 0, 0)}, -1);
  view_.show();
  const QImage img = Shot();
  const QRect row = Row(0);
  bool textDrawn = false;
  // The outer loop stops at the first non-black pixel, which proves some of the name was drawn
  // left of column 300.
  for (int x = row.x(); x < row.x() + 300 && !textDrawn; ++x)
    for (int y = row.y(); y < row.y() + row.height(); ++y)
      if (QColor(img.pixel(x, y)) != kBackground) textDrawn = true;
  EXPECT_TRUE(textDrawn);
  // Mode 0 and level 0 draw no images, so any non-black pixel from column 300 to the row's end
  // could only be an overrun of the name.
  for (int x = row.x() + 300; x < row.x() + row.width(); ++x)
    for (int y = row.y(); y < row.y() + row.height(); ++y)
      ASSERT_EQ(QColor(img.pixel(x, y)), kBackground) << x << "," << y;
  // The model hands the name out unchanged and never as markup.
  EXPECT_EQ(model_.data(model_.index(0), Qt::DisplayRole).toString(), markup);
  EXPECT_FALSE(model_.data(model_.index(0), Qt::ToolTipRole).isValid());
}

TEST_F(PagesNetworkWifiRows, ConfiguredRowIsYellowAndRowsAreNotEditable) {
  model_.setRows({Net("a", 3, 0), Net("home", 4, 2), Net("other", 0, 0)}, 1);
  EXPECT_EQ(model_.data(model_.index(1), Qt::ForegroundRole).value<QColor>(), QColor(Qt::yellow));
  EXPECT_EQ(model_.data(model_.index(0), Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
  EXPECT_TRUE(model_.data(model_.index(1), WifiListModel::ConfiguredRole).toBool());
  EXPECT_FALSE(model_.flags(model_.index(1)) & Qt::ItemIsEditable);
  EXPECT_TRUE(model_.isOtherRow(2));
  // Index 3 is past the three rows and yields nullptr rather than failing.
  EXPECT_EQ(model_.at(3), nullptr);
  model_.setRows({Net("x", 1, 0)}, 7);
  // Row 7 lies past the single row, so configuredRow() reports -1.
  EXPECT_EQ(model_.configuredRow(), -1) << "a row outside the list configures nothing";
}

TEST(PagesNetworkCentring, TextFrameIsInsetByHalfTheSpareHeight) {
  gui_test::App();
  QFont f;
  f.setPixelSize(13);
  const QFontMetrics fm(f);
  const int h = fm.ascent() + fm.descent();
  const QRect cell(10, 100, 420, 38);
  const QRect text = verticallyCentredTextRect(cell, fm);
  // For a positive spare height, integer division and flooring agree. With h 16, dy is (38-16)/2 =
  // 11, so the expected rect is (10,111,420,16).
  const int dy = (38 - h) / 2;
  EXPECT_EQ(text, QRect(10, 100 + dy, 420, 38 - 2 * dy));
  // A cell lower than the line grows by whole points: floor(-1.5) is -2 at each side.
  const QRect low(0, 0, 100, h - 3);
  // The spare height is -3, so each side moves out by 2: y becomes -2 and the height becomes
  // (h-3)+4 = h+1.
  EXPECT_EQ(verticallyCentredTextRect(low, fm), QRect(0, -2, 100, h + 1));
}

}  // namespace
