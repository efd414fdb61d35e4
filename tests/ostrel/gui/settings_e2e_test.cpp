// The settings panel end to end (tools/wsqc, the settings camera, the panel offscreen; see
// settings_e2e_support.h): login and the information read, the wired write read back, the video
// record and night mode.
#include "ostrel/gui/settings_e2e_support.h"
#include "ostrel/gui/wire_capture.h"

namespace ostrel::panel::testing {
namespace {

// Drives the settings panel end to end against the fixture's fake settings camera, camera_. Each
// test clicks or presses panel widgets, then pumps events with PumpUntil until the panel shows the
// camera's answer. It then checks which requests reached the camera, counted by op number, and
// what the camera stored. Before a second open, each read-back test counts the reads already made,
// so it waits for a fresh request rather than accepting the first one. The video test also
// captures the engine and viewer ports and runs a Python decoder over both captures to compare
// fields on the wire.
class SettingsEndToEnd : public SettingsE2eFixture {};

TEST_F(SettingsEndToEnd, LoginThenTheInformationRead) {
  Login();
  EXPECT_FALSE(camera_.ReceivedWithOp(63).empty()) << "the login reached the camera as a settings read";

  // Opening the first settings entry is what starts the information read; the fields fill in only
  // once the camera answers.
  h_->clickField(h_->c().cameraSettingTable[0]);
  auto &info = h_->c().informationItemArray;
  // Waiting on info[5], the address, as well as info[1] being shown means the check does not pass
  // on a page that is visible but still empty.
  ASSERT_TRUE(PumpUntil([&] { return !info[1]->isHidden() && !FieldText(info[5]).isEmpty(); }))
      << "no information";
  EXPECT_EQ(FieldText(info[3]), "wired(DHCP)");
  EXPECT_EQ(FieldText(info[5]), "127.0.0.2");
  EXPECT_EQ(FieldText(info[7]), "00:11:22:AA:BB:CC");
  EXPECT_TRUE(h_->dialogs.alerts().isEmpty()) << h_->dialogs.alerts().join("|").toStdString();
}

TEST_F(SettingsEndToEnd, WiredReadThenAStaticWriteThenTheNewAddressesReadBack) {
  Login();
  auto &items = h_->c().wiredNetworkItemArray;
  // The test treats each odd slot of the wired item array as a row's line edit: row 0 is items[1]
  // and row 4 is items[9].
  auto edit = [&](int row) { return static_cast<QLineEdit *>(items[size_t(2 * row + 1)]); };
  auto openWired = [&] { h_->clickField(h_->c().cameraSettingTable2[SETTING_PAGE_WIRED_NETWORK - 10]); };
  openWired();
  ASSERT_TRUE(PumpUntil([&] { return edit(0)->text() == "127.0.0.20"; })) << edit(0)->text().toStdString();
  EXPECT_EQ(h_->c().wiredStateSegmentedControl->selectedSegment(), 1) << "a fixed address";
  EXPECT_EQ(edit(1)->text(), "255.255.255.0");

  const char *next[5] = {"127.0.0.21", "255.255.0.0", "127.0.0.22", "127.0.0.23", "127.0.0.24"};
  for (int i = 0; i < 5; ++i) edit(i)->setText(next[i]);
  h_->press(h_->c().updateButton);
  ASSERT_TRUE(PumpUntil([&] {
    for (const QString &a : h_->dialogs.alerts())
      if (a.startsWith(Key(settings::kUpdateSettingsSuccess))) return true;
    return false;
  })) << h_->dialogs.alerts().join("|").toStdString();
  // The camera's stored fields are keyed by number; only keys 13 and 17 are checked, against the
  // first and last new addresses.
  const auto kept = camera_.stored();
  ASSERT_TRUE(kept.count(13));
  EXPECT_EQ(kept.at(13), (peer::Bytes{127, 0, 0, 21})) << "the camera holds the new address";
  ASSERT_TRUE(kept.count(17));
  EXPECT_EQ(kept.at(17), (peer::Bytes{127, 0, 0, 24}));

  // Read back into a cleared form.
  for (int i = 0; i < 5; ++i) edit(i)->clear();
  h_->press(h_->c().cancelButton);
  // The read count taken before reopening makes the next wait require a newer request, not the
  // read that filled the form the first time.
  const size_t reads = camera_.ReceivedWithOp(63).size();
  openWired();
  ASSERT_TRUE(PumpUntil([&] { return camera_.ReceivedWithOp(63).size() > reads && edit(4)->text() == next[4]; }))
      << edit(4)->text().toStdString();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(edit(i)->text(), next[i]) << "row " << i;
  EXPECT_EQ(h_->c().wiredStateSegmentedControl->selectedSegment(), 1);
}

// The stream tab reads the camera's 640x480 record; writing it back unchanged leaves the camera
// holding width bytes 80 02 and height E0 01. The traffic of the engine and viewer ports, decoded
// apart from the system, shows 640x480 big-endian both ways.
TEST_F(SettingsEndToEnd, VideoReadOf640ThenItsUnchangedWriteKeeps8002) {
  // The requests travel to the engine port, its replies to the viewer port.
  wire_test::WireCapture capture, replies;
  // Both captures start before the stream tab opens, so the video read and its reply are in them.
  ASSERT_TRUE(capture.start(link_.config.engine_port));
  ASSERT_TRUE(replies.start(link_.config.viewer_port));
  h_->panel->functionTabClicked(SETTING_TAB_STREAM);
  // qobject_cast yields null when the row is not a ClickableField, and the assert then stops the
  // test before the field is dereferenced.
  auto *size = qobject_cast<ClickableField *>(h_->c().streamSettingTable[5]);
  ASSERT_NE(size, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return size->text() == "640x480(VGA)"; }))
      << size->text().toStdString() << " (record width "
      << link::gIPCSettings_ipad[link::kSettingsChannel].videoWidth() << ")";
  const auto reads = camera_.ReceivedWithOp(16);
  ASSERT_FALSE(reads.empty()) << "the video read reached the camera";
  ASSERT_TRUE(h_->dialogs.alerts().isEmpty()) << h_->dialogs.alerts().join("|").toStdString();

