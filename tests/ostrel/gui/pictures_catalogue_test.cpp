// The picture catalogue against the viewer that uses it: every picture name the sources and the
// windows' tables look up resolves, every entry is looked up by something, every drawing is in the
// resources and makes a picture, a button's forms differ from each other and come from one
// drawing, and an unknown name draws nothing and is said once.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/pan_tilt_logic.h"
#include "app/pane_mode.h"
#include "ostrel/gui/gui_test_support.h"
#include "pictures/image_button.h"
#include "pictures/pictures.h"
#include "tree/row_layout.h"

namespace {

using ostrel::pictures::catalogue;
using ostrel::pictures::findPicture;
using ostrel::pictures::Form;
using ostrel::pictures::Look;
using ostrel::pictures::Picture;

// A source's text without its comments, string and character literals kept.
QString WithoutComments(const QString &src) {
  QString out;
  out.reserve(src.size());
  for (qsizetype i = 0; i < src.size(); ++i) {
    const QChar c = src[i];
    const QChar next = i + 1 < src.size() ? src[i + 1] : QChar();
    if (c == '/' && next == '/') {
      while (i < src.size() && src[i] != '\n') ++i;
      out += '\n';
    } else if (c == '/' && next == '*') {
      i += 2;
      while (i + 1 < src.size() && !(src[i] == '*' && src[i + 1] == '/')) ++i;
      ++i;
    } else if (c == '"' || c == '\'') {
      out += c;
      for (++i; i < src.size() && src[i] != c; ++i) {
        out += src[i];
        if (src[i] == '\\' && i + 1 < src.size()) out += src[++i];
      }
      if (i < src.size()) out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// Every string literal of the viewer's sources that names a picture ("<name>.png" or ".jpg"),
// with the file it is in. The catalogue itself is left out: its names are what is checked.
std::map<std::string, std::string> PictureNamesInSources() {
  std::map<std::string, std::string> names;
  const QString root = QStringLiteral(OSTREL_SOURCE_ROOT "/Ostrel");
  static const QRegularExpression kLiteral(QStringLiteral("\"([A-Za-z0-9_-]+\\.(?:png|jpg))\""));
  QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.endsWith(QLatin1String("/pictures/catalogue.cpp"))) continue;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString text = WithoutComments(QString::fromUtf8(f.readAll()));
    for (auto m = kLiteral.globalMatch(text); m.hasNext();)
      names.emplace(m.next().captured(1).toStdString(), path.mid(root.size() + 1).toStdString());
  }
  return names;
}

// The names the windows' tables and rules give out, every case of each.
std::set<std::string> PictureNamesOfTables() {
  std::set<std::string> names;
  for (int model = -5; model <= 300; ++model) names.insert(ostrel::tree::modelIconName(model).toStdString());
  for (int kind : {ostrel::tree::kArrowButton, ostrel::tree::kAddButton, ostrel::tree::kAddDeleteButton})
    for (bool visible : {false, true})
      for (bool deleteMode : {false, true})
        for (bool addMode : {false, true}) {
          const auto p = ostrel::tree::buttonPictures(kind, visible, deleteMode, addMode);
          for (const QString &n : {p.button, p.deleteButton})
            if (!n.isEmpty()) names.insert(n.toStdString());
        }
  for (int layout : {1, 4, 6}) {
    const auto images = ostrel::app::layoutButtonImages(layout);
    for (const char *n : *images) names.insert(n);
  }
  for (const auto &c : ostrel::app::kPanTiltControls)
    for (const char *n : {c.image, c.pressed})
      if (n != nullptr) names.insert(n);
  for (int tag = 0; tag < 5; ++tag) names.insert(ostrel::app::directionEnabledImage(tag));
  return names;
}

TEST(PicturesCatalogue, EveryNameTheViewerLooksUpResolvesAndEveryEntryIsUsed) {
  const auto inSources = PictureNamesInSources();
  ASSERT_GT(inSources.size(), 50u) << "the sources were not found under " OSTREL_SOURCE_ROOT;
  std::set<std::string> used;
  for (const auto &[name, file] : inSources) {
    const Picture *p = findPicture(name);
    EXPECT_NE(p, nullptr) << "\"" << name << "\" (" << file << ") is not in the picture catalogue";
    if (p != nullptr) used.insert(std::string(p->name));
  }
  for (const std::string &name : PictureNamesOfTables()) {
    const Picture *p = findPicture(name);
    EXPECT_NE(p, nullptr) << "\"" << name << "\" of a window's table is not in the picture catalogue";
    if (p != nullptr) used.insert(std::string(p->name));
  }
  std::set<std::string_view> seen;
  for (const Picture &p : catalogue()) {
    EXPECT_TRUE(seen.insert(p.name).second) << "\"" << p.name << "\" is in the catalogue twice";
    EXPECT_EQ(used.count(std::string(p.name)), 1u) << "nothing looks up \"" << p.name << "\"";
  }
}

// The window asks for a few pictures without their extension.
TEST(PicturesCatalogue, NamesWithoutTheirExtensionFindThePngOnly) {
  EXPECT_EQ(findPicture("hide_patrol_view_button"), findPicture("hide_patrol_view_button.png"));
  EXPECT_EQ(findPicture("ostrel_unmuteButton_down"), findPicture("ostrel_unmuteButton_down.png"));
  EXPECT_NE(findPicture("ostrel_unmuteButton_down"), nullptr);
  for (const char *miss : {"", ".png", "pelma_splashImage", "folder.jpg", "Folder.png", "folder.png "})
    EXPECT_EQ(findPicture(miss), nullptr) << miss;
}

// Pixels whose alpha is above `least`.
int Covered(const QImage &img, int least) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > least;
  return n;
}

TEST(PicturesCatalogue, EveryDrawingMakesItsPictureInEveryForm) {
  gui_test::App();
  for (const Picture &p : catalogue()) {
    SCOPED_TRACE(std::string(p.name));
    const QSize size(p.width, p.height);
    for (qreal dpr : {1.0, 2.0}) {
      const QImage img = ostrel::pictures::render(p, size, dpr, p.form);
      ASSERT_FALSE(img.isNull());
      EXPECT_EQ(img.size(), size * dpr);
      EXPECT_GT(Covered(img, 40), 30 * dpr * dpr) << "empty at " << dpr;
    }
    const QPixmap pm = ostrel::pictures::image(p.name);
    EXPECT_EQ(pm.deviceIndependentSize().toSize(), size);
    // A symbol shows: a button picture is not a plain plate.
    if (p.look != Look::Art && !p.drawing.empty()) {
      const QImage img = pm.toImage();
      std::set<QRgb> colours;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) colours.insert(img.pixel(x, y));
      EXPECT_GE(colours.size(), p.look == Look::Plate ? 3u : 2u);
    }
  }
}

