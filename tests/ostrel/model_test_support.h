// Shared pieces of the shared-model tests: the Qt application object, private data folders, a
// fixed clock, hand-written reply datagrams and a log catcher.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "link/path.h"
#include "base/log.h"
#include "core/p2pc_utility.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace model_test {

// One application object for the whole binary, whoever asks first.
inline QCoreApplication *EnsureQtApp() {
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "ostrel_tests";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
  QCoreApplication::setOrganizationName(QString());
  return QCoreApplication::instance();
}

inline std::string FixtureDir() { return (std::filesystem::path(__FILE__).parent_path() / "fixtures").string(); }

// "AB CD 00 05 ..." (spaces optional) to bytes.
inline QByteArray Hex(const char *text) { return QByteArray::fromHex(QByteArray(text)); }

// A reply datagram: marker, length, version 1, type, the TLVs as given, then the end TLV.
class Reply {
 public:
  explicit Reply(uint8_t type) : type_(type) {}
  Reply &Tlv(uint8_t t, const QByteArray &value, int len_byte = -1) {
    body_.append(char(t));
    body_.append(char(len_byte >= 0 ? len_byte : value.size()));
    body_.append(value);
    return *this;
  }
  Reply &U8(uint8_t t, uint8_t v) { return Tlv(t, QByteArray(1, char(v))); }
  Reply &Be32(uint8_t t, uint32_t v) {
    QByteArray b;
    for (int s = 24; s >= 0; s -= 8) b.append(char((v >> s) & 0xff));
    return Tlv(t, b);
  }
  // A text as the engine translates it: length byte 8, the characters and their NUL.
  Reply &Text8(uint8_t t, const QByteArray &text) { return Tlv(t, text + QByteArray(1, '\0'), 8); }
  // A text with its exact length byte (characters + NUL).
  Reply &Text(uint8_t t, const QByteArray &text) { return Tlv(t, text + QByteArray(1, '\0')); }
  Reply &Raw(const QByteArray &bytes) {
    body_.append(bytes);
    return *this;
  }
  QByteArray Bytes(bool with_end = true) const {
    QByteArray b = body_;
    if (with_end) b.append(Hex("FE 01 00"));
    QByteArray out = Hex("AB CD");
    const int len = b.size() + 2;
    out.append(char((len >> 8) & 0xff));
    out.append(char(len & 0xff));
    out.append(char(1));
    out.append(char(type_));
    out.append(b);
    return out;
  }
  std::vector<uint8_t> Vec() const {
    const QByteArray b = Bytes();
    return std::vector<uint8_t>(b.begin(), b.end());
  }

 private:
  uint8_t type_;
  QByteArray body_;
};

// Every line the engine's log writes while alive, with the log areas switched on. The engine
// clock stands in a second of its own meanwhile, so no earlier test has used up a rate limit.
class LogCatcher {
 public:
  explicit LogCatcher(uint32_t areas = 0xFFFFFFFF)
      : saved_level_(debugLevel.load()), saved_filter_(debugFilter.load()) {
    Lines().clear();
    Second() += 10000;
    SetClockSource([] { return Second(); });
    debugLevel = areas;
    debugFilter = 1;
    SetLogSink(&Sink);
  }
  ~LogCatcher() {
    SetLogSink(nullptr);
    SetClockSource(nullptr);
    debugLevel = saved_level_;
    debugFilter = saved_filter_;
  }
  std::string All() const {
    std::lock_guard<std::mutex> lock(Mutex());
    std::string all;
    for (const std::string &l : Lines()) all += l;
    return all;
  }
  bool Has(const std::string &part) const { return All().find(part) != std::string::npos; }

 private:
  static std::vector<std::string> &Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static uint64_t &Second() {
    static uint64_t ms = uint64_t{1} << 40;
    return ms;
  }
  static std::mutex &Mutex() {
    static std::mutex m;
    return m;
  }
  static void Sink(const char *line, size_t len) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().emplace_back(line, len);
  }
  uint32_t saved_level_, saved_filter_;
};

// Private data, pictures and movies folders for one test, and a fixed clock.
class DataFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    ASSERT_TRUE(dir_.isValid());
    saved_data_ = qgetenv("XDG_DATA_HOME");
    saved_home_ = qgetenv("HOME");
    qputenv("XDG_DATA_HOME", (dir_.path() + QStringLiteral("/data")).toUtf8());
    qputenv("HOME", (dir_.path() + QStringLiteral("/home")).toUtf8());
    QDir().mkpath(dir_.path() + QStringLiteral("/home"));
    ostrel::link::Path::instance()->setAppName(QStringLiteral("Ostrel"));
    ostrel::link::Path::setClock([] { return QDateTime(QDate(2015, 3, 3), QTime(9, 5, 7)); });
  }
  void TearDown() override {
    ostrel::link::Path::setClock(nullptr);
    qputenv("XDG_DATA_HOME", saved_data_);
    qputenv("HOME", saved_home_);
  }
  QString root() const { return dir_.path(); }
  QString support() const { return ostrel::link::Path::supportFolder(); }
  QString docs() const { return ostrel::link::Path::DocumentsFolderPath(); }
  QString map() const { return ostrel::link::Path::MapFolderPath(); }

  static bool WriteBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
  }

 private:
  QTemporaryDir dir_;
  QByteArray saved_data_, saved_home_;
};

// Records every emission of one signal with its arguments (the tests link no Qt test library).
template <typename... Args>
class Spy {
 public:
  template <typename Sender, typename Signal>
  Spy(Sender *sender, Signal signal) {
    QObject::connect(sender, signal, &context_, [this](Args... args) {
      calls_.emplace_back(std::decay_t<Args>(args)...);
      if (loop_ != nullptr) loop_->quit();
    });
  }
  int count() const { return static_cast<int>(calls_.size()); }
  template <size_t I>
  auto arg(int call) const {
    return std::get<I>(calls_.at(static_cast<size_t>(call)));
  }
  // Runs the event loop until the next emission or `ms` pass; true when one came.
  bool wait(int ms = 5000) {
    const int before = count();
    QEventLoop loop;
    loop_ = &loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    loop_ = nullptr;
    return count() > before;
  }

 private:
  QObject context_;
  QEventLoop *loop_ = nullptr;
  std::vector<std::tuple<std::decay_t<Args>...>> calls_;
};

// Runs a python3 snippet with the given arguments; its standard output, or a failure.
inline ::testing::AssertionResult RunPython(const QString &script, const QStringList &args, QString *out) {
  QString python = QStringLiteral("/usr/bin/python3");
  if (!QFile::exists(python)) python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) return ::testing::AssertionFailure() << "python3 not found";
  QProcess p;
  p.start(python, QStringList{QStringLiteral("-c"), script} + args);
  if (!p.waitForFinished(30000)) return ::testing::AssertionFailure() << "python3 did not finish";
  *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  if (p.exitCode() != 0)
    return ::testing::AssertionFailure() << "python3 failed: " << p.readAllStandardError().toStdString();
  return ::testing::AssertionSuccess();
}

}  // namespace model_test
