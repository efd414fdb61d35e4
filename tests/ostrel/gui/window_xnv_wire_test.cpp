// The camera settings window's camera page and sheets against the real engine link and a fake
// engine in the test's own network namespace. The fake engine answers the page reads (95, 97,
// 101 with its network list, 109, 117, 121 with "a-m-w-s-e" entries, 129) and the writes; the
// engine port's traffic is captured by tshark's capture engine and decoded by python's struct,
// apart from any code of the system, and `date -u -d @N` reads the schedule's seconds.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <memory>
#include <vector>

#include <arpa/inet.h>

#include "link/settings_blocks.h"
#include "link/share_data.h"
#include "ostrel/gui/gui_test_support.h"
#include "ostrel/gui/wire_capture.h"
#include "ostrel/link_harness.h"
#include "ostrel/model_test_support.h"
#include "ostrel/settings_fakes.h"
#include "peers/engine_replies.h"
#include "peers/fake_engine.h"
#include "settings/core/settings_link.h"
#include "settings/core/video_request_queue.h"
#include "settings/pages/wifi_list_model.h"
#include "settings/window/window_sheet_alarms.h"
#include "settings/window/window_sheet_schedule.h"
#include "settings/window/window_sheet_wifi.h"
#include "settings/window/xnv_setting_view.h"
#include "ostrel/gui/xnv_test_support.h"

