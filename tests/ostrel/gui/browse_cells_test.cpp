// The time slider's played part and drag state, and the password-length validator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "browse/small_cells.h"
#include "ostrel/gui/gui_test_support.h"

using namespace ostrel::browse;

namespace {

using gui_test::App;

TEST(BrowseTimeSlider, PlayedPart) {
  const QRectF b(0, 0, 200, 20);
  const struct {
    double value, max, width;
  } cases[] = {{100, 100, 199.5}, {0, 100, 0}, {50, 100, 99.75}, {5, 0, 0}, {0, 0, 0}, {150, 100, 199.5}, {-5, 100, 0}};
  for (const auto &c : cases) {
    QRectF r = PlayedPartRect(b, c.value, c.max);
    EXPECT_DOUBLE_EQ(r.width(), c.width) << c.value << "/" << c.max;
    EXPECT_DOUBLE_EQ(r.height(), 8);
    // The part always starts at x 0.5 and y 5.5 with height 8, so a full part ends at the frame's
    // right edge, 200.
    EXPECT_DOUBLE_EQ(r.x(), 0.5);
    EXPECT_DOUBLE_EQ(r.y(), 5.5);
  }
}

TEST(BrowseTimeSlider, DraggingFromTheSecondMove) {
  App();
  TimeSlider s;
  s.setRange(0, 100);
  s.resize(200, 20);
  EXPECT_FALSE(s.isDragging());
  // dragState runs 1 on press, 2 after the first move, and 0 on release; isDragging turns true
  // only from the second move.
  emit s.sliderPressed();
  EXPECT_EQ(s.dragState(), 1);
  emit s.sliderMoved(10);
  EXPECT_EQ(s.dragState(), 2);
  EXPECT_FALSE(s.isDragging()) << "not after the first move";
  emit s.sliderMoved(20);
  EXPECT_TRUE(s.isDragging());
  emit s.sliderReleased();
  EXPECT_EQ(s.dragState(), 0);
  // Painting with no maximum draws no played part and does not divide by zero.
  s.setRange(0, 0);
  QImage img(200, 20, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  s.render(&img);
}

TEST(BrowsePasswordFormatter, ThirtyCharacters) {
  App();
  CamPassWordFormatter f;
  EXPECT_EQ(f.maximumLength(), 30);
  for (int n : {0, 1, 29, 30, 31}) {
    QString s(n, 'a');
    int pos = 0;
    EXPECT_EQ(f.validate(s, pos), n <= 30 ? QValidator::Acceptable : QValidator::Invalid) << n;
  }
  QLineEdit edit;
  edit.setValidator(&f);
  // A full 30-character field refuses a further insertion.
  edit.setText(QString(30, 'x'));
  edit.end(false);
  edit.insert("y");
  EXPECT_EQ(edit.text().size(), 30) << "the 31st character is refused";
  // The 25-pixel square sits 130 in from the row's left (10 + 130 = 140) and centred in its height
  // (20 + (35 - 25) / 2 = 25).
  EXPECT_EQ(SettingButtonCell::frameInRow(QRectF(10, 20, 300, 35), 130), QRectF(140, 25, 25, 25));
}

}  // namespace
