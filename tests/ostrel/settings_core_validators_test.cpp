// Address and text-room validators of the settings fields.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>

#include "settings/core/ip_validator.h"
#include "settings/core/utf8_limit_validator.h"

namespace {

using ostrel::settings::IpValidator;
using ostrel::settings::Utf8LimitValidator;
using Verdict = IpValidator::Verdict;

// Tests IpValidator's verdicts, its parsed address and its states while a field is being typed,
// then Utf8LimitValidator's byte limit and cutting. kIpCases is shared between the direct table
// test and the oracle test. The oracle test sends every text to a Python script and requires
// parseDotted to agree with it line by line. The accepted dotted form has four decimal parts from
// 0 to 255, with no leading zeros, signs, spaces or non-ASCII digits.
struct IpCase {
  QString text;
  Verdict verdict;
};

const IpCase kIpCases[] = {
    {"1.2.3", Verdict::TooShort},
    {"0.0.0.0", Verdict::Zero},
    {"255.255.255.255", Verdict::Ok},
    {"192.168.1.10", Verdict::Ok},
    {"1234567", Verdict::NotDotted},
    {"0x7f.0.0.1", Verdict::NotDotted},
    {"010.0.0.1", Verdict::NotDotted},
    {"192.168.001.010", Verdict::NotDotted},
    {" 1.2.3.4", Verdict::NotDotted},
    {"1.2.3.4 ", Verdict::NotDotted},
    {"1.2.3.4.5", Verdict::NotDotted},
    {"256.1.1.1", Verdict::NotDotted},
    {"a.b.c.d", Verdict::NotDotted},
    {"1.2.3.04", Verdict::NotDotted},
    {"1..2.3.4", Verdict::NotDotted},
    {"1.2.3.", Verdict::TooShort},
    {"10.2.3.", Verdict::NotDotted},
    {"+1.2.3.4", Verdict::NotDotted},
    {"1.2.3.-4", Verdict::NotDotted},
    {"4294967295", Verdict::NotDotted},
    {QString::fromUtf8("\xD9\xA1.2.3.4"), Verdict::NotDotted},  // an Arabic-Indic one
    {"1.0.0.0", Verdict::Ok},
    {"0.0.0.1", Verdict::Ok},
    {"10.0.0.1", Verdict::Ok},
    {"1.2.3.4", Verdict::Ok},
};

TEST(SettingsCoreIp, Table) {
  for (const IpCase &c : kIpCases) EXPECT_EQ(IpValidator::check(c.text), c.verdict) << c.text.toStdString();
  const auto a = IpValidator::address("192.168.1.10");
  ASSERT_TRUE(a.has_value());
  // The address bytes are read in memory order and come out 192, 168, 1, 10, so the first part is
  // stored first.
  const auto *b = reinterpret_cast<const uint8_t *>(&*a);
  EXPECT_EQ(b[0], 192);
  EXPECT_EQ(b[1], 168);
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(b[3], 10);
  EXPECT_FALSE(IpValidator::address("0.0.0.0").has_value());
}

// The script beside this source. A compiler cache may have made the source path relative to the
// build folder, so a relative one is looked for from the working folder upward.
std::filesystem::path oracleScript() {
  namespace fs = std::filesystem;
  const fs::path beside = fs::path(__FILE__).parent_path() / "settings_core_ip_oracle.py";
  // An absolute path is used as it is. If the file is missing there, the empty path makes the next
  // test fail its assertion.
  if (beside.is_absolute()) return fs::exists(beside) ? beside : fs::path();
  for (fs::path dir = fs::current_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / beside)) return dir / beside;
    // At the root, parent_path returns the same path, so this check ends the climb.
    if (dir == dir.parent_path()) break;
  }
  return {};
}