  Credentials();
  h_->press(h_->c().updateButton);
  ASSERT_TRUE(PumpUntil([&] { return HasAlert(h_->dialogs.alerts(), Key(settings::kUpdateSettingsSuccess)); }))
      << h_->dialogs.alerts().join("|").toStdString();
  // The engine may send the write again before the camera's answer is in: every copy holds 80 02.
  const auto writes = camera_.ReceivedWithOp(13);
  ASSERT_FALSE(writes.empty());
  for (const peer::Bytes &w : writes) {
    ASSERT_GT(w.size(), 69u);
    EXPECT_EQ((peer::Bytes{w[66], w[67]}), (peer::Bytes{0x80, 0x02}));
  }
  // The stored record keeps the width and height little-endian: 640 is 0x0280, so bytes 80 02, and
  // 480 is 0x01E0, so bytes E0 01.
  const peer::Bytes kept = camera_.video_record();
  ASSERT_GE(kept.size(), 7u);
  EXPECT_EQ((peer::Bytes{kept[3], kept[4]}), (peer::Bytes{0x80, 0x02})) << "the camera still holds width 640";
  EXPECT_EQ((peer::Bytes{kept[5], kept[6]}), (peer::Bytes{0xE0, 0x01})) << "and height 480";
  EXPECT_EQ(kept[0], 15) << "and its frame rate";

  // An empty file name means that capture never saw its end mark, and the test stops there.
  const QString file = capture.finish(), replyFile = replies.finish();
  ASSERT_FALSE(file.isEmpty()) << "the capture saw its end mark";
  ASSERT_FALSE(replyFile.isEmpty()) << "the reply capture saw its end mark";
  QString decoded, decodedReplies;
  ASSERT_TRUE(model_test::RunPython(QString::fromLatin1(wire_test::kWireDecoder), {file}, &decoded));
  ASSERT_TRUE(model_test::RunPython(QString::fromLatin1(wire_test::kWireDecoder), {replyFile}, &decodedReplies));
  // On the wire the same values read big-endian, so field 4 shows as 0280 (640) and field 5 as
  // 01e0 (480), both in the reply numbered 12 and in the write numbered 13.
  const QStringList reply = wire_test::DecodedRequest(decodedReplies, 12);
  EXPECT_TRUE(reply.contains("4=0280")) << decodedReplies.toStdString();
  EXPECT_TRUE(reply.contains("5=01e0"));
  const QStringList write = wire_test::DecodedRequest(decoded, 13);
  EXPECT_TRUE(write.contains("4=0280")) << decoded.toStdString();
  EXPECT_TRUE(write.contains("5=01e0"));
  EXPECT_TRUE(write.contains("14=61646d696e00")) << "the user \"admin\"";
}