QImage Img(std::string_view name) { return ostrel::pictures::image(name, ostrel::pictures::naturalSize(name), 1).toImage(); }

TEST(PicturesCatalogue, AButtonsFormsDifferAndComeFromOneDrawing) {
  gui_test::App();
  int pairs = 0;
  for (const Picture &p : catalogue()) {
    if (p.form == Form::Normal) continue;
    // The plain picture of the same button: the name without its form's mark.
    std::string plain(p.name);
    for (const char *mark : {"_down_btn", "_disable_btn", "_down", "_selected"}) {
      const size_t at = plain.find(mark);
      if (at == std::string::npos) continue;
      plain.replace(at, std::strlen(mark), std::string_view(mark).ends_with("_btn") ? "_btn" : "");
      break;
    }
    const Picture *base = findPicture(plain);
    ASSERT_NE(base, nullptr) << p.name << ": no plain picture " << plain;
    ++pairs;
    EXPECT_EQ(base->drawing, p.drawing) << p.name;
    EXPECT_NE(Img(p.name), Img(base->name)) << p.name << " looks like " << base->name;
    if (p.form == Form::Disabled) {  // the disabled form a disabled button derives is this picture
      EXPECT_EQ(ostrel::pictures::image(base->name, {base->width, base->height}, 1, true).toImage(), Img(p.name));
    }
  }
  EXPECT_GT(pairs, 40);
  // The tile's two backgrounds, the panel's three, the Wi-Fi levels: each its own picture.
  EXPECT_NE(Img("Tamber_background.png"), Img("Tamber_background_selected.png"));
  EXPECT_NE(Img("settingView_background.png"), Img("settingView_background2.png"));
  EXPECT_NE(Img("settingView_background2.png"), Img("settingView_background3.png"));
  for (int level = 1; level < 5; ++level)
    EXPECT_NE(Img("wifi-" + std::to_string(level) + ".png"), Img("wifi-" + std::to_string(level + 1) + ".png")) << level;
  EXPECT_NE(Img("wifi_lock.png"), Img("wifi-5.png"));
}

