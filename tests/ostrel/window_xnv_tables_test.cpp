// The camera settings window's plain rules: record conversions, the resolution rows, the weekday
// symbol, the time-picker parser, the interlocks and the FTP form's checks.
#include <gtest/gtest.h>

#include <QSet>
#include <QTime>

#include "ui/strings.h"
#include "link/settings_blocks.h"
#include "settings/window/xnv_tables.h"

namespace xnv = ostrel::settings::xnv;

namespace {

// Ten rates map both ways by position. For example, 25 sits at index 8 and index 8 gives back 25.
// Any rate between or beyond the listed ones has no row, so the lookup answers -1.
TEST(WindowXnvTables, FrameRateBothWays) {
  const int rates[] = {1, 2, 3, 4, 5, 10, 15, 20, 25, 30};
  // The bound of 10 is the length of rates, so every row is checked in both directions.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(xnv::fpsIndexOf(rates[i]), i) << rates[i];
    EXPECT_EQ(xnv::fpsOfIndex(i), rates[i]) << i;
  }
  // Rates no row writes back exactly show no row.
  for (int odd : {0, 6, 7, 9, 12, 31, 35, 255}) EXPECT_EQ(xnv::fpsIndexOf(odd), -1) << odd;
}

// A value no row stands for has no index (the pop-up shows it as a row of its own); nothing is
// repaired.
TEST(WindowXnvTables, LevelsAndColourOffTheListHaveNoRow) {
  struct Case {
    uint8_t in;
    int index;
  };
  // The cases fit index = 10 − level for levels 1 to 10, so 10 is the top row and 1 the bottom
  // one. Levels 0 and 11 fall off both ends and give -1.
  for (const Case &c : {Case{0, -1}, Case{1, 9}, Case{10, 0}, Case{11, -1}, Case{5, 5}})
    EXPECT_EQ(xnv::levelIndexOf(c.in), c.index) << int(c.in);
  EXPECT_EQ(xnv::levelOfIndex(0), 10);
  EXPECT_EQ(xnv::levelOfIndex(9), 1);
  // Only colour values 0 and 1 have rows, and each sits at its own index.
  EXPECT_EQ(xnv::colourIndexOf(2), -1);
  EXPECT_EQ(xnv::colourIndexOf(1), 1);
  EXPECT_EQ(xnv::colourIndexOf(0), 0);
}

TEST(WindowXnvTables, LowLightRoundTrip) {
  // The list runs in reverse, with value 2 in the first row. Every value from 0 to 2 survives the
  // round trip, while 7 has no row.
  for (int v = 0; v <= 2; ++v) EXPECT_EQ(xnv::lowLightOfIndex(xnv::lowLightIndexOf(v)), v) << v;
  EXPECT_EQ(xnv::lowLightOfIndex(0), 2) << "very high";
  EXPECT_EQ(xnv::lowLightIndexOf(2), 0);
  EXPECT_EQ(xnv::lowLightIndexOf(7), -1);
}

TEST(WindowXnvTables, MotionBothScales) {
  // The large scale stores 129 to 138 (0x81 to 0x8A) as indexes 0 to 9. So 0x83 is index 2, and
  // 128 and 139 have no row.
  EXPECT_EQ(xnv::motionIndexOf(0x83), 2);
  EXPECT_EQ(xnv::motionIndexOf(129), 0);
  EXPECT_EQ(xnv::motionIndexOf(138), 9);
  EXPECT_EQ(xnv::motionIndexOf(128), -1);
  EXPECT_EQ(xnv::motionIndexOf(139), -1);
  // Writing back adds the same offset: index 5 on the large scale gives 0x86.
  EXPECT_EQ(xnv::motionOfIndex(5, true), 0x86);
  // On the small scale the value 2 is index 2 and 3 has no row, and writing index 2 back gives 2.
  EXPECT_EQ(xnv::motionIndexOf(2), 2);
  EXPECT_EQ(xnv::motionIndexOf(3), -1);
  EXPECT_EQ(xnv::motionOfIndex(2, false), 2);
  // The labelled rows are looked up; the plain numbers stand as they are.
  const xnv::Lookup mark = [](std::string_view k) { return "<" + QString::fromUtf8(k.data(), qsizetype(k.size())) + ">"; };
  EXPECT_EQ(xnv::motionLabels(true, mark).size(), 10);
  EXPECT_EQ(xnv::motionLabels(true, mark).front(), "<1(High)>");
  // Only the first and last of the ten rows carry a label. The middle rows are bare numbers.
  EXPECT_EQ(xnv::motionLabels(true, mark)[1], "2");
  EXPECT_EQ(xnv::motionLabels(true, mark).back(), "<10(Low)>");
  EXPECT_EQ(xnv::motionLabels(false, mark), QStringList({"<1(High)>", "<5(Medium)>", "<10(Low)>"}));
  // Through the real string table the key "1(High)" shows as "1 (High)".
  EXPECT_EQ(xnv::motionLabels(true, ostrel::ui::localized).front(), "1 (High)");
}

