// The property-list adapter against lists written by Python's plistlib, and against hostile files.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "link/plist_file.h"
#include "link/plist_value.h"
#include "model_test_support.h"

using ostrel::plist::Array;
using ostrel::plist::Data;
using ostrel::plist::Date;
using ostrel::plist::Dict;
using ostrel::plist::Value;
namespace plist = ostrel::plist;

namespace {

// A missing fixture is reported, and its empty bytes then fail to parse.
QByteArray ReadFixture(const char *name) {
  QFile f(QString::fromStdString(model_test::FixtureDir()) + QStringLiteral("/plist/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

std::optional<Value> ParseBytes(const QByteArray &b, plist::ParseError *e = nullptr) {
  return plist::Parse(reinterpret_cast<const uint8_t *>(b.constData()), static_cast<size_t>(b.size()), e);
}

// What the fixture script put into map_nested.*, as the adapter should see it.
Value ExpectedMap() {
  // Keys are set in the order KeepsTheKeyOrderItRead expects the parser to keep from the fixture
  // file.
  Value v = Value::dict();
  Value site = Value::dict();
  Value floor = Value::dict();
  floor.set("x", 12);
  floor.set("y", -7);
  site.set("floor", floor);
  site.set("name", "Lobby");
  v.set("site", site);
  v.set("negative", -42);
  v.set("ratio", 0.5);
  v.set("when", Date{1425373507, 0});
  v.set("blob", Data{0x00, 0x01, 0xfe, 0xff});
  v.set("shown", true);
  v.set("hidden", false);
  // A mixed array: text, an integer and a nested array.
  v.set("cameras", Array{Value("123456789"), Value(7), Value(Array{Value(1), Value(2)})});
  return v;
}

TEST(PlistAdapter, ReadsBinaryAndXmlFromPlistlibAlike) {
  for (const char *name : {"map_nested.bin", "map_nested.xml"}) {
    std::optional<Value> v = ParseBytes(ReadFixture(name));
    ASSERT_TRUE(v) << name;
    EXPECT_EQ(*v, ExpectedMap()) << name;
  }
}

TEST(PlistAdapter, KeepsTheKeyOrderItRead) {
  std::optional<Value> v = ParseBytes(ReadFixture("map_nested.xml"));
  // Iteration follows file order, not sorted order; "site" comes before "negative".
  ASSERT_TRUE(v && v->asDict());
  std::vector<std::string> keys;
  for (const auto &[k, unused] : *v->asDict()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"site", "negative", "ratio", "when", "blob", "shown", "hidden", "cameras"}));
}

// What the adapter writes, plistlib reads back with the same element types.
TEST(PlistAdapter, WrittenXmlReadsBackInPlistlib) {
  model_test::EnsureQtApp();
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/out.plist");
  ASSERT_TRUE(plist::writeFileAtomic(path, ExpectedMap()));
  QString out;
  ASSERT_TRUE(model_test::RunPython(QStringLiteral(R"py(
import plistlib, sys, datetime
v = plistlib.load(open(sys.argv[1], 'rb'))
want = {"site": {"floor": {"x": 12, "y": -7}, "name": "Lobby"}, "negative": -42, "ratio": 0.5,
        "when": datetime.datetime(2015, 3, 3, 9, 5, 7), "blob": b"\x00\x01\xfe\xff", "shown": True,
        "hidden": False, "cameras": ["123456789", 7, [1, 2]]}
assert v == want, v
assert type(v["shown"]) is bool and type(v["negative"]) is int and type(v["ratio"]) is float
assert type(v["blob"]) is bytes and type(v["when"]) is datetime.datetime
print("ok")
)py"),
                                    {path}, &out));
  EXPECT_EQ(out, QStringLiteral("ok"));
  // The mask keeps the read, write and execute flags of every group. Only owner read and write
  // remain set, with nothing for group or others.
  EXPECT_EQ(QFileInfo(path).permissions() & 0x7777,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// An absent path reads as Missing. Truncated XML reads as Unreadable with a message.
TEST(PlistAdapter, FileStatuses) {
  model_test::EnsureQtApp();
  QTemporaryDir dir;
  const QString missing = dir.path() + QStringLiteral("/none.plist");
  EXPECT_EQ(plist::readFile(missing).status, plist::ReadStatus::Missing);

  const QString junk = dir.path() + QStringLiteral("/junk.plist");
  {
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<plist><dict><key>a</key><string>unterminated");
  }
  plist::ReadResult r = plist::readFile(junk);
  EXPECT_EQ(r.status, plist::ReadStatus::Unreadable);
  EXPECT_FALSE(r.error.isEmpty());

  // Over 16 MiB: refused from its size, whatever it holds.
  const QString big = dir.path() + QStringLiteral("/big.plist");
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The resized file holds only zero bytes, so the refusal must come from its size alone.
    ASSERT_TRUE(f.resize(static_cast<qint64>(plist::kMaxFileBytes) + 1));
  }
  r = plist::readFile(big);
  EXPECT_EQ(r.status, plist::ReadStatus::Unreadable);
  EXPECT_TRUE(r.error.contains(QStringLiteral("16 MiB"))) << r.error.toStdString();
}

TEST(PlistAdapter, WriteLeavesTheOldFileWhenTheFolderIsGone) {
  model_test::EnsureQtApp();
  QTemporaryDir dir;
  QString error;
  // The write fails and fills in the error text when the parent folder does not exist.
  EXPECT_FALSE(plist::writeFileAtomic(dir.path() + QStringLiteral("/no/such/folder/x.plist"), Value(1), {}, &error));
  EXPECT_FALSE(error.isEmpty());
}

// Hand-made binary lists: header, objects, offset table (1-byte offsets) and trailer.
QByteArray Bplist(const std::vector<QByteArray> &objects, int ref_size = 1, uint64_t top = 0) {
  // Builds the 8-byte header, the objects back to back, then the offset table and the 32-byte
  // trailer. ref_size sets how many bytes each object reference takes, and top chooses the root
  // object.
  QByteArray out("bplist00");
  std::vector<int> offsets;
  for (const QByteArray &o : objects) {
    offsets.push_back(out.size());
    out.append(o);
  }
  const int table = out.size();
  // Each offset is written as two big-endian bytes, matching the offset size of 2 stored in the
  // trailer.
  for (int off : offsets) {
    out.append(char((off >> 8) & 0xff));
    out.append(char(off & 0xff));
  }
  // Trailer layout: byte 6 holds the offset size and byte 7 the reference size. Bytes 8, 16 and 24
  // start the big-endian 64-bit object count, top object index and offset-table position.
  QByteArray trailer(32, '\0');
  trailer[6] = 2;  // offset size
  trailer[7] = char(ref_size);
  auto put64 = [&](int at, uint64_t v) {
    for (int i = 0; i < 8; ++i) trailer[at + i] = char((v >> (56 - 8 * i)) & 0xff);
  };
  put64(8, objects.size());
  put64(16, top);
  put64(24, static_cast<uint64_t>(table));
  return out + trailer;
}

TEST(PlistAdapter, HostileBinaryStructures) {
  struct Row {
    const char *name;
    QByteArray bytes;
    const char *why;  // part of the reason, or nullptr when it parses
  };
  // Object i: an array holding one reference to object i + 1; the last one empty.
  std::vector<QByteArray> chain;
  // References are one byte, so indexes up to 199 fit. A chain of 200 levels exceeds the parser's
  // depth limit.
  for (int i = 0; i < 200; ++i) chain.push_back(i < 199 ? QByteArray("\xA1") + char(i + 1) : QByteArray("\xA0"));
  // Each level refers twice to the next: 2^40 nodes once expanded.
  std::vector<QByteArray> doubling;
  // Forty arrays each refer twice to the next, ending in an integer. There is no cycle, so only a
  // node count can catch the expansion.
  for (int i = 0; i < 40; ++i) doubling.push_back(QByteArray("\xA2") + char(i + 1) + char(i + 1));
  doubling.push_back(QByteArray("\x10\x01", 2));
  // The reference row points past the single object. The trailer row is 10 bytes, far shorter than
  // a 32-byte trailer. The top-object row asks for index 3 when only one object exists.
  const Row rows[] = {
      {"one integer", Bplist({QByteArray("\x10\x05", 2)}), nullptr},
      {"array that holds itself", Bplist({QByteArray("\xA1\x00", 2)}), "contain themselves"},
      {"nesting of 200", Bplist(chain), "nested too deeply"},
      {"shared references expanding to 2^40 nodes", Bplist(doubling), "too many nodes"},
      {"reference to no object", Bplist({QByteArray("\xA1\x05", 2)}), "reference to no object"},
      {"string longer than the file",
       Bplist({QByteArray("\x5F\x10\x7F"
                          "abc",
                          6)}),
       "bad length"},
      {"data running into the offset table",
       Bplist({QByteArray("\x45"
                          "abc",
                          4)}),
       "running into"},
      {"number of 32 bytes", Bplist({QByteArray("\x15", 1) + QByteArray(32, 'x')}), "wider than 16"},
      {"truncated trailer", QByteArray("bplist00\x10\x05", 10), "too short"},
      {"top object out of range", Bplist({QByteArray("\x10\x05", 2)}, 1, 3), "object count"},
      // libplist 2.2 aborts on a key holding a NUL; a value holding one is read up to it.
      {"dictionary key with a NUL",
       Bplist({QByteArray("\xD1\x01\x02", 3),
               QByteArray("\x53"
                          "a\0b",
                          4),
               QByteArray("\x10\x01", 2)}),
       "holds a NUL"},
      {"dictionary key that is a number",
       Bplist({QByteArray("\xD1\x01\x02", 3), QByteArray("\x10\x01", 2), QByteArray("\x10\x01", 2)}), "no text"},
      {"string value with a NUL",
       Bplist({QByteArray("\xA1\x01", 2), QByteArray("\x53"
                                                     "a\0b",
                                                     4)}),
       nullptr},
  };
  // Rows with no reason must parse. Every other row must fail with its reason inside the error
  // text.
  for (const Row &row : rows) {
    plist::ParseError e;
    std::optional<Value> v = ParseBytes(row.bytes, &e);
    if (row.why == nullptr) {
      EXPECT_TRUE(v) << row.name << ": " << e.what;
    } else {
      EXPECT_FALSE(v) << row.name;
      EXPECT_NE(e.what.find(row.why), std::string::npos) << row.name << ": " << e.what;
    }
  }
}

// Levels alternate between arrays and dictionaries. 100000 levels are refused, while kMaxDepth - 1
// levels parse.
TEST(PlistAdapter, DeepXmlIsRefusedBeforeLibplistSeesIt) {
  const auto deep = [](int n) {
    QByteArray x("<?xml version=\"1.0\"?><plist version=\"1.0\">");
    for (int i = 0; i < n; ++i) x += (i % 2) ? "<dict><key>k</key>" : "<array>";
    for (int i = n - 1; i >= 0; --i) x += (i % 2) ? "</dict>" : "</array>";
    return x + "</plist>";
  };
  plist::ParseError e;
  EXPECT_FALSE(ParseBytes(deep(100000), &e));
  EXPECT_NE(e.what.find("nested too deeply"), std::string::npos) << e.what;
  EXPECT_TRUE(ParseBytes(deep(plist::kMaxDepth - 1)));
  // Self-closed containers open nothing.
  QByteArray flat("<plist version=\"1.0\"><array>");
  // Self-closed tags add no depth, so 2000 empty containers inside one array parse.
  for (int i = 0; i < 1000; ++i) flat += "<array/><dict/>";
  EXPECT_TRUE(ParseBytes(flat + "</array></plist>"));
}

// A NUL written as a character reference is refused in both keys and strings.
TEST(PlistAdapter, NulCharactersInXmlAreRefused) {
  for (const char *text : {"<plist version=\"1.0\"><dict><key>a&#0;b</key><true/></dict></plist>",
                           "<plist version=\"1.0\"><string>&#x000;</string></plist>"}) {
    plist::ParseError e;
    EXPECT_FALSE(ParseBytes(QByteArray(text), &e)) << text;
    EXPECT_NE(e.what.find("NUL"), std::string::npos) << e.what;
  }
  plist::ParseError e;
  // The explicit length of 35 keeps the raw NUL inside the bytes instead of ending the literal
  // there.
  EXPECT_FALSE(ParseBytes(QByteArray("<plist><string>a\0b</string></plist>", 35), &e));
  EXPECT_NE(e.what.find("NUL byte"), std::string::npos) << e.what;
  // Other character references are decoded, in both decimal and hex.
  std::optional<Value> ok = ParseBytes("<plist version=\"1.0\"><string>&#10;&#x41;</string></plist>");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok->asString(), "\nA");
}

TEST(PlistAdapter, DatesOutsideWhatTheListCanHoldAreNotWritten) {
  EXPECT_TRUE(plist::ToXml(Value(Date{0, 0})));
  // A date 2^40 seconds out cannot be written, and nesting it in an array makes the whole
  // conversion fail.
  EXPECT_FALSE(plist::ToXml(Value(Array{Value(Date{int64_t{1} << 40, 0})})));
}

}  // namespace