// The same texts through Python's ipaddress module: the dotted form must agree with it exactly.
TEST(SettingsCoreIp, AgreesWithPythonOracle) {
  const auto script = oracleScript();
  ASSERT_FALSE(script.empty()) << "settings_core_ip_oracle.py beside this test";
  QByteArray input;
  // One text per line. The script answers one line per text, with "1" meaning accepted. None of
  // the texts contains a newline, so answers line up with cases.
  for (const IpCase &c : kIpCases) input += c.text.toUtf8() + '\n';
  QProcess py;
  py.start("python3", {QString::fromStdString(script.string())});
  ASSERT_TRUE(py.waitForStarted(10000)) << "python3 is needed for the oracle";
  py.write(input);
  // Closing stdin lets the script see end of input and exit, which waitForFinished depends on.
  py.closeWriteChannel();
  ASSERT_TRUE(py.waitForFinished(30000));
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  const QList<QByteArray> verdicts = py.readAllStandardOutput().split('\n');
  // The final newline makes split add an empty element, hence at least, not exactly, one answer
  // per case.
  ASSERT_GE(verdicts.size(), qsizetype(std::size(kIpCases)));
  for (size_t i = 0; i < std::size(kIpCases); ++i) {
    const bool oracle = verdicts[qsizetype(i)] == "1";
    EXPECT_EQ(IpValidator::parseDotted(kIpCases[i].text).has_value(), oracle) << kIpCases[i].text.toStdString();
  }
}

TEST(SettingsCoreIp, FieldInput) {
  IpValidator v;
  const struct {
    QString text;
    QValidator::State state;
  } cases[] = {
      {"", QValidator::Intermediate},         {"192.", QValidator::Intermediate},
      {"192.168.1.10", QValidator::Acceptable}, {"192.168.1.", QValidator::Intermediate},
      {"0.0.0.0", QValidator::Intermediate},  {"1.2.3.4.", QValidator::Invalid},
      {"01", QValidator::Invalid},            {"1a", QValidator::Invalid},
      {"256", QValidator::Invalid},           {"1..", QValidator::Invalid},
  };
  for (const auto &c : cases) {
    QString t = c.text;
    int pos = int(t.size());
    EXPECT_EQ(v.validate(t, pos), c.state) << c.text.toStdString();
  }
}

TEST(SettingsCoreUtf8, ValidatorCountsBytes) {
  // The limit is 17 UTF-8 bytes. é is two bytes, so 16 "a" plus é is 18 (Invalid) and 15 plus é is
  // 17 (Acceptable).
  Utf8LimitValidator v(17);
  const QString e = QString::fromUtf8("\xC3\xA9");
  const struct {
    QString text;
    QValidator::State state;
  } cases[] = {
      {"", QValidator::Acceptable},
      {QString(17, 'a'), QValidator::Acceptable},
      {QString(18, 'a'), QValidator::Invalid},
      {QString(16, 'a') + e, QValidator::Invalid},
      {QString(15, 'a') + e, QValidator::Acceptable},
  };
  for (const auto &c : cases) {
    QString t = c.text;
    int pos = 0;
    EXPECT_EQ(v.validate(t, pos), c.state) << c.text.toStdString();
  }
  EXPECT_EQ(Utf8LimitValidator(29).maxBytes(), 29);
}

TEST(SettingsCoreUtf8, CutKeepsWholeCharacters) {
  const QString e = QString::fromUtf8("\xC3\xA9");
  const QString euro = QString::fromUtf8("\xE2\x82\xAC");
  const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // four bytes, two UTF-16 units
  const struct {
    QString text;
    int max;
    QString want;
  } cases[] = {
      {QString(40, 'a'), 31, QString(31, 'a')},
      {QString(18, 'a') + e, 19, QString(18, 'a')},
      {QString(17, 'a') + e, 19, QString(17, 'a') + e},
      {QString(29, 'a') + euro, 31, QString(29, 'a')},
      {"a" + clef, 4, "a"},
      {"a" + clef, 5, "a" + clef},
      {"abc", 0, ""},
      {"abc", -3, ""},
  };
  for (const auto &c : cases) {
    const QString got = Utf8LimitValidator::cut(c.text, c.max);
    EXPECT_EQ(got, c.want) << c.text.toStdString() << " / " << c.max;
    // The limit is clamped to 0 so the negative case still bounds the result.
    EXPECT_LE(got.toUtf8().size(), std::max(c.max, 0));
  }
  // A lone surrogate half counts as the three bytes it becomes.
  const QString lone = QString("ab") + QChar(0xD800);
  EXPECT_EQ(Utf8LimitValidator::cut(lone, 4), "ab");
  // cutUtf8 returns bytes. "ab" plus the lone half counts as 2 + 3 = 5, so it fits exactly.
  EXPECT_LE(Utf8LimitValidator::cutUtf8(lone, 5).size(), 5);
}

}  // namespace