TEST(WindowXnvTables, ListIndexesNeverPastTheList) {
  // With a rate of 0 the given index is used if it is below the count, so 9 of 10 passes and 10
  // does not. A nonzero rate is matched against the table instead: 1024 lands on row 5 and 1000
  // matches nothing.
  EXPECT_EQ(xnv::bandwidthIndexOf(9, 0, 10), 9);
  EXPECT_EQ(xnv::bandwidthIndexOf(10, 0, 10), -1);
  EXPECT_EQ(xnv::bandwidthIndexOf(1, 1000, 10), -1) << "a rate off the table";
  EXPECT_EQ(xnv::bandwidthIndexOf(1, 1024, 10), 5) << "the rate decides, not the index";
  // The index is accepted only in the range 0 to count − 1.
  EXPECT_EQ(xnv::plainIndexOf(3, 4), 3);
  EXPECT_EQ(xnv::plainIndexOf(4, 4), -1);
  EXPECT_EQ(xnv::plainIndexOf(-1, 4), -1);
  EXPECT_EQ(xnv::frequencyIndexOf(1), 1);
  EXPECT_EQ(xnv::frequencyIndexOf(0), 0);
  EXPECT_EQ(xnv::frequencyIndexOf(9), -1);
}

TEST(WindowXnvTables, FifteenResolutionTexts) {
  struct Case {
    const char *text;
    uint16_t w, h;
  };
  // These are the fifteen texts the table knows. An unknown text such as "800x600", or an empty
  // one, falls back to 160x120.
  const Case cases[] = {{"160x120(Q2VGA)", 160, 120}, {"320x240(QVGA)", 320, 240}, {"176x144", 176, 144},
                        {"352x288", 352, 288},         {"176x120", 176, 120},       {"352x240", 352, 240},
                        {"480x320(HVGA)", 480, 320},   {"640x480(VGA)", 640, 480},  {"640x360", 640, 360},
                        {"720x576", 720, 576},         {"720x480", 720, 480},       {"1024x768", 1024, 768},
                        {"1280x800", 1280, 800},       {"1280x720", 1280, 720},     {"1920x1080", 1920, 1080},
                        {"800x600", 160, 120},         {"", 160, 120}};
  for (const Case &c : cases) EXPECT_EQ(xnv::resolutionOfText(c.text), (xnv::ResolutionSize{c.w, c.h})) << c.text;
}

TEST(WindowXnvTables, ResolutionRowsCarryTheirSize) {
  // The four standard rows for a 640x480 camera put the VGA row second.
  const xnv::ResolutionRows vga = xnv::resolutionRows(640, 480);
  ASSERT_EQ(vga.rows.size(), 4);
  EXPECT_EQ(vga.selected, 1);
  EXPECT_EQ(vga.rows[vga.selected].text, "640x480(VGA)");

  // A size the list lacks becomes its own selected row, and that row writes the same size back.
  const xnv::ResolutionRows odd = xnv::resolutionRows(800, 600);
  // The unknown size is appended after the four standard rows, so it becomes index 4. Row 3 stays
  // 1280x800.
  ASSERT_EQ(odd.rows.size(), 5);
  EXPECT_EQ(odd.selected, 4);
  EXPECT_EQ(odd.rows[4].text, "800x600");
  EXPECT_EQ(odd.rows[4].size, (xnv::ResolutionSize{800, 600}));
  EXPECT_EQ(odd.rows[3].size, (xnv::ResolutionSize{1280, 800}));
}

