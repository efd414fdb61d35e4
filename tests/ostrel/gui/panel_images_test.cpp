// The panel's own pictures as the application's panel finds them: all seven present, each
// distinct where the panel tells states apart by them, and drawn where the panel draws them.
#include <gtest/gtest.h>

#include "ostrel/gui/panel_support.h"
#include "settings_panel/PanelImages.h"

namespace ostrel::panel::testing {
namespace {

TEST(PanelImages, TheApplicationFindsEverySevenPictures) {
  PanelApp();
  const PanelEnv env = PanelEnv::application();
  struct Case {
    const char *name;
    QSize size;
  };
  for (Case c : {Case{"settingView_background.png", {16, 64}}, Case{"settingView_background2.png", {16, 64}},
                 Case{"settingView_background3.png", {16, 64}}, Case{"ostrel_functionTab.png", {89, 34}},
                 Case{"ostrel_functionTab_selected.png", {89, 34}}, Case{"ostrel_arrow.png", {20, 20}},
                 Case{"ostrel_arrow_down.png", {20, 20}}}) {
    const QPixmap p = env.image(c.name);
    ASSERT_FALSE(p.isNull()) << c.name;
    EXPECT_EQ(p.size(), c.size) << c.name;
  }
  // Pictures the panel does not carry still come from the application; unknown names draw nothing.
  EXPECT_EQ(env.image("pelma_logo.png").size(), QSize(96, 40));
  EXPECT_TRUE(env.image("no_such_picture.png").isNull());
}

TEST(PanelImages, PairsThatMarkAStateDiffer) {
  PanelApp();
  auto img = [](const char *name) { return panelImage(name).toImage().convertToFormat(QImage::Format_ARGB32); };
  const QImage tab = img("ostrel_functionTab.png"), selected = img("ostrel_functionTab_selected.png");
  EXPECT_NE(tab.pixelColor(44, 20), selected.pixelColor(44, 20));
  const QImage b1 = img("settingView_background.png"), b2 = img("settingView_background2.png"),
               b3 = img("settingView_background3.png");
  EXPECT_NE(b1.pixelColor(8, 32), b2.pixelColor(8, 32));
  EXPECT_NE(b2.pixelColor(8, 32), b3.pixelColor(8, 32));
  // The down arrow is the right arrow turned: a point of one is a point of the other, mirrored.
  const QImage right = img("ostrel_arrow.png"), down = img("ostrel_arrow_down.png");
  EXPECT_NE(right, down);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(right.pixelColor(x, y), down.pixelColor(y, x)) << x << "," << y;
}

TEST(PanelImages, TheApplicationPanelDrawsItsBackgroundsAndTabs) {
  PanelApp();
  FakePanelLogic logic;
  SettingPanel panel(&logic, PanelEnv::application());
  panel.resize(725, 664);
  panel.show();
  // The backgrounds are dark and away from the grey, green and blue the texts use.
  for (int n : {1, 2, 3}) {
    panel.setBackgroundImage(n);
    const QImage shot = panel.grab().toImage();
    const QColor corner = shot.pixelColor(2, shot.height() / 2);
    EXPECT_EQ(corner, panelImage(n == 1   ? "settingView_background.png"
                                 : n == 2 ? "settingView_background2.png"
                                          : "settingView_background3.png")
                          .scaled(panel.size())
                          .toImage()
                          .pixelColor(2, shot.height() / 2))
        << n;
    EXPECT_LT(std::max({corner.red(), corner.green(), corner.blue()}), 100) << n;
  }
  auto *tab = panel.controls().btnArray[2];
  tab->show();
  panel.updateTabButtonState(2);
  const QImage on = tab->grab().toImage();
  panel.updateTabButtonState(3);
  const QImage off = tab->grab().toImage();
  EXPECT_NE(on.pixelColor(3, 17), off.pixelColor(3, 17)) << "the selected tab shows its own picture";
}

}  // namespace
}  // namespace ostrel::panel::testing
