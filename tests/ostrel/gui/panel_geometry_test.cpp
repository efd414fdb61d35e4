// Frames: each control stands where its bottom-left frame says, read back unchanged; the canvases
// stay pinned to the panel's bottom-left corner and the background stretches over the panel.
#include <gtest/gtest.h>

#include "ostrel/gui/panel_support.h"
#include "settings/panel/panel_geometry.h"

namespace ostrel::panel::testing {
namespace {

// what labels failures and get reaches into the controls. frame is the expected bottom-left frame,
// and canvasHeight is the height of the canvas it is measured on, used to turn it into Qt's
// top-left y.
struct Probe {
  const char *what;
  std::function<QWidget *(PanelControls &)> get;
  SpecFrame frame;  // from the panel's description
  double canvasHeight;
};

TEST(PanelGeometry, ControlsStandOnTheirFrames) {
  PanelHarness h;
  // Main-page controls sit on the 664-high panel canvas; NAS rows sit on the 780-high scroll
  // content.
  const double H = 664, NAS = 780;
  // Frames count y from the canvas bottom up to the control's bottom edge. NAS entries 14 and 16
  // share one frame, with the number field (entry 17) at x 200 on top of both.
  const std::vector<Probe> probes = {
      {"id name label", [](PanelControls &c) { return c.idPasswordTable[0]; }, {140, 450, 450, 50}, H},
      {"id password", [](PanelControls &c) { return c.idPasswordTable[5]; }, {140, 350, 450, 50}, H},
      {"bandwidth value", [](PanelControls &c) { return c.streamSettingTable[1]; }, {135, 500, 90, 40}, H},
      {"auto switch", [](PanelControls &c) { return c.streamSettingTable[3]; }, {110, 460, 90, 40}, H},
      {"auto box", [](PanelControls &c) { return (QWidget *)c.autoCheckButton; }, {170, 460, 90, 40}, H},
      {"video flip switch", [](PanelControls &c) { return c.videoItemArray[15]; }, {575, 220, 90, 40}, H},
      {"status LED value", [](PanelControls &c) { return c.controlItemArray[1]; }, {460, 500, 230, 40}, H},
      {"schedule strip", [](PanelControls &c) { return (QWidget *)c.scheduleText; }, {275, 250, 430, 40}, H},
      {"end minute combo", [](PanelControls &c) { return (QWidget *)c.comboBox_endMinute; }, {600, 255, 55, 26}, H},
      {"firmware value", [](PanelControls &c) { return c.camInfoItemArray[3]; }, {600, 460, 90, 40}, H},
      {"admin header", [](PanelControls &c) { return c.cameraSettingTable[3]; }, {30, 380, 200, 40}, H},
      {"item 10", [](PanelControls &c) { return c.cameraSettingTable2[0]; }, {30, 420, 200, 40}, H},
      {"item 13", [](PanelControls &c) { return c.cameraSettingTable2[3]; }, {30, 380, 200, 40}, H},
      {"item 17", [](PanelControls &c) { return c.cameraSettingTable2[7]; }, {30, 340, 200, 40}, H},
      {"item 20", [](PanelControls &c) { return c.cameraSettingTable2[10]; }, {30, 100, 200, 40}, H},
      {"page title", [](PanelControls &c) { return (QWidget *)c.cameraSettingTitle; }, {377, 560, 200, 50}, H},
      {"information value 9", [](PanelControls &c) { return c.informationItemArray[9]; }, {460, 340, 230, 40}, H},
      {"wired dns 2", [](PanelControls &c) { return c.wiredNetworkItemArray[9]; }, {275, 290, 420, 40}, H},
      {"pppoe user", [](PanelControls &c) { return c.advanceItemArray[2]; }, {275, 430, 420, 40}, H},
      {"email row 0", [](PanelControls &c) { return c.emailAlarmItemArray[0]; }, {275, 500, 420, 40}, H},
      {"email row 1", [](PanelControls &c) { return c.emailAlarmItemArray[2]; }, {275, 430, 420, 40}, H},
      {"email row 2", [](PanelControls &c) { return c.emailAlarmItemArray[4]; }, {275, 360, 420, 40}, H},
      {"email row 3", [](PanelControls &c) { return c.emailAlarmItemArray[6]; }, {275, 320, 420, 40}, H},
      {"email row 4", [](PanelControls &c) { return c.emailAlarmItemArray[8]; }, {275, 280, 420, 40}, H},
      {"email row 5", [](PanelControls &c) { return c.emailAlarmItemArray[10]; }, {275, 210, 420, 40}, H},
      {"email row 6", [](PanelControls &c) { return c.emailAlarmItemArray[12]; }, {275, 140, 420, 40}, H},
      {"email row 7", [](PanelControls &c) { return c.emailAlarmItemArray[14]; }, {275, 100, 420, 40}, H},
      {"smtp password", [](PanelControls &c) { return c.SMTPItemArray[9]; }, {275, 310, 420, 40}, H},
      {"loop times", [](PanelControls &c) { return c.speakerAlarmItemArray[11]; }, {510, 300, 180, 40}, H},
      {"nas row 0", [](PanelControls &c) { return c.nasDropboxItemArray[0]; }, {10, 740, 420, 40}, NAS},
      {"nas row 7", [](PanelControls &c) { return c.nasDropboxItemArray[14]; }, {10, 370, 420, 40}, NAS},
      {"nas row 8", [](PanelControls &c) { return c.nasDropboxItemArray[16]; }, {10, 370, 420, 40}, NAS},
      {"nas number", [](PanelControls &c) { return c.nasDropboxItemArray[17]; }, {200, 370, 50, 40}, NAS},
      {"nas enabled", [](PanelControls &c) { return c.nasDropboxItemArray[5]; }, {290, 628, 90, 40}, NAS},
      {"nas password", [](PanelControls &c) { return c.nasDropboxItemArray[31]; }, {10, 30, 420, 40}, NAS},
      {"sd available", [](PanelControls &c) { return c.sdCardItemArray[18]; }, {275, 80, 420, 40}, H},
      {"sunday", [](PanelControls &c) { return c.scheduleWeekDayItemArray[0]; }, {275, 330, 420, 40}, H},
      {"saturday", [](PanelControls &c) { return c.scheduleWeekDayItemArray[6]; }, {275, 90, 420, 40}, H},
      {"saturday box", [](PanelControls &c) { return (QWidget *)c.weekDayBoxes[6]; }, {620, 90, 90, 40}, H},
      {"start time", [](PanelControls &c) { return (QWidget *)c.startTimeText; }, {350, 500, 250, 40}, H},
      {"date picker", [](PanelControls &c) { return (QWidget *)c.datePicker; }, {350, 410, 250, 30}, H},
      {"time zone combo", [](PanelControls &c) { return (QWidget *)c.comboBox_TimeZone; }, {275, 500, 400, 26}, H},
      {"daylight end", [](PanelControls &c) { return c.timeZoneItemArray[2]; }, {275, 350, 420, 40}, H},
      {"upgrade name", [](PanelControls &c) { return c.upgradeItemArray[7]; }, {275, 380, 420, 40}, H},
      {"tab title", [](PanelControls &c) { return (QWidget *)c.tabTitle; }, {250, 570, 340, 34}, H},
  };
  for (const Probe &p : probes) {
    QWidget *w = p.get(h.c());
    ASSERT_NE(w, nullptr) << p.what;
    // specFrame must give back the stored frame exactly, fractions included, not one recomputed
    // from geometry.
    EXPECT_EQ(specFrame(w), p.frame) << p.what;
    const QRect g = w->geometry();
    EXPECT_NEAR(g.x(), p.frame.x, 1) << p.what;
    // Qt's top is canvasHeight - y - h: for the id name label, 664 - 450 - 50 = 164. The tolerance
    // of 1 allows for rounding of half pixels.
    EXPECT_NEAR(g.y(), p.canvasHeight - p.frame.y - p.frame.h, 1) << p.what;
    EXPECT_NEAR(g.width(), p.frame.w, 1) << p.what;
    EXPECT_NEAR(g.height(), p.frame.h, 1) << p.what;
  }
}

TEST(PanelGeometry, HalfPixelFramesCoverTheirRectangle) {
  PanelHarness h(false);
  // The probe is a child of the content, so its frame is flipped against the 664-high canvas.
  QWidget probe(h.panel->content());
  setSpecFrame(&probe, {275, 330, 420, 123.5});
  // The fractional height is read back as given, even though the widget itself must use whole
  // pixels.
  EXPECT_EQ(specFrame(&probe), (SpecFrame{275, 330, 420, 123.5}));
  // 664 - 330 - 123.5 = 210.5: the rectangle covers the half pixel.
  EXPECT_EQ(probe.geometry(), QRect(275, 210, 420, 124));
}

TEST(PanelGeometry, ResizingKeepsControlsPinnedAndStretchesTheBackground) {
  PanelHarness h;
  QWidget *item = h.c().cameraSettingTable2[0];
  const QPoint before = item->mapTo(h.panel.get(), QPoint(0, 0));
  h.panel->resize(900, 800);
  // Lets the resize and any move events be handled before positions are read again.
  QApplication::processEvents();
  const QPoint after = item->mapTo(h.panel.get(), QPoint(0, 0));
  // Bottom-left pinned: the same distance from the left and bottom edges.
  EXPECT_EQ(after.x(), before.x());
  // Compares the distance from the bottom edge, with 664 as the panel's height before the resize.
  EXPECT_EQ(800 - after.y(), 664 - before.y());
  // Corners one pixel in from each edge of the 900×800 panel must show the background colour,
  // proving it was stretched to the new size.
  const QImage img = h.panel->grab().toImage();
  for (QPoint corner : {QPoint(1, 1), QPoint(898, 1), QPoint(1, 798), QPoint(898, 798)})
    EXPECT_EQ(img.pixelColor(corner), QColor(10, 20, 200)) << corner.x() << "," << corner.y();
}

TEST(PanelGeometry, TabStopsPutTheScheduleStripsMarksBetweenTheCombos) {
  PanelHarness h(false);
  BorderedLabel *strip = h.c().scheduleText;
  QTextOption option;
  // Uses the label's own tab stop so this layout places characters where the label draws them.
  option.setTabStopDistance(BorderedLabel::kTabStop);
  QTextLayout layout(strip->text(), strip->font());
  layout.setTextOption(option);
  layout.beginLayout();
  // The line is created without a width, so the whole strip text lays out on one line.
  QTextLine line = layout.createLine();
  layout.endLayout();
  const QString text = strip->text();
  // x0 is the canvas x where the label's text begins: its frame x plus the label's text inset.
  const double x0 = specFrame(strip).x + BorderedLabel::kTextX;
  struct Gap {
    int index;
    double from, to;
  } gaps[] = {{int(text.indexOf(':')), 355, 380}, {int(text.indexOf('~')), 435, 520}, {int(text.lastIndexOf(':')), 575, 600}};
  for (const Gap &g : gaps) {
    // cursorToX(i) is the left edge of character i, and cursorToX(i+1) is its right edge.
    const double left = x0 + line.cursorToX(g.index);
    const double right = x0 + line.cursorToX(g.index + 1);
    EXPECT_GE(left, g.from) << g.index;
    EXPECT_LE(right, g.to) << g.index;
  }
}

TEST(PanelGeometry, NasPrefixesEndLeftOfTheNumberField) {
  PanelHarness h(false);
  const SpecFrame field = specFrame(h.c().nasDropboxItemArray[17]);
  // Entries 14 and 16 are the "keep ... days" and "free disk ... GB" labels whose tab runs
  // straddle the number field.
  for (int entry : {14, 16}) {
    auto *label = qobject_cast<BorderedLabel *>(h.c().nasDropboxItemArray[size_t(entry)]);
    ASSERT_TRUE(label);
    QTextOption option;
    option.setTabStopDistance(BorderedLabel::kTabStop);
    QTextLayout layout(label->text(), label->font());
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    const int firstTab = int(label->text().indexOf('\t'));
    const int lastTab = int(label->text().lastIndexOf('\t'));
    // A first tab at index 0 would mean no prefix text, leaving nothing to check left of the
    // field.
    ASSERT_GT(firstTab, 0);
    const double x0 = specFrame(label).x + BorderedLabel::kTextX;
    // The prefix must end before the field's left edge at x 200.
    EXPECT_LT(x0 + line.cursorToX(firstTab), field.x) << entry;
    // The unit word starts right of the field.
    EXPECT_GT(x0 + line.cursorToX(lastTab + 1), field.x + field.w) << entry;
  }
}

}  // namespace
}  // namespace ostrel::panel::testing