TEST(PicturesCatalogue, PicturesAreMadeForTheSizeAndDensityAskedFor) {
  gui_test::App();
  const QPixmap one = ostrel::pictures::image("ostrel_layout4.png", {40, 40}, 1);
  const QPixmap two = ostrel::pictures::image("ostrel_layout4.png", {40, 40}, 2);
  EXPECT_EQ(one.size(), QSize(40, 40));
  EXPECT_EQ(two.size(), QSize(80, 80));
  EXPECT_EQ(two.devicePixelRatio(), 2.0);
  EXPECT_EQ(two.deviceIndependentSize(), QSizeF(40, 40));
  // Made at the doubled size, not the single one scaled up.
  EXPECT_NE(two.toImage(), one.toImage().scaled(80, 80, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  // Drawn into a rectangle, the picture is made for that rectangle.
  QImage canvas(QSize(130, 70) * 2, QImage::Format_ARGB32_Premultiplied);
  canvas.setDevicePixelRatio(2);
  canvas.fill(Qt::transparent);
  QPainter p(&canvas);
  ostrel::pictures::draw(p, QRectF(0, 0, 66, 36), "control_up_btn.png");
  p.end();
  const QImage want = ostrel::pictures::image("control_up_btn.png", {66, 36}, 2).toImage();
  EXPECT_EQ(canvas.copy(0, 0, 132, 72).convertToFormat(want.format()), want.copy(0, 0, 132, 72));
}

// Missing pictures: nothing drawn, no text in their place, the name said once.
std::vector<QString> g_messages;
void Collect(QtMsgType, const QMessageLogContext &, const QString &message) { g_messages.push_back(message); }

TEST(PicturesCatalogue, AnUnknownNameDrawsNothingAndIsSaidOnce) {
  gui_test::App();
  g_messages.clear();
  const QtMessageHandler before = qInstallMessageHandler(Collect);
  EXPECT_TRUE(ostrel::pictures::image("no_such_picture.png").isNull());
  EXPECT_TRUE(ostrel::pictures::image("no_such_picture.png", {20, 20}).isNull());
  ostrel::pictures::ImageButton button;
  button.setImages("no_such_picture.png", "no_such_picture.png");
  button.setText(QStringLiteral("Mute"));
  button.resize(40, 40);
  EXPECT_FALSE(button.hasImage());
  QImage shot(button.size(), QImage::Format_ARGB32);
  shot.fill(Qt::transparent);
  button.render(&shot, QPoint(), QRegion(), QWidget::RenderFlags());  // without the window's ground
  qInstallMessageHandler(before);
  EXPECT_EQ(Covered(shot, 0), 0) << "a button without its picture shows nothing, not its text";
  int said = 0;
  for (const QString &m : g_messages) said += m == QStringLiteral("picture: no picture named \"no_such_picture.png\"");
  EXPECT_EQ(said, 1);
}

// A titled button (pan, tilt, patrol) shows its title over its picture; others do not.
TEST(PicturesCatalogue, OnlyATitledButtonDrawsItsText) {
  gui_test::App();
  auto whites = [](ostrel::pictures::ImageButton &b) {
    b.resize(55, 25);
    const QImage img = b.grab().toImage();
    int n = 0;
    // Inside the plate's rounded corners.
    for (int y = 4; y < img.height() - 4; ++y)
      for (int x = 4; x < img.width() - 4; ++x) {
        const QColor c = img.pixelColor(x, y);
        n += c.red() > 225 && c.green() > 225 && c.blue() > 225;
      }
    return n;
  };
  ostrel::pictures::ImageButton pan;
  pan.setImages("pan_button.png", "pan_button.png");
  pan.setText(QStringLiteral("Pan"));
  EXPECT_EQ(whites(pan), 0);
  pan.setTitleShown(true);
  EXPECT_GT(whites(pan), 5);
}

}  // namespace
