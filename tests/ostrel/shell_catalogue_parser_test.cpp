// The two firmware catalogues from raw bytes: lines, fields, duplicates, bad bytes and bounds.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include "app/catalogue_parser.h"

namespace {

using ostrel::app::JsonCatalogue;
using ostrel::app::ParseJsonCatalogue;
using ostrel::app::ParseTextCatalogue;

// Looks up `key` in the parsed map and converts the value to a string list, so an absent key
// compares equal to an empty list.
QStringList Fields(const QVariantMap &m, const char *key) { return m.value(QString::fromUtf8(key)).toStringList(); }

TEST(ShellTextCatalogue, TheExampleGivesOneEntryOfFourFields) {
  // The '#' line is a comment, the blank line between CRLF and LF gives nothing, and the
  // two-character line "ab" gives no entry, so only the IPC10 line remains.
  const QByteArray body("# newest versions\nIPC10|20130108|A||7\r\n\r\nab\n");
  auto m = ParseTextCatalogue(body);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size(), 1);
  // The first field is the key; the other four fields are kept in order, including the empty one
  // between the two bars.
  EXPECT_EQ(Fields(*m, "IPC10"), (QStringList{"20130108", "A", "", "7"}));
}

TEST(ShellTextCatalogue, LineEndsAndComments) {
  // Each case pairs a body with the keys it must produce; `keys()` comes from a map, so keys are
  // compared in sorted order.
  const struct {
    const char *name;
    QByteArray body;
    QStringList keys;
  } cases[] = {
      {"LF", "k1|1\nk2|2\n", {"k1", "k2"}},
      {"CR", "k1|1\rk2|2\r", {"k1", "k2"}},
      {"CRLF", "k1|1\r\nk2|2\r\n", {"k1", "k2"}},
      {"runs", "\r\r\n\n\nk1|1\n\r\n\r\rk2|2", {"k1", "k2"}},
      {"no final end", "k1|1", {"k1"}},
      {"three spaces", "   \n", {"   "}},
      {"two characters", "ab\nk1|1", {"k1"}},
      {"comment", "#k1|1\n #k2|2", {" #k2"}},
      {"empty", "", {}},
      {"key alone", "key\n", {"key"}},
  };
  // SCOPED_TRACE puts the case name on any failure inside this iteration.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto m = ParseTextCatalogue(c.body);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->keys(), c.keys);
  }
  // A three-space line is a line of three characters: a key of three spaces with no fields.
  EXPECT_EQ(Fields(*ParseTextCatalogue("   \n"), "   "), QStringList());
}

// The second line replaces the whole field list for "k"; its fields are not merged with the first
// line's.
TEST(ShellTextCatalogue, DuplicateKeyLastWins) {
  auto m = ParseTextCatalogue("k|1|a|2|b\nk|3|c|4|d\n");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(Fields(*m, "k"), (QStringList{"3", "c", "4", "d"}));
}

TEST(ShellTextCatalogue, BytesThatAreNotUtf8FailTheFetch) {
  // Each body holds bytes that do not form valid UTF-8 somewhere in a key or a field.
  for (const QByteArray &bad : {QByteArray("k|1\n\xff\n"), QByteArray("k|\xc0\xaf"), QByteArray("\xed\xa0\x80|1"),
                                QByteArray("k|\xe2\x82")}) {
    QString why;
    // The hex dump in the failure message shows which body was accepted.
    EXPECT_FALSE(ParseTextCatalogue(bad, &why).has_value()) << bad.toHex().toStdString();
    EXPECT_FALSE(why.isEmpty());
  }
  // A well-formed multi-byte character in a field does not fail the parse.
  EXPECT_TRUE(ParseTextCatalogue("k|caf\xc3\xa9|x|y\n").has_value());
}

TEST(ShellTextCatalogue, LargeInputsStayWithinBounds) {
  // Ten thousand fields on one line, and one line of a mebibyte: both parse in one pass.
  QByteArray many("key");
  // Each bar opens one more field, so 10000 bars after "key" give 10000 empty fields.
  for (int i = 0; i < 10000; ++i) many.append('|');
  auto m = ParseTextCatalogue(many);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(Fields(*m, "key").size(), 10000);
  // A line exactly at the byte limit, with no bar and no line end, becomes one key whose length is
  // the whole body.
  QByteArray long_line(ostrel::app::kCatalogueMaxBytes, 'x');
  m = ParseTextCatalogue(long_line);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size(), 1);
  EXPECT_EQ(m->firstKey().size(), ostrel::app::kCatalogueMaxBytes);
}

// Products are stored by their "model" text, so the third entry replaces the first for "A".
TEST(ShellJsonCatalogue, ProductsByModelLaterWins) {
  JsonCatalogue c = ParseJsonCatalogue(
      R"({"products":[{"model":"A","version":"1"},{"model":"B","version":"2"},{"model":"A","version":"3"}]})");
  ASSERT_TRUE(c.valid);
  ASSERT_EQ(c.products.size(), 2);
  EXPECT_EQ(c.products.value("A").toMap().value("version").toString(), QStringLiteral("3"));
  EXPECT_EQ(c.products.value("B").toMap().value("version").toString(), QStringLiteral("2"));
}

TEST(ShellJsonCatalogue, ADuplicateModelMemberLaterWins) {
  // When an object repeats the "model" member, the later value is the one used.
  JsonCatalogue c = ParseJsonCatalogue(R"({"products":[{"model":"A","model":"B","version":"1"}]})");
  ASSERT_TRUE(c.valid);
  EXPECT_EQ(c.products.keys(), QStringList{"B"});
}

TEST(ShellJsonCatalogue, ProductsWithoutAModelTextAreSkipped) {
  // The first four elements are skipped: one has no model, one has a non-string model, one is a
  // bare string and one is null. The last is kept with its other members.
  JsonCatalogue c =
      ParseJsonCatalogue(R"({"products":[{"version":"1"},{"model":7},"A",null,{"model":"M","devices":[1,2]}]})");
  ASSERT_TRUE(c.valid);
  EXPECT_EQ(c.skipped, 4);
  EXPECT_EQ(c.products.keys(), QStringList{"M"});
  EXPECT_EQ(c.products.value("M").toMap().value("devices").toList().size(), 2);
}

// Every case must give valid false, no products and a non-empty reason; the deep-nesting case is
// 100000 open brackets.
TEST(ShellJsonCatalogue, UnusableBodiesGiveAnEmptyDictionary) {
  const struct {
    const char *name;
    QByteArray body;
  } cases[] = {
      {"not json", "products: none"},
      {"truncated", R"({"products":[{"model":"A")"},
      {"products not an array", R"({"products":{"model":"A"}})"},
      {"no products", R"({"items":[]})"},
      {"top-level array", R"([{"model":"A"}])"},
      {"not utf-8", "{\"products\":[{\"model\":\"\xff\"}]}"},
      {"deep nesting", QByteArray(100000, '[')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    JsonCatalogue r = ParseJsonCatalogue(c.body);
    EXPECT_FALSE(r.valid);
    EXPECT_TRUE(r.products.isEmpty());
    EXPECT_FALSE(r.why.isEmpty());
  }
}

}  // namespace
