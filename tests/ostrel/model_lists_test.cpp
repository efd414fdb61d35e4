// ShareData's property lists, checked with Python's plistlib, xmllint and the file modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "link/share_data.h"
#include "model_test_support.h"

using namespace ostrel::link;

namespace {

// Runs each test in the private folders DataFolders provides. Every model-ID query ShareData hands
// to its sender is recorded in queries_, so tests can count and compare the bytes.
class Lists : public model_test::DataFolders {
 protected:
  // Each call builds a fresh model over whatever the folders hold. A test can call it a second
  // time to check what survives a restart. The listener is off, so queries_ is the only output the
  // tests observe.
  std::unique_ptr<ShareData> Start() {
    ShareData::Options o;
    o.startListener = false;
    o.modelIdQuerySender = [this](const QByteArray &records) { queries_.push_back(records); };
    return std::make_unique<ShareData>(o);
  }
  // A failed ASSERT here returns only from this helper. The calling test keeps running with the
  // target file absent, and its own checks then fail.
  void Fixture(const char *name, const QString &to) {
    QFile f(QString::fromStdString(model_test::FixtureDir()) + QStringLiteral("/plist/") + QLatin1String(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    ASSERT_TRUE(WriteBytes(to, f.readAll())) << name;
  }
  QString Doc(const char *name) const { return docs() + QLatin1Char('/') + QLatin1String(name); }
  QString Map(const char *name) const { return map() + QLatin1Char('/') + QLatin1String(name); }
  // What was set aside of `path`, the one kept-file copy beside it; empty when there is none.
  static QString Aside(const QString &path) {
    // The pattern also matches hidden and system entries. A path is returned only when exactly one
    // copy exists, so two set-aside copies count as none.
    const QFileInfo info(path);
    const QStringList found = info.dir().entryList({info.fileName() + QStringLiteral(".corrupt-*")},
                                                   QDir::AllEntries | QDir::System | QDir::Hidden);
    return found.size() == 1 ? info.dir().filePath(found[0]) : QString();
  }
  // Masks with 07777, so setuid, setgid and sticky bits take part in the comparison. A path that
  // cannot be stat'ed gives -1, which never equals an expected mode.
  static int Mode(const QString &path) {
    struct stat st {};
    if (stat(path.toUtf8().constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  }
  // plistlib's view of a written list, as Python literal text.
  static QString PythonView(const QString &path) {
    // EXPECT rather than ASSERT, so a failed run returns empty text and the caller's comparison
    // fails as well.
    QString out;
    EXPECT_TRUE(model_test::RunPython(
        QStringLiteral("import plistlib,sys; print(repr(plistlib.load(open(sys.argv[1],'rb'))))"), {path}, &out));
    return out;
  }
  // Every byte string the sender received, in order of arrival; tests clear it before a restart.
  std::vector<QByteArray> queries_;
};

// Paths relative to docs(); the map/ ones lie in map(). After a real change the update test
// expects all seven to exist with mode 0600 and to pass xmllint, which shows a change rewrites
// every list, in XML form.
const char *kSevenFiles[] = {"id_array.plist",
                             "id_dictionary.plist",
                             "map/ipc_on_map_array.plist",
                             "map/ipc_on_map_dictionary.plist",
                             "map/layout_array.plist",
                             "map/layout_dictionary.plist",
                             "map/origin_dictionary.plist"};

// With empty folders the lists start empty and no query goes out. clientModelMapping still answers
// P3, so that table does not come from the folders.
TEST_F(Lists, FirstStartHasNothing) {
  auto model = Start();
  EXPECT_TRUE(model->IDArray().isEmpty());
  EXPECT_TRUE(model->IDDictionary().isEmpty());
  EXPECT_TRUE(queries_.empty());
  EXPECT_EQ(model->IPConMapArray(), ostrel::plist::Value::array());
  EXPECT_EQ(model->OriginDictionary(), ostrel::plist::Value::dict());
  EXPECT_EQ(model->clientModelMapping().value(QStringLiteral("P3")), QStringLiteral("DQX530"));
  EXPECT_FALSE(model->AutoRotate());
}

// Each ID becomes one 12-byte record: two leading bytes, the nine ID bytes and a closing zero.
// Three IDs therefore give 3 × 12 = 36 bytes, and all three travel in a single query rather than
// one query per ID.
TEST_F(Lists, ThreeIdsGiveOneQueryOf36Bytes) {
  Fixture("id_array_three.bin", Doc("id_array.plist"));
  auto model = Start();
  EXPECT_EQ(model->IDArray(), (QStringList{"123456789", "234567891", "345678912"}));
  ASSERT_EQ(queries_.size(), 1u);
  EXPECT_EQ(queries_[0], model_test::Hex("02 0A 313233343536373839 00"
                                         "02 0A 323334353637383931 00"
                                         "02 0A 333435363738393132 00"));
}

// With no sender in Options the query is kept as pending. Setting a sender delivers it at once and
// clears it, so it goes out exactly once.
TEST_F(Lists, QueryWaitsForItsSender) {
  Fixture("id_array_three.bin", Doc("id_array.plist"));
  ShareData::Options o;
  o.startListener = false;
  ShareData model(o);
  EXPECT_EQ(model.pendingModelIdQuery().size(), 36);
  std::vector<QByteArray> sent;
  model.setModelIdQuerySender([&](const QByteArray &r) { sent.push_back(r); });
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 36);
  EXPECT_TRUE(model.pendingModelIdQuery().isEmpty());
}

// An entry that is not a list is left out, and a slot of the wrong type is reported. Both messages
// go to the error log. Well-typed entries of four and of ten slots both load.
TEST_F(Lists, WrongTypedEntriesAndSlots) {
  model_test::LogCatcher log(LOG_ERR);
  Fixture("id_dictionary.xml", Doc("id_dictionary.plist"));
  auto model = Start();
  const auto &d = model->IDDictionary();
  EXPECT_FALSE(d.contains(QStringLiteral("999999999")));
  EXPECT_EQ(d.value(QStringLiteral("123456789")),
            (CameraEntry{QStringLiteral("Door"), QStringLiteral("secret"), qint64{0}, qint64{1}}));
  EXPECT_EQ(d.value(QStringLiteral("345678912")),
            (CameraEntry{QStringLiteral("Hall"), QString(), qint64{0}, qint64{0}}));
  // The ten-slot entry keeps its seven-element list in slot 5 and its text in slot 8, as read.
  const CameraEntry yard = d.value(QStringLiteral("234567891"));
  ASSERT_EQ(yard.size(), 10);
  EXPECT_EQ(yard[5].toList().size(), 7);
  EXPECT_EQ(yard[8].toString(), QStringLiteral("b"));
  EXPECT_TRUE(log.Has("999999999 is a string, not a list")) << log.All();
  EXPECT_TRUE(log.Has("slot 1 holds a integer")) << log.All();
}

// Five legacy files become the two new ID lists. The legacy files are deleted only once that
// succeeds.
TEST_F(Lists, MigrationWritesTheNewListsAndRemovesTheOld) {
  Fixture("legacy_id.plist", Doc("id.plist"));
  Fixture("legacy_name.plist", Doc("name.plist"));
  Fixture("legacy_pwd.plist", Doc("pwd.plist"));
  Fixture("legacy_3gpp.plist", Doc("3gpp.plist"));
  Fixture("legacy_updateicon.plist", Doc("updateicon.plist"));
  // A current dictionary the migration replaces without reading.
  ASSERT_TRUE(WriteBytes(Doc("id_dictionary.plist"), "not even a list"));
  {
    auto model = Start();
    for (const char *gone : {"id.plist", "name.plist", "pwd.plist", "3gpp.plist", "updateicon.plist"})
      EXPECT_FALSE(QFileInfo::exists(Doc(gone))) << gone;
    // "12345" keeps a four-slot entry although it is not nine digits long; it only lacks a query
    // record.
    EXPECT_EQ(model->IDDictionary().value(QStringLiteral("12345")).size(), 4);
    // Two nine-digit IDs: 24 bytes; "12345" stays without a record.
    ASSERT_EQ(queries_.size(), 1u);
    EXPECT_EQ(queries_[0].size(), 24);
  }
  // Read after the block above has destroyed the first model, so these views show what was left on
  // disk.
  EXPECT_EQ(PythonView(Doc("id_array.plist")), QStringLiteral("['123456789', '234567891', '12345']"));
  EXPECT_EQ(PythonView(Doc("id_dictionary.plist")),
            QStringLiteral("{'12345': ['', '', 1, 0], '123456789': ['Door', 'secret', 1, 1], "
                           "'234567891': ['Yard', '', 0, 0]}"));
  // A rewritten list is readable by its owner only, and the documents folder is the owner's alone.
  // The unreadable dictionary was replaced without being set aside.
  EXPECT_EQ(Mode(Doc("id_dictionary.plist")), 0600);
  EXPECT_EQ(Mode(docs()), 0700);
  EXPECT_TRUE(Aside(Doc("id_dictionary.plist")).isEmpty());

  // A restart keeps the cameras.
  queries_.clear();
  auto again = Start();
  EXPECT_EQ(again->IDArray(), (QStringList{"123456789", "234567891", "12345"}));
  EXPECT_EQ(again->IDDictionary().value(QStringLiteral("123456789"))[1].toString(), QStringLiteral("secret"));
  ASSERT_EQ(queries_.size(), 1u);
  EXPECT_EQ(queries_[0].size(), 24);
}

// A folder at the dictionary's path makes its write fail. The legacy files then stay, and the
// three IDs are still read from them.
TEST_F(Lists, FailedMigrationKeepsTheOldLists) {
  Fixture("legacy_id.plist", Doc("id.plist"));
  Fixture("legacy_name.plist", Doc("name.plist"));
  // A folder where the dictionary goes: its write fails.
  ASSERT_TRUE(QDir().mkpath(Doc("id_dictionary.plist")));
  auto model = Start();
  EXPECT_EQ(model->IDArray().size(), 3);
  EXPECT_TRUE(QFileInfo::exists(Doc("id.plist")));
  EXPECT_TRUE(QFileInfo::exists(Doc("name.plist")));
}

// The first update sets slot 6 to 0. The entry grows from four to ten slots with zero, empty-list
// and empty-text defaults, so the value does not actually change and nothing is written. The old
// modification time stays, and layout_array.plist is never created.
TEST_F(Lists, UpdateGrowsTheEntryAndWritesOnlyOnChange) {
  Fixture("id_array_three.bin", Doc("id_array.plist"));
  Fixture("id_dictionary.xml", Doc("id_dictionary.plist"));
  auto model = Start();
  const QString id = QStringLiteral("123456789");
  // An old date on the lists shows whether anything rewrote them.
  const QDateTime old(QDate(2001, 1, 1), QTime(0, 0));
  for (const char *f : {"id_array.plist", "id_dictionary.plist"}) {
    QFile file(Doc(f));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
  }
  model->updateIDDictionaryForCamID(id, 6, 0);
  const CameraEntry grown = model->IDDictionary().value(id);
  ASSERT_EQ(grown.size(), 10);
  EXPECT_EQ(grown[4].toLongLong(), 0);
  EXPECT_EQ(grown[5].toList(), (QVariantList{0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(grown[7].toString(), QString());
  EXPECT_EQ(grown[9].toLongLong(), 0);
  EXPECT_EQ(QFileInfo(Doc("id_dictionary.plist")).lastModified(), old);
  EXPECT_FALSE(QFileInfo::exists(Map("layout_array.plist")));

  model_test::LogCatcher log(LOG_INFO | LOG_ERR);
  // Changing slot 1 logs both values masked as ***, so neither the old nor the new secret reaches
  // the log.
  model->updateIDDictionaryForCamID(id, 1, QStringLiteral("n3w-secret"));
  EXPECT_TRUE(log.Has("ID 123456789, Ind 1, changed from *** to ***")) << log.All();
  EXPECT_FALSE(log.Has("n3w-secret"));
  EXPECT_FALSE(log.Has("secret"));
  EXPECT_NE(QFileInfo(Doc("id_dictionary.plist")).lastModified(), old);
  for (const char *f : kSevenFiles) {
    const QString path = docs() + QLatin1Char('/') + QLatin1String(f);
    EXPECT_EQ(Mode(path), 0600) << f;
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    // waitForFinished returns false when xmllint is missing or runs past 30 seconds, and the
    // assertion stops the loop.
    ASSERT_TRUE(lint.waitForFinished(30000)) << "xmllint did not run (libxml2-utils)";
    EXPECT_EQ(lint.exitCode(), 0) << f << lint.readAllStandardError().toStdString();
  }
  EXPECT_EQ(Mode(map()), 0700);
  // plistlib sees the ten grown slots with the new secret in slot 1.
  EXPECT_TRUE(PythonView(Doc("id_dictionary.plist"))
                  .startsWith(QStringLiteral(
                      "{'123456789': ['Door', 'n3w-secret', 0, 1, 0, [0, 0, 0, 0, 0, 0, 0], 0, '', '', 0]")))
      << PythonView(Doc("id_dictionary.plist")).toStdString();

  // Slot 10 extends the entry that far; slot 11 is refused.
  model->updateIDDictionaryForCamID(QStringLiteral("345678912"), 10, 4);
  EXPECT_EQ(model->IDDictionary().value(QStringLiteral("345678912")).size(), 11);
  EXPECT_EQ(model->IDDictionary().value(QStringLiteral("345678912"))[10].toLongLong(), 4);
  // Refused because the index equals the entry's slot count of 11.
  model->updateIDDictionaryForCamID(QStringLiteral("345678912"), 11, 4);
  EXPECT_TRUE(log.Has("Error - ind 11 >= org_array_cnt 11")) << log.All();
  // An ID with no entry is only reported.
  model->updateIDDictionaryForCamID(QStringLiteral("111111111"), 0, QStringLiteral("x"));
  EXPECT_TRUE(log.Has("Error - CamID 111111111 not exists in IDDictionary!")) << log.All();
}

// Map lists hold arbitrary nested values the model does not interpret. They must come back from a
// rewrite exactly as plistlib wrote them, including the XML-read origin dictionary, whose fixture
// holds the same content as the binary one.
TEST_F(Lists, MapListsComeBackAsPlistlibWroteThem) {
  Fixture("map_nested.bin", Map("ipc_on_map_dictionary.plist"));
  Fixture("map_nested.xml", Map("origin_dictionary.plist"));
  Fixture("layout_array.bin", Map("layout_array.plist"));
  Fixture("id_array_three.bin", Doc("id_array.plist"));
  Fixture("id_dictionary.xml", Doc("id_dictionary.plist"));
  const QString original = PythonView(Map("ipc_on_map_dictionary.plist"));
  const QString layout = PythonView(Map("layout_array.plist"));
  auto model = Start();
  // Slot 3 of this entry is 1 in the fixture, so setting it to 0 is a real change that rewrites
  // every list.
  model->updateIDDictionaryForCamID(QStringLiteral("123456789"), 3, 0);
  EXPECT_EQ(PythonView(Map("ipc_on_map_dictionary.plist")), original);
  EXPECT_EQ(PythonView(Map("origin_dictionary.plist")), original);
  EXPECT_EQ(PythonView(Map("layout_array.plist")), layout);
  QString types;
  ASSERT_TRUE(model_test::RunPython(QStringLiteral(R"py(
import plistlib, sys
v = plistlib.load(open(sys.argv[1], 'rb'))
print(type(v['negative']).__name__, type(v['ratio']).__name__, type(v['when']).__name__,
      type(v['blob']).__name__, type(v['shown']).__name__, type(v['site']['floor']).__name__))py"),
                                    {Map("ipc_on_map_dictionary.plist")}, &types));
  // Integer, float, date, data, boolean and nested dictionary keep their types through the
  // rewrite.
  EXPECT_EQ(types, QStringLiteral("int float datetime bytes bool dict"));
}

// Truncated XML, a binary header followed by junk, and a dictionary where an array belongs are
// each set aside as a .corrupt-* copy. The model starts with empty values in their place.
TEST_F(Lists, UnreadableListsAreSetAside) {
  model_test::LogCatcher log(LOG_ERR);
  Fixture("id_array_three.bin", Doc("id_array.plist"));
  ASSERT_TRUE(WriteBytes(Doc("id_dictionary.plist"), "<plist><dict><key>123"));
  ASSERT_TRUE(WriteBytes(Map("layout_array.plist"), QByteArray("bplist00") + QByteArray(40, '\xff')));
  Fixture("map_nested.bin", Map("ipc_on_map_array.plist"));  // a dictionary where an array belongs
  auto model = Start();
  EXPECT_TRUE(model->IDDictionary().isEmpty());
  EXPECT_EQ(model->LayoutArray(), ostrel::plist::Value::array());
  EXPECT_TRUE(log.Has("set aside as")) << log.All();
  for (const char *f : {"id_dictionary.plist", "map/layout_array.plist", "map/ipc_on_map_array.plist"})
    EXPECT_FALSE(Aside(docs() + QLatin1Char('/') + QLatin1String(f)).isEmpty()) << f;

  // Writing fresh lists afterwards leaves the kept copy untouched, byte for byte.
  ASSERT_TRUE(model->WriteToFile());
  QFile kept(Aside(Doc("id_dictionary.plist")));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("<plist><dict><key>123"));
}

}  // namespace