TEST(WindowXnvTables, RecordCopyPutsTheSizeOnTheWireBigEndian) {
  ostrel::link::IPC_CHANNEL_SETTINGS_T slot;
  xnv::VideoRecord r;
  r.width = 1280;
  r.height = 800;
  r.frame_rate = 15;
  r.microphone = 2;
  r.sharpness_present = 1;
  r.sharpness = 4;
  r.writeInto(slot);
  // 1280 is 0x0500 and 800 is 0x0320, so the high byte goes first: 05 00 and 03 20.
  EXPECT_EQ(slot.width_be[0], 0x05);
  EXPECT_EQ(slot.width_be[1], 0x00);
  EXPECT_EQ(slot.height_be[0], 0x03);
  EXPECT_EQ(slot.height_be[1], 0x20);
  // Reading the slot back must yield a record equal to the one written, including the microphone
  // and sharpness fields.
  xnv::VideoRecord back = xnv::VideoRecord::fromRecord(slot);
  EXPECT_EQ(back, r);
}

TEST(WindowXnvTables, WeekdaySymbols) {
  const QString expected = "OXXXXXO";
  // 0x41 sets bits 0 and 6, so only the first and last days show 'O'.
  for (int bit = 0; bit < 7; ++bit) EXPECT_EQ(xnv::weekdayFlagSymbol(0x41, bit), expected[bit]) << bit;
  // Bit 40 lies outside the 32-bit mask and shows 'X' even when every bit is set.
  EXPECT_EQ(xnv::weekdayFlagSymbol(0xFFFFFFFF, 40), QChar('X'));
}

TEST(WindowXnvTables, Interlocks) {
  // Place 0 disables the frequency choice and place 1 enables it. Each place is echoed back as the
  // selection, and an unknown place gives no result.
  EXPECT_FALSE(xnv::placeInterlock(0)->frequencyEnabled);
  EXPECT_EQ(xnv::placeInterlock(0)->placeSelected, 0);
  EXPECT_TRUE(xnv::placeInterlock(1)->frequencyEnabled);
  EXPECT_EQ(xnv::placeInterlock(1)->placeSelected, 1);
  EXPECT_EQ(xnv::placeInterlock(2)->placeSelected, 2);
  EXPECT_FALSE(xnv::placeInterlock(3).has_value());

  struct N {
    int id;
    bool pickers, manual;
  };
  // Mode 1 enables only the time pickers, mode 2 only the manual control, and mode 0 neither.
  for (const N &n : {N{0, false, false}, N{1, true, false}, N{2, false, true}}) {
    const auto e = xnv::nightModeInterlock(n.id);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->pickersEnabled, n.pickers);
    EXPECT_EQ(e->manualEnabled, n.manual);
    EXPECT_EQ(e->mode, n.id);
  }
  EXPECT_FALSE(xnv::nightModeInterlock(3).has_value());
  // The answer has three states: 1 enables the form, 0 disables it, and any other value gives no
  // answer.
  EXPECT_EQ(xnv::wiredFormEnabled(1), true);
  EXPECT_EQ(xnv::wiredFormEnabled(0), false);
  EXPECT_FALSE(xnv::wiredFormEnabled(2).has_value());
}