namespace {

using namespace std::chrono_literals;
using ostrel::settings::ManualTicker;
using ostrel::settings::testing::ScriptedDialogs;
using ostrel::settings::xnv::XNVSettingView;
using peer::replies::SettingsValues;
using peer::EngineRequest;
using peer::ScriptedReply;
using wire_test::kWireDecoder;
using wire_test::WireCapture;
namespace lk = ostrel::link;

using xnv_test::kCam;
constexpr char kSmtpPassword[] = "smtp-Secret-77";

// A dotted address as the camera's number.
uint32_t Ip(const char *dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

// A successful reply of `type` for this camera with the camera's values.
peer::Responder Answer(uint8_t type, std::function<SettingsValues()> values) {
  return [type, values](const EngineRequest &) {
    return std::vector<ScriptedReply>{{peer::replies::SettingsReply(type, kCam, values())}};
  };
}

// Every decoded request of `type`, each as its "tlv=hex" words.
QList<QStringList> Requests(const QString &decoded, int type) {
  QList<QStringList> out;
  for (const QString &line : decoded.split(QLatin1Char('\n'))) {
    QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // takeFirst removes the leading type word, so each kept request holds only its "tlv=hex"
    // words. Blank lines and lines of other types are dropped.
    if (!words.isEmpty() && words.takeFirst() == QString::number(type)) out << words;
  }
  return out;
}
// The hex value of TLV `tlv` in a decoded request; "absent" when it has none.
QString Value(const QStringList &request, int tlv) {
  const QString head = QString::number(tlv) + QLatin1Char('=');
  for (const QString &w : request)
    if (w.startsWith(head)) return w.mid(head.size());
  return QStringLiteral("absent");
}
// The expected hex of a text value includes its terminating NUL: "home" becomes 686f6d6500.
QString Hex(const char *text) { return QString::fromLatin1(QByteArray(text).toHex()) + QStringLiteral("00"); }

class XnvWireTest : public model_test::DataFolders {
 protected:
  void SetUp() override {
    DataFolders::SetUp();
    gui_test::App();
    lk::ResetSettingsBlocks();
    ASSERT_TRUE(engine_.start());
    ASSERT_EQ(link_.start(), 0);
    lk::ShareData::Options o;
    // The shared model listens on the harness's listener port, which is where the link delivers
    // the engine's replies; Answered later reads them from this model.
    o.startListener = true;
    o.listenerPort = link_.config.listener_port;
    model_ = std::make_unique<lk::ShareData>(o);
    // The view is built on the model, the dialogs, the queue and the ticker list, so TearDown
    // destroys the view before the model and releases everything in the reverse order of SetUp.
    XNVSettingView::Deps d =
        xnv_test::Deps(ostrel::settings::EngineSettingsLink::instance(), *model_, dialogs_, queue_, tickers_);
    view_ = std::make_unique<XNVSettingView>(std::move(d));
    view_->setNodeData(xnv_test::Node(kCam));
    // A zero animation duration lets tab and sheet switches take effect at once, with no waiting
    // before the next read.
    view_->setAnimationDurationOverride(0);
    view_->show();
    Script();
  }
  void TearDown() override {
    view_.reset();
    model_.reset();
    link_.stop();
    engine_.stop();
    lk::ResetSettingsBlocks();
    DataFolders::TearDown();
  }

  // The camera as the fake engine plays it.
  void Script() {
    // Login waits for the answer to 138 first, then for 95, so both must be scripted.
    engine_.on(138, Answer(139, [] { return SettingsValues(); }));
    engine_.on(94, Answer(95, [] {
      return SettingsValues()
          .Text(157, "Wired-DHCP")
          .U32(156, Ip("192.168.1.9"))
          .Text(158, "00:11:22:33:44:55");
    }));
    engine_.on(96, Answer(97, [] {
      return SettingsValues()
          .U32(117, 1)
          .U32(118, Ip("192.168.1.9"))
          .U32(119, Ip("255.255.255.0"))
          .U32(120, Ip("192.168.1.1"))
          .U32(121, Ip("8.8.8.8"))
          .U32(122, Ip("8.8.4.4"));
    }));
    engine_.on(100, Answer(101, [] {
      return SettingsValues()
          .U32(90, 1)
          .Text(91, "home")
          .U32(92, 2)
          .U32(125, 1)
          .U32(126, Ip("10.0.0.7"))
          .U32(127, Ip("255.0.0.0"))
          .U32(128, Ip("10.0.0.1"))
          .U32(129, Ip("10.0.0.2"))
          .U32(130, Ip("10.0.0.3"))
          .Text(161, "home|4|2|0")
          .Text(161, "cafe|3|1|0");
    }));
    engine_.on(108, Answer(109, [] {
      return SettingsValues()
          .U32(108, 1)
          .U32(135, 1)
          .U32(134, 5)
          .Text(136, "me@example.org")
          .Text(139, "smtp.example.org")
          .U32(140, 25)
          .Text(141, "mailer")
          .Text(142, kSmtpPassword)
          .U32(162, 1);
    }));
    engine_.on(116, Answer(117, [] {
      return SettingsValues().U32(149, 1).U32(150, 1).U32(151, 2).U32(152, 8000).U32(153, 6000);
    }));
    engine_.on(120, Answer(121, [] {
      return SettingsValues()
          .U32(108, 4)
          .U32(181, 0)
          .U32(149, 1)
          .Text(154, "64-1-0-3600-7200")
          .Text(154, "8-4-0-1700000000-1700003600");
    }));
    // The camera's clock and summer-time range as the engine writes them: plain numbers, the
    // year as the camera counts it.
    engine_.on(128, Answer(129, [] {
      // The 114 text "3-2-0-11-1-0" goes back as six bytes, 0302000b0100.
      return SettingsValues().U32(112, 5).U32(113, 1).Text(114, "3-2-0-11-1-0").Text(116, "26-12-13-4-0-0");
    }));
    // The writes: a camera that answers the write with an empty list.
    for (uint8_t write : {98, 102, 110, 118, 122, 130})
      engine_.on(write, Answer(static_cast<uint8_t>(write + 1), [] { return SettingsValues(); }));
  }

  // Waits for the next reply of `type` to reach the shared model, then lets the window's poll
  // take it.
  void Answered(int type) {
    // The wait checks both that the serial is newer than the last one seen and that the type
    // matches. A repeated type, such as the two 101 replies in a row, is therefore only counted
    // once it has actually arrived again.
    const bool arrived = gui_test::WaitFor([this, type] {
      const lk::SettingsReply *last = model_->lastSettingsReply();
      return last != nullptr && last->serial > serial_ && last->msgType == type;
    }, 5000);
    ASSERT_TRUE(arrived) << "reply " << type;
    // The serial is remembered so the next wait ignores this reply.
    serial_ = model_->lastSettingsReply()->serial;
    // The window only picks up a reply when its poll ticker fires, so ticker 0 must exist in the
    // list that Deps filled.
    tickers_.at(0)->tick();
  }
  void Login() {
    dialogs_.credentialAnswers.push_back(ScriptedDialogs::CredentialFields{"admin", "pw"});
    view_->switchView(XNVSettingView::kCameraPage);
    Answered(139);
    Answered(95);
  }
  QString Decode(WireCapture &capture) {
    const QString file = capture.finish();
    // finish returns an empty path when the capture never saw its end mark.
    EXPECT_FALSE(file.isEmpty()) << "the capture saw its end mark";
    QString decoded;
    // The decoder prints one line per request as "type tlv=hex ...", which is the format Requests
    // and Value parse.
    EXPECT_TRUE(model_test::RunPython(QString::fromLatin1(kWireDecoder), {file}, &decoded));
    return decoded;
  }

  linktest::LinkHarness link_;
  // engine_ reads link_.config in its initializer, so link_ has to stay declared above it.
  peer::FakeEngine engine_{{link_.config.engine_port, link_.config.viewer_port}};
  ScriptedDialogs dialogs_;
  ostrel::settings::VideoRequestQueue queue_;
  std::unique_ptr<lk::ShareData> model_;
  // Deps receives this list, and Answered ticks its first element.
  std::vector<ManualTicker *> tickers_;
  std::unique_ptr<XNVSettingView> view_;
  uint64_t serial_ = 0;
};

TEST_F(XnvWireTest, TheCameraPageUpdateOnTheWire) {
  WireCapture capture;
  ASSERT_TRUE(capture.start(link_.config.engine_port));
  Login();
  // Each camera tab switch sends that tab's read. Tab 3 is answered by 129, tab 2 by 121 and tab 1
  // by 97.
  view_->cameraTabs()->setCurrentIndex(3);
  Answered(129);
  view_->cameraTabs()->setCurrentIndex(2);
  Answered(121);
  // One entry fewer: the table goes back with the fixed-time entry alone.
  QListView *list = view_->scheduleSheet()->listView();
  // Row 0 is selected and deleted after the confirmation, which leaves one entry. Reading row 0
  // again then gives the text of the surviving entry.
  list->selectionModel()->select(view_->scheduleSheet()->rows()->index(0, 0), QItemSelectionModel::ClearAndSelect);
  dialogs_.confirmAnswers.push_back(true);
  view_->scheduleSheet()->deleteEvent();
  const QString row = view_->scheduleSheet()->rows()->index(0, 0).data().toString();
  view_->cameraTabs()->setCurrentIndex(1);
  Answered(97);
  ASSERT_TRUE(view_->segmentGroup()->button(0)->isChecked()) << "the camera says DHCP";
  // DHCP to static.
  view_->segmentGroup()->button(1)->click();
  view_->wiredField(0)->setText("192.168.1.20");
  // The camera reported 5, and index 9 is the choice that later shows up as 0000000a under 112.
  view_->popUpTimeZoom()->setCurrentIndex(9);
  dialogs_.confirmAnswers.push_back(true);
  // One update sends the wired, schedule and zone writes. The three waits follow the order that
  // the checks at the end require.
  view_->cameraUpdateButton()->click();
  Answered(99);
  Answered(123);
  Answered(131);
  EXPECT_EQ(dialogs_.alerts(), QStringList({"update settings success"}));
  const QString decoded = Decode(capture);

  const QList<QStringList> wired = Requests(decoded, 98);
  ASSERT_EQ(wired.size(), 1) << decoded.toStdString();
  // 117 was read as 1 while the DHCP button was checked. After switching to static it goes out as
  // 0.
  EXPECT_EQ(Value(wired[0], 117), "00000000");
  EXPECT_EQ(Value(wired[0], 118), "c0a80114");
  EXPECT_EQ(Value(wired[0], 119), "ffffff00");
  EXPECT_EQ(Value(wired[0], 120), "c0a80101");
  EXPECT_EQ(Value(wired[0], 121), "08080808");
  EXPECT_EQ(Value(wired[0], 122), "08080404");

  const QList<QStringList> table = Requests(decoded, 122);
  ASSERT_EQ(table.size(), 1);
  const QByteArray t = QByteArray::fromHex(Value(table[0], 154).toLatin1());
  // The table is 196 bytes: a 4-byte count, one 16-byte entry at offset 4, and 176 zero bytes from
  // offset 20.
  ASSERT_EQ(t.size(), 196);
  EXPECT_EQ(t.left(4).toHex(), "00000001") << "a big-endian count";
  EXPECT_EQ(t.mid(4, 4).toHex(), "00000008");
  EXPECT_EQ(t.mid(8, 4).toHex(), "00000400") << "two zero bytes, method 4, no weekdays";
  EXPECT_EQ(t.mid(20), QByteArray(176, '\0')) << "unused slots are zero";
  auto seconds = [&t](int at) {
    // Each byte goes through uint8_t before the shift, so a byte of 0x80 or above does not
    // sign-extend into the higher bits.
    return (uint32_t(uint8_t(t[at])) << 24) | (uint32_t(uint8_t(t[at + 1])) << 16) |
           (uint32_t(uint8_t(t[at + 2])) << 8) | uint32_t(uint8_t(t[at + 3]));
  };
  // The seconds on the wire read, in UTC, as the row showed the entry.
  auto utc = [](uint32_t s) {
    QProcess date;
    // date prints the seconds in UTC in the same layout the schedule row uses, so the row can be
    // checked without relying on any of the window's own time code.
    date.start(QStringLiteral("date"),
               {QStringLiteral("-u"), QStringLiteral("-d"), QStringLiteral("@%1").arg(s), QStringLiteral("+%Y/%m/%d %H:%M")});
    date.waitForFinished(5000);
    return QString::fromLatin1(date.readAllStandardOutput()).trimmed();
  };
  // The row reads as a leading space, then the start, then " ~ ", then the end. Both times come
  // from the seconds at offsets 12 and 16.
  EXPECT_EQ(row, QStringLiteral(" %1 ~ %2").arg(utc(seconds(12)), utc(seconds(16))));
  EXPECT_EQ(utc(seconds(12)), "2023/11/14 22:13");

  const QList<QStringList> zone = Requests(decoded, 130);
  ASSERT_EQ(zone.size(), 1);
  EXPECT_EQ(Value(zone[0], 112), "0000000a");
  EXPECT_EQ(Value(zone[0], 113), "00000001");
  EXPECT_EQ(Value(zone[0], 114), "0302000b0100") << "six bytes, Sunday as 0";
  // The zone went last.
  EXPECT_LT(decoded.indexOf(QLatin1String("\n122 ")), decoded.indexOf(QLatin1String("\n130 ")));
  EXPECT_LT(decoded.indexOf(QLatin1String("\n98 ")), decoded.indexOf(QLatin1String("\n122 ")));
}

TEST_F(XnvWireTest, WifiAddressAndJoinsOnTheWire) {
  WireCapture capture;
  ASSERT_TRUE(capture.start(link_.config.engine_port));
  Login();
  view_->findChild<QPushButton *>("wifiSetupBtn")->click();
  Answered(101);  // the page
  // Opening the Wi-Fi sheet brings two 101 replies, one for the page load and one for the scan it
  // starts.
  Answered(101);  // the scan it chains into
  ostrel::settings::xnv::WindowWifiSheet *wifi = view_->wifiSheet();
  ASSERT_EQ(wifi->model()->rowCount(), 3) << "home, cafe and other";
  // The form holds the Wi-Fi interface (DHCP); fixed addresses go back as the Wi-Fi address.
  view_->segmentGroup()->button(1)->click();
  EXPECT_EQ(view_->wiredField(0)->text(), "10.0.0.7");
  view_->wiredField(0)->setText("10.0.0.8");
  view_->cameraUpdateButton()->click();
  Answered(103);
  EXPECT_EQ(dialogs_.alerts(), QStringList({"update settings success"}));

  dialogs_.keyAnswers.push_back(QStringLiteral("wpa-pass-phrase"));
  // Each join asks for a key, sends one 102 write and then rescans, so there are two waits per
  // join.
  wifi->doubleClickedOnItem(wifi->model()->index(0));
  Answered(103);
  Answered(101);  // the rescan
  dialogs_.keyAnswers.push_back(QStringLiteral("abcde"));
  wifi->doubleClickedOnItem(wifi->model()->index(1));
  Answered(103);
  Answered(101);
  const QString decoded = Decode(capture);

  const QList<QStringList> sets = Requests(decoded, 102);
  ASSERT_EQ(sets.size(), 3) << decoded.toStdString();
  EXPECT_EQ(Value(sets[0], 90), "00000001") << "the Wi-Fi switch as loaded";
  EXPECT_EQ(Value(sets[0], 125), "00000000");
  EXPECT_EQ(Value(sets[0], 126), "0a000008");
  EXPECT_EQ(Value(sets[0], 128), "0a000001");
  EXPECT_EQ(Value(sets[1], 91), Hex("home"));
  EXPECT_EQ(Value(sets[1], 92), "00000002");
  EXPECT_EQ(Value(sets[1], 95), "00000001");
  EXPECT_EQ(Value(sets[1], 96), Hex("wpa-pass-phrase"));
  // The "home" network (type 2) goes out with 95 and the pass phrase as 96, and without 93.
  EXPECT_EQ(Value(sets[1], 93), "absent");
  EXPECT_EQ(Value(sets[2], 91), Hex("cafe"));
  EXPECT_EQ(Value(sets[2], 92), "00000001");
  // The "cafe" network (type 1) goes out with its key under 93 and 94, and without 95.
  EXPECT_EQ(Value(sets[2], 93), "0000003f") << "a five-character key";
  EXPECT_EQ(Value(sets[2], 94), Hex("abcde"));
  EXPECT_EQ(Value(sets[2], 95), "absent");
}

TEST_F(XnvWireTest, TheSmtpPasswordTravelsButNeverReachesTheLog) {
  model_test::LogCatcher log;
  WireCapture capture;
  ASSERT_TRUE(capture.start(link_.config.engine_port));
  Login();
  view_->findChild<QPushButton *>("emailSetupBtn")->click();
  Answered(109);
  ostrel::settings::xnv::WindowEmailSheet *email = view_->emailSheet();
  ASSERT_TRUE(email->loaded());
  // The loaded password is in field 6, shown in Password echo mode.
  EXPECT_EQ(email->field(6)->text(), kSmtpPassword);
  EXPECT_EQ(email->field(6)->echoMode(), QLineEdit::Password);
  email->update();
  Answered(111);
  // The SD-card sheet's read answers too, with its status.
  view_->findChild<QPushButton *>("sdSetupBtn")->click();
  Answered(117);
  EXPECT_TRUE(view_->sdSheet()->loaded());
  const QString decoded = Decode(capture);

  const QList<QStringList> sets = Requests(decoded, 110);
  ASSERT_EQ(sets.size(), 1) << decoded.toStdString();
  EXPECT_EQ(Value(sets[0], 142), Hex(kSmtpPassword)) << "the camera gets it";
  // The log having content is what makes the missing password on the next line meaningful.
  EXPECT_FALSE(log.All().empty()) << "the log was on";
  EXPECT_FALSE(log.Has(kSmtpPassword));
}

}  // namespace
