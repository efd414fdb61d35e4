// Pixel probes of the drawn panel: a label's white frame, green page items, grey not-supported
// rows, the blue start-time field. With OSTREL_PANEL_GALLERY set to a folder, each state is also
// saved there as a PNG for looking at.
#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "ostrel/gui/panel_support.h"
#include "settings/panel/panel_geometry.h"

namespace ostrel::panel::testing {
namespace {

// Background colour for every harness and the fill used by render, so a pixel still equal to it
// shows that nothing was drawn there.
const QColor kDark(40, 40, 40);

// Pumps pending events so layout and painting are current, then grabs the panel as RGB32 so every
// pixelColor comparison uses one format. When OSTREL_PANEL_GALLERY is unset or empty, nothing is
// written.
QImage shot(PanelHarness &h, const char *name) {
  QApplication::processEvents();
  QImage img = h.panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QString dir = qEnvironmentVariable("OSTREL_PANEL_GALLERY");
  if (!dir.isEmpty()) {
    // mkpath creates the folder and any missing parents; the result of save is not checked and
    // does not change the returned image.
    QDir().mkpath(dir);
    img.save(dir + "/" + name + ".png");
  }
  return img;
}

// The control's rectangle in panel coordinates.
QRect inPanel(PanelHarness &h, QWidget *w) { return QRect(w->mapTo(h.panel.get(), QPoint(0, 0)), w->size()); }

// Scans r inclusively, row by row, skipping points outside the image, and stops at the first
// match. A rectangle lying wholly outside the image returns false.
bool anyPixel(const QImage &img, const QRect &r, const std::function<bool(QColor)> &pred) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (img.rect().contains(x, y) && pred(img.pixelColor(x, y))) return true;
  return false;
}

TEST(PanelPixels, PageListFrameAndGreenItems) {
  PanelHarness h(true, kDark);
  for (QWidget *w : h.c().cameraSettingTable) w->show();
  for (int p : {3, 4, 5, 6}) h.c().cameraSettingTable2[size_t(p)]->show();
  const QImage img = shot(h, "page_list");
  const QRect header = inPanel(h, h.c().cameraSettingTable[0]);
  // header.top() and header.left() are the outermost rows and columns of the header label, where
  // its white frame must be.
  EXPECT_EQ(img.pixelColor(header.center().x(), header.top()), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(header.left(), header.center().y()), QColor(Qt::white));
  // Shrinking by two pixels on each side keeps the frame out of the probe, so only the item's
  // interior counts.
  const QRect item = inPanel(h, h.c().cameraSettingTable2[3]).adjusted(2, 2, -2, -2);
  EXPECT_TRUE(anyPixel(img, item, [](QColor c) { return c.green() > 200 && c.red() < 80 && c.blue() < 80; }));
  // The header gets the same shrink to show that the green belongs to the page items, not to the
  // header.
  EXPECT_FALSE(anyPixel(img, inPanel(h, h.c().cameraSettingTable[0]).adjusted(2, 2, -2, -2),
                        [](QColor c) { return c.green() > 200 && c.red() < 80; }));
}

TEST(PanelPixels, GreyNotSupportedRowAndBlueStartTime) {
  PanelHarness h(true, kDark);
  h.panel->showSchedulingUI();  // every flag off: e-mail and SD card disabled
  auto *start = h.c().startTimeText;
  start->setText("start time : 10:00");
  start->show();
  const QImage img = shot(h, "schedule_all_off");
  QWidget *row = h.c().scheduleItemArray[ROW_EMAIL_NOT_SUPPORTED];
  ASSERT_FALSE(row->isHidden());
  // Each channel must be within 20 of 128: (120,130,140) passes, while (150,128,128) fails on red.
  EXPECT_TRUE(anyPixel(img, inPanel(h, row).adjusted(2, 2, -2, -2), [](QColor c) {
    return std::abs(c.red() - 128) < 20 && std::abs(c.green() - 128) < 20 && std::abs(c.blue() - 128) < 20;
  }));
  // Accepts a light blue: blue above 200, red below 170, and green strictly between 140 and 215.
  EXPECT_TRUE(anyPixel(img, inPanel(h, start).adjusted(2, 2, -2, -2),
                       [](QColor c) { return c.blue() > 200 && c.red() < 170 && c.green() > 140 && c.green() < 215; }));
}

TEST(PanelPixels, AnUntickedBoxLooksTheSameInEveryContainer) {
  PanelHarness h(true, kDark);
  PanelFlags &f = h.panel->flags();
  f.dropbox_supported = f.speaker_supported = f.isTemperatureSupport = f.pirAlarmSupported = true;
  f.isEmailScheduleEnabled = f.isSpeakerScheduleEnabled = f.isNasCloudShcedulEnable = f.isSdCardScheduleEnabled = true;
  h.panel->showSchedulingUI();
  QCheckBox *onPanel = h.c().emailTriggerCheckButton;
  QCheckBox *inDocument = h.c().triggerBoxes[BOX_EMAIL_MOTION];
  onPanel->show();
  ASSERT_FALSE(onPanel->isChecked());
  ASSERT_FALSE(inDocument->isChecked());
  ASSERT_FALSE(inDocument->isHidden());
  const QImage img = shot(h, "boxes_unticked");
  auto centre = [&](QCheckBox *b) {
    // indicatorRect is in the box's own coordinates, so its centre is mapped into panel
    // coordinates before the grabbed image is sampled.
    const QRect r = static_cast<PanelCheckBox *>(b)->indicatorRect();
    return img.pixelColor(b->mapTo(h.panel.get(), r.center()));
  };
  // Differing from the background proves that an unticked indicator is still drawn.
  EXPECT_NE(centre(onPanel), kDark);
  EXPECT_EQ(centre(inDocument), centre(onPanel));
}

// A label keeps its laid-out text between repaints; a new text, font or size draws exactly as a
// label made with them from the start.
TEST(PanelPixels, ABorderedLabelRedrawsAsNewAfterTextFontAndSizeChange) {
  PanelApp();
  auto render = [](BorderedLabel &b) {
    QImage img(b.size(), QImage::Format_RGB32);
    img.fill(kDark);
    b.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
  };
  QFont big = QApplication::font();
  big.setPixelSize(20);
  BorderedLabel changed, fresh;
  changed.resize(200, 40);
  changed.setText("first\ttext");
  changed.setAlignment(Qt::AlignRight);
  (void)render(changed);
  changed.setText("second\ttext");
  fresh.resize(200, 40);
  fresh.setText("second\ttext");
  fresh.setAlignment(Qt::AlignRight);
  EXPECT_EQ(render(changed), render(fresh));
  changed.setFont(big);
  fresh.setFont(big);
  EXPECT_EQ(render(changed), render(fresh));
  // At 120x30 the frame's last column is 119 and its last row is 29, which are the coordinates
  // probed below.
  changed.resize(120, 30);
  BorderedLabel small;
  small.resize(120, 30);
  small.setFont(big);
  small.setText("second\ttext");
  small.setAlignment(Qt::AlignRight);
  const QImage img = render(changed);
  EXPECT_EQ(img, render(small));
  // The frame is the outermost ring of pixels, and only that.
  EXPECT_EQ(img.pixelColor(0, 15), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(119, 15), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(60, 0), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(60, 29), QColor(Qt::white));
  // (1,1) lies just inside the corner of the frame, so it must keep the fill colour.
  EXPECT_EQ(img.pixelColor(1, 1), kDark);
}

TEST(PanelPixels, MissingImagesDrawNothingAndNothingCrashes) {
  PanelApp();
  FakePanelLogic logic;
  PanelEnv env;
  // Every image lookup returns a null pixmap, so backgrounds and icons have nothing to draw.
  env.image = [](const QString &) { return QPixmap(); };
  SettingPanel panel(&logic, std::move(env));
  panel.resize(725, 664);
  panel.show();
  // Selecting a background whose image is missing must still let the grab below succeed.
  panel.setBackgroundImage(2);
  for (QWidget *w : panel.controls().cameraSettingTable) w->show();
  const QImage img = panel.grab().toImage();
  EXPECT_FALSE(img.isNull());
  // Keys without a table row show as themselves.
  EXPECT_EQ(qobject_cast<BorderedLabel *>(panel.controls().cameraSettingTable[1])->text(), "network");
}

}  // namespace
}  // namespace ostrel::panel::testing