TEST(WindowXnvTables, FtpFormChecksInOrder) {
  // The longest accepted fields are 29 bytes for the server and the firmware name and 17 bytes for
  // the username and the password. The 30- and 18-byte strings are one byte over.
  const QString s29(29, 'a'), s30(30, 'a'), s17(17, 'b'), s18(18, 'b');
  // The answers are the string table's texts; a too-long field is named by its label's text.
  const auto tooLong = [](const char *label) {
    return QStringLiteral("%1 %2.").arg(ostrel::ui::localized(label), ostrel::ui::localized("is too long"));
  };
  // Empty fields are reported in form order: server, username, password, firmware name. The first
  // empty one wins.
  EXPECT_EQ(xnv::ftpFormCheck("", "", "", ""), ostrel::ui::localized("invalidIpAddress"));
  EXPECT_EQ(xnv::ftpFormCheck("h", "", "", ""), ostrel::ui::localized("username cannot be empty"));
  EXPECT_EQ(xnv::ftpFormCheck("h", "u", "", ""), ostrel::ui::localized("password cannot be empty"));
  EXPECT_EQ(xnv::ftpFormCheck("h", "u", "p", ""), ostrel::ui::localized("firmware name cannot be empty"));
  // All four fields at their limit pass, and passing is signalled by an empty string.
  EXPECT_EQ(xnv::ftpFormCheck(s29, s17, s17, s29), "");
  EXPECT_EQ(xnv::ftpFormCheck(s30, s17, s17, s29), tooLong("ftp server"));
  EXPECT_EQ(xnv::ftpFormCheck(s29, s18, s17, s29), tooLong("username"));
  EXPECT_EQ(xnv::ftpFormCheck(s29, s17, s18, s29), tooLong("password"));
  EXPECT_EQ(xnv::ftpFormCheck(s29, s17, s17, s30), tooLong("firmware name"));
  // A three-byte character that ends at byte 17 fits; one that would end at byte 18 does not.
  const QString euro = QString::fromUtf8("\xE2\x82\xAC");
  // Length counts UTF-8 bytes, not characters. 14 + 3 = 17 bytes fits, but 15 + 3 = 18 fails even
  // though that is only 16 characters.
  EXPECT_EQ(xnv::ftpFormCheck(s29, QString(14, 'u') + euro, s17, s29), "");
  EXPECT_EQ(xnv::ftpFormCheck(s29, QString(15, 'u') + euro, s17, s29), tooLong("username"));
}

TEST(WindowXnvTables, TitleTableNamesAreUniqueAndEveryTitleIsLookedUp) {
  QSet<QString> names;
  // Each object name may appear once, and a literal row would bypass the lookup.
  for (const xnv::TitleRow &row : xnv::titleRows()) {
    EXPECT_FALSE(names.contains(row.objectName)) << row.objectName;
    EXPECT_FALSE(row.literal) << row.objectName << " would show its key as it stands";
    names.insert(row.objectName);
  }
  const xnv::Lookup english = ostrel::ui::localized;
  EXPECT_EQ(xnv::pageTitle(0, english), "ID/PW Settings");
  EXPECT_EQ(xnv::pageTitle(1, english), "Stream Settings");
  EXPECT_EQ(xnv::pageTitle(2, english), "Video Settings");
  EXPECT_EQ(xnv::pageTitle(3, english), "Camera Settings");
  // Only pages 0 to 3 have titles, and any other page gives an empty text.
  EXPECT_TRUE(xnv::pageTitle(4, english).isEmpty());
}

// The window stays on its screen: a frame that would leave the area moves back in, whole.
TEST(WindowXnvTables, FramesAreKeptInsideTheScreen) {
  const QRect screen(0, 0, 1280, 800);
  struct Case {
    const char *what;
    QRect frame, want;
  } cases[] = {
      {"inside stays", {100, 100, 400, 300}, {100, 100, 400, 300}},
      {"grown past the bottom moves up", {100, 600, 400, 300}, {100, 500, 400, 300}},
      {"past the right edge moves left", {1000, 100, 400, 300}, {880, 100, 400, 300}},
      {"above and left of the screen", {-50, -20, 400, 300}, {0, 0, 400, 300}},
      {"taller than the screen keeps its top on it", {100, 300, 400, 900}, {100, 0, 400, 900}},
  };
  // The worked moves are as follows. 600 + 300 = 900 runs past 800, so the top becomes 500. 1000 +
  // 400 = 1400 runs past 1280, so the left edge becomes 880. Negative corners go to 0, and a
  // 900-tall frame is pinned to the top.
  for (const Case &c : cases) EXPECT_EQ(xnv::keptInside(c.frame, screen), c.want) << c.what;
  // Centred on the main window, or on the screen when the main window is off it.
  EXPECT_EQ(xnv::centredOn({400, 300}, QRect(200, 100, 800, 600), screen), QRect(400, 250, 400, 300));
  // Centring here would give (1400, 850). Keeping that inside the screen moves it to (880, 500).
  EXPECT_EQ(xnv::centredOn({400, 300}, QRect(1200, 700, 800, 600), screen), QRect(880, 500, 400, 300));
  // An empty main rectangle centres on the screen instead: (640, 400) − (200, 150) = (440, 250).
  EXPECT_EQ(xnv::centredOn({400, 300}, QRect(), screen), QRect(440, 250, 400, 300));
}

}  // namespace
