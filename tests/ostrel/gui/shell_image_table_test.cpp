// The embedded-picture table helpers the shell and the settings panel share: a lookup by exact name,
// a decode that turns a missing or broken entry into a null pixmap, and a cache that works each name
// out once, a missing picture included.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <string>
#include <vector>

#include "app/image_table.h"
#include "ostrel/gui/gui_test_support.h"

namespace {

using ostrel::app::decodeImageRow;
using ostrel::app::findImageRow;
using ostrel::app::ImageRow;
using ostrel::app::PixmapCache;

QByteArray PngOf(int w, int h, QColor colour) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(colour);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  EXPECT_TRUE(img.save(&buf, "PNG"));
  return bytes;
}

const unsigned char *Bytes(const QByteArray &a) { return reinterpret_cast<const unsigned char *>(a.constData()); }

TEST(ShellImageTable, FindsOnlyTheExactNameAndTheFirstOfTwins) {
  static const unsigned char kByte[] = {0};
  const ImageRow rows[] = {{"a.png", kByte, 1}, {"ab.png", kByte, 1}, {"a.png", kByte, 1}};
  EXPECT_EQ(findImageRow(rows, 3, "a.png"), &rows[0]);
  EXPECT_EQ(findImageRow(rows, 3, "ab.png"), &rows[1]);
  for (const char *miss : {"a", "A.png", "a.png ", "", "b.png"}) EXPECT_EQ(findImageRow(rows, 3, miss), nullptr) << miss;
  // Only the first `count` rows are searched.
  EXPECT_EQ(findImageRow(rows, 1, "ab.png"), nullptr);
  EXPECT_EQ(findImageRow(rows, 0, "a.png"), nullptr);
}

TEST(ShellImageTable, DecodesGoodBytesAndGivesNullForMissingOrBrokenOnes) {
  gui_test::App();
  const QByteArray png = PngOf(7, 3, Qt::red);
  const QByteArray cut = png.left(png.size() / 2);
  const ImageRow good{"good.png", Bytes(png), static_cast<size_t>(png.size())};
  const ImageRow broken{"broken.png", Bytes(cut), static_cast<size_t>(cut.size())};
  const QPixmap p = decodeImageRow(&good);
  ASSERT_FALSE(p.isNull());
  EXPECT_EQ(p.size(), QSize(7, 3));
  EXPECT_EQ(p.toImage().pixelColor(3, 1), QColor(Qt::red));
  EXPECT_EQ(decodeImageRow(&good, "PNG").size(), QSize(7, 3));
  EXPECT_TRUE(decodeImageRow(&good, "JPG").isNull());  // a forced format that the bytes are not
  EXPECT_TRUE(decodeImageRow(&broken).isNull());
  EXPECT_TRUE(decodeImageRow(nullptr).isNull());
}

TEST(ShellImageTable, CacheWorksEachNameOutOnceMissingOnesIncluded) {
  gui_test::App();
  const QByteArray png = PngOf(4, 5, Qt::blue);
  std::vector<std::string> asked;
  auto make = [&](std::string_view name) {
    asked.emplace_back(name);
    QPixmap p;
    if (name == "blue.png") p.loadFromData(png, "PNG");
    return p;
  };
  PixmapCache cache;
  EXPECT_EQ(cache.get("blue.png", make).size(), QSize(4, 5));
  EXPECT_TRUE(cache.get("none.png", make).isNull());
  EXPECT_EQ(cache.get("blue.png", make).size(), QSize(4, 5));
  EXPECT_TRUE(cache.get("none.png", make).isNull());
  EXPECT_EQ(asked, (std::vector<std::string>{"blue.png", "none.png"}));
  // Caches are apart: another starts empty.
  PixmapCache other;
  EXPECT_TRUE(other.get("blue.png", [](std::string_view) { return QPixmap(); }).isNull());
}

}  // namespace