// The video tab's night-mode section: read (off, 18:00 to 6:30), switch to the schedule and end
// it at 7, write; the camera keeps it, and a second read shows it.
TEST_F(SettingsEndToEnd, NightModeReadThenWriteThenReadBack) {
  h_->panel->functionTabClicked(SETTING_TAB_VIDEO);
  // Both conditions are needed: the video read has reached the camera, and this model shows the
  // night-mode row.
  ASSERT_TRUE(PumpUntil(
      [&] { return !camera_.ReceivedWithOp(16).empty() && !h_->c().videoSettingTable[2]->isHidden(); }))
      << "no video record, or no night-mode row for this model";
  h_->clickField(h_->c().videoSettingTable[2]);
  ASSERT_TRUE(PumpUntil([&] { return !h_->c().currentStatusText->isHidden(); }))
      << "no night-mode read: " << h_->dialogs.alerts().join("|").toStdString();
  // This count of night-mode reads is kept so the read-back below waits for a newer one.
  const size_t nightReads = camera_.ReceivedWithOp(22).size();
  ASSERT_GT(nightReads, 0u);
  EXPECT_EQ(h_->logic->nightMode().mode, 0);
  EXPECT_EQ(h_->logic->nightMode().startHour, 18);
  EXPECT_EQ(h_->logic->nightMode().stopHour, 6);
  ASSERT_TRUE(h_->dialogs.alerts().isEmpty()) << h_->dialogs.alerts().join("|").toStdString();

  // Option 1 is the mode the camera stores as 1 (by schedule), and the end hour becomes 7 while
  // the start stays 18.
  h_->logic->chooseRow(LIST_OPTION, 1);
  h_->logic->comboBoxSelectionIsChanging(COMBO_END_HOUR, 7);
  Credentials();
  h_->press(h_->c().updateButton);
  ASSERT_TRUE(PumpUntil([&] { return HasAlert(h_->dialogs.alerts(), Key(settings::kUpdateSettingsSuccess)); }))
      << h_->dialogs.alerts().join("|").toStdString();
  ASSERT_FALSE(camera_.ReceivedWithOp(24).empty());
  const peer::Bytes kept = camera_.ir_record();
  ASSERT_GE(kept.size(), 8u);
  EXPECT_EQ(kept[0], 1) << "by schedule";
  EXPECT_EQ(kept[1], 18);
  EXPECT_EQ(kept[3], 7) << "the new end hour";
  // The minutes 30 come from the 6:30 read and pass through unchanged, since only the end hour was
  // edited.
  EXPECT_EQ(kept[4], 30);
  EXPECT_EQ(kept[6], 1) << "the lamp's current state is the camera's own";

  // Setting the combo to 0 first proves that the index 7 checked later was put there by the second
  // read and is not left over.
  h_->logic->comboBoxSelectionIsChanging(COMBO_END_HOUR, 0);
  h_->clickField(h_->c().videoSettingTable[2]);
  ASSERT_TRUE(PumpUntil([&] {
    return camera_.ReceivedWithOp(22).size() > nightReads && !h_->c().currentStatusText->isHidden() &&
           h_->logic->nightMode().stopHour == 7;
  })) << "stop hour " << h_->logic->nightMode().stopHour;
  EXPECT_EQ(h_->logic->nightMode().mode, 1);
  EXPECT_EQ(h_->logic->nightMode().startHour, 18);
  EXPECT_FALSE(h_->c().comboBox_endHour->isHidden());
  EXPECT_EQ(h_->c().comboBox_endHour->currentIndex(), 7);
}

}  // namespace
}  // namespace ostrel::panel::testing
