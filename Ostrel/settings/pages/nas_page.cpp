/*
 * Loads the NAS and cloud recording page from a reply map and validates and commits its apply.
 * loadNasAndCloudStorageInfo reads the reply into a CloudState and derives the state text. It then
 * stacks views in order: the store view, the NAS texts, the recording boxes, nasFullOptionRows and
 * nasLayout, which itself appends nasRowsBelow. On apply, applyNasCloud checks the limit field
 * and, for a NAS only, the address; it returns either an error or a patch with the new state.
 * commitCloudPatch copies that patch into the process-wide cloud block and checks nothing itself,
 * so it must only receive a patch that applyNasCloud accepted.
 */
#include "settings/pages/nas_page.h"

#include <cstdio>

#include "link/settings_blocks.h"
#include "settings/core/ip_validator.h"

namespace ostrel::pages {

using panel::Collection;
using panel::label;
using panel::NasRow;
using panel::SpecFrame;
using panel::value;

namespace {
constexpr Collection kNas = Collection::nasDropboxItemArray;
// Row frames span x 10 to 430, and the boxes sit at the right end of them, from x 350 with width
// 90.
constexpr double kNasX = 10, kNasW = 420, kNasBoxX = 350, kNasBoxW = 90;
SpecFrame nasRow(double y) { return {kNasX, y, kNasW, kRowH}; }
SpecFrame nasBox(double y) { return {kNasBoxX, y, kNasBoxW, kRowH}; }

// The four columns of the page: recording on or off, by days or by disk space.
int column(bool on, bool byDays) { return (on ? 0 : 2) + (byDays ? 0 : 1); }
}  // namespace

// Status 0 splits on the recording option: with recording off it shows "disable", and with it on
// it shows not-logged-in for Dropbox or not-mounted for a NAS. Dropbox texts join two looked-up
// keys, for example status 2 gives "loginsuccess (please logout at web configure)". A status
// outside 0..4 returns nothing, so the loader keeps the previous text.
std::optional<QString> nasStateText(int cloudSelect, int cloudStatus, int cloudRecordingOption, const Lookup &tr) {
  auto joined = [&](const char *a, const char *b) { return QString("%1 (%2)").arg(lookUp(tr, a), lookUp(tr, b)); };
  const bool dropbox = cloudSelect != 0;
  constexpr const char *kLogout = "please logout at web configure";
  switch (cloudStatus) {
    case 0:
      if (cloudRecordingOption == 0) return dropbox ? joined("disable", kLogout) : lookUp(tr, "disable");
      return dropbox ? joined("notlogin", "please login at web configure") : lookUp(tr, "notmount");
    case 1: return lookUp(tr, "internetproblem");
    case 2: return dropbox ? joined("loginsuccess", kLogout) : lookUp(tr, "mountsuccess");
    case 3: return dropbox ? joined("cloudfull", kLogout) : lookUp(tr, "nasfull");
    case 4: return dropbox ? joined("recording", kLogout) : lookUp(tr, "recording");
    default: return std::nullopt;
  }
}

// Only the unit differs, MB for Dropbox and GB for a NAS, matching the units of
// cloudLeftFreeSpace.
QString freeSpaceLabel(bool dropbox, const Lookup &tr) {
  return lookUp(tr, dropbox ? "if free disk less than \t\t\t\t\t MB" : "if free disk less than \t\t\t\t\t GB");
}

PageView nasRowsBelow(bool on, bool byDays) {
  PageView v;
  // Indexed by column(): 0 is on and by days, 1 is on and by disk, 2 is off and by days, 3 is off
  // and by disk.
  static constexpr double kStateY[4] = {300, 220, 370, 300};
  static constexpr double kNasTop[4] = {230, 150, 300, 230};
  // For example, recording off by disk space gives c=3, so the status sits at y 300 and the first
  // NAS row at 230. The loop relies on i/2 being a field's row, so a row's label and value share
  // one frame, each pair 40 below the previous one.
  const int c = column(on, byDays);
  v.field(kNas, label(NasRow::Status)).frame = nasRow(kStateY[c]);
  v.field(kNas, value(NasRow::Status)).frame = nasRow(kStateY[c]);
  // The NAS rows stack downwards, 40 apart, from the column's top.
  for (int i = label(NasRow::NasIpAddress); i < int(panel::kNasDropboxSize); ++i)
    v.field(kNas, i).frame = nasRow(kNasTop[c] - 40 * (i / 2 - int(NasRow::NasIpAddress)));
  return v;
}

PageView nasLayout(bool on, bool byDays) {
  PageView v;
  // The label and value fields of the always and schedule rows: the always row goes at y 590 and
  // the schedule row at 550. Frames are set only when the rows are shown.
  for (int i = label(NasRow::AlwaysRecording); i <= value(NasRow::ScheduleRecording); ++i) {
    v.field(kNas, i).shown = on;
    if (on) v.field(kNas, i).frame = nasRow(i < label(NasRow::ScheduleRecording) ? 590 : 550);
  }
  v.box(Box::NasAlways).shown = on;
  v.box(Box::NasSchedule).shown = on;
  if (on) {
    v.box(Box::NasAlways).frame = nasBox(590);
    v.box(Box::NasSchedule).frame = nasBox(550);
  }
  // With recording off the two rows above disappear, and every option row moves up by 80, for
  // example by-recording-days from 480 to 560.
  const double lift = on ? 0 : 80;
  v.field(kNas, label(NasRow::ByRecordingDays)).frame = nasRow(480 + lift);
  v.field(kNas, label(NasRow::ByDiskSpace)).frame = nasRow(440 + lift);
  v.field(kNas, label(NasRow::KeepDays)).frame = nasRow(370 + lift);
  // The keep-days and free-space labels share one row because nasFullOptionRows shows only one of
  // them; the narrow edit field below sits beside whichever label is shown.
  v.field(kNas, label(NasRow::FreeDiskGb)).frame = nasRow(370 + lift);
  v.field(kNas, value(NasRow::FreeDiskGb)).frame = SpecFrame{200, 370 + lift, 50, kRowH};
  v.field(kNas, label(NasRow::CirclarRecording)).frame = nasRow(330 + lift);
  v.field(kNas, label(NasRow::StopRecording)).frame = nasRow(290 + lift);
  v.box(Box::ByDays).frame = nasBox(480 + lift);
  v.box(Box::ByDiskSpace).frame = nasBox(440 + lift);
  v.box(Box::NasCircular).frame = nasBox(330 + lift);
  v.box(Box::NasStop).frame = nasBox(290 + lift);
  // Tones every label from the by-recording-days row to the stop row, so this depends on the
  // NasRow order.
  for (int r = int(NasRow::ByRecordingDays); r <= int(NasRow::StopRecording); ++r)
    v.field(kNas, label(r)).tone = on ? Tone::White : Tone::Grey;
  v.field(kNas, value(NasRow::FreeDiskGb)).tone = on ? Tone::White : Tone::Grey;
  v.field(kNas, value(NasRow::FreeDiskGb)).editable = on;
  for (Box b : {Box::ByDays, Box::ByDiskSpace, Box::NasCircular, Box::NasStop}) v.box(b).enabled = on;
  v.append(nasRowsBelow(on, byDays));
  return v;
}

PageView nasFullOptionRows(const CloudState &s) {
  PageView v;
  // By days shows the keep-days label and hides the circular and stop rows and boxes; by disk
  // space shows the free-space label and those rows. Field 17 is always shown, holding either the
  // keep days or the free space.
  const bool days = s.byDays();
  v.box(Box::ByDays).checked = days;
  v.box(Box::ByDiskSpace).checked = !days;
  v.field(kNas, label(NasRow::KeepDays)).shown = days;
  v.field(kNas, label(NasRow::FreeDiskGb)).shown = !days;
  v.field(kNas, value(NasRow::FreeDiskGb)).shown = true;
  v.field(kNas, value(NasRow::FreeDiskGb)).text = QString::number(days ? s.cloudKeepDays : s.cloudLeftFreeSpace);
  for (NasRow r : {NasRow::CirclarRecording, NasRow::StopRecording}) {
    v.field(kNas, label(r)).shown = !days;
    v.field(kNas, value(r)).shown = !days;
  }
  v.box(Box::NasCircular).shown = !days;
  v.box(Box::NasStop).shown = !days;
  if (days) {
    v.box(Box::NasCircular).checked = false;
    v.box(Box::NasStop).checked = false;
  } else if (s.cloudFullOption == 1 || s.cloudFullOption == 0) {
    v.box(Box::NasCircular).checked = s.cloudFullOption != 0;
    v.box(Box::NasStop).checked = s.cloudFullOption == 0;
  } else {
    v.box(Box::NasCircular).checked = true;
    v.box(Box::NasStop).checked = false;
  }
  return v;
}

PageView nasStoreView(const CloudState &s, const Lookup &tr) {
  PageView v;
  v.box(Box::Dropbox).checked = s.isDropbox();
  // The Dropbox and NAS boxes act as a pair, and a Dropbox store hides every NAS row.
  v.box(Box::Nas).checked = !s.isDropbox();
  v.field(kNas, label(NasRow::FreeDiskGb)).text = freeSpaceLabel(s.isDropbox(), tr);
  v.field(kNas, value(NasRow::Status)).text = s.stateText;
  for (int i = label(NasRow::NasIpAddress); i < int(panel::kNasDropboxSize); ++i) v.field(kNas, i).shown = !s.isDropbox();
  return v;
}

Loaded<CloudState> loadNasAndCloudStorageInfo(const QVariantMap &reply, const CloudState &previous,
                                              const Lookup &tr) {
  Loaded<CloudState> out;
  CloudState &s = out.state;
  PageView &v = out.view;
  s.cloudSelect = replyInt32(reply, "CloudSelect_i");
  s.cloudRecordingOption = replyInt32(reply, "CloudRecordingOption_i");
  s.cloudFullOption = replyInt32(reply, "CloudFullOption_i");
  s.cloudKeepDays = replyInt32(reply, "CloudKeepDays_i");
  s.cloudLeftFreeSpace = replyInt32(reply, "CloudLeftFreeSpace_i");
  s.cloudStatus = replyInt32(reply, "CloudStatus_i");
  s.nasIpAddress = replyString(reply, "NasIpAddress_s");
  s.nasSharedFolder = replyString(reply, "NasSharedFolder_s");
  s.nasAccessAccount = replyString(reply, "NasAccessAccount_s");
  s.nasAccessPassword = replyString(reply, "NasAccessPassword_s");
  s.dropboxToken = replyString(reply, "DropboxToken_s");
  s.dropboxTokenScret = replyString(reply, "DropboxTokenSecret_s");
  // A status outside 0..4 keeps the previous load's state text.
  s.stateText = nasStateText(s.cloudSelect, s.cloudStatus, s.cloudRecordingOption, tr).value_or(previous.stateText);

  v.append(nasStoreView(s, tr));
  v.field(kNas, value(NasRow::NasIpAddress)).text = s.nasIpAddress;
  v.field(kNas, value(NasRow::SharedFolder)).text = s.nasSharedFolder;
  v.field(kNas, value(NasRow::AccessAccount)).text = s.nasAccessAccount;
  v.field(kNas, value(NasRow::AccessPassword)).text = s.nasAccessPassword;

  // Option 1 ticks the schedule box, and any other nonzero value ticks the always box, for example
  // 2 ticks always.
  const bool on = s.recordingOn();
  v.box(Box::NasRecord).checked = on;
  v.box(Box::NasSchedule).checked = on && s.cloudRecordingOption == 1;
  v.box(Box::NasAlways).checked = on && s.cloudRecordingOption != 1;
  v.append(nasFullOptionRows(s));
  v.append(nasLayout(on, s.byDays()));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Apply

int parseLimitField(const QString &text) {
  // The value saturates at 100000, so a long digit string cannot overflow. For example "12a3"
  // gives 123, empty text gives 0, and "999999" returns 100000 as soon as the sixth digit is read.
  qint64 n = 0;
  for (QChar c : text) {
    if (!c.isDigit()) continue;  // the field takes digits only; anything else never counts
    n = n * 10 + c.digitValue();
    if (n >= 100000) return 100000;
  }
  return static_cast<int>(n);
}

std::variant<ApplyError, std::pair<CloudPatch, CloudState>> applyNasCloud(const CloudState &state,
                                                                        const NasForm &form, const Lookup &tr) {
  // Works on a copy, so an error leaves the caller's state untouched even after the limit has been
  // written into the copy.
  CloudState s = state;
  const int limit = parseLimitField(form.limit);
  if (form.byRecordingDays) {
    // Empty or zero text parses to 0 and is refused here, as is anything above 255.
    if (limit < 1 || limit > 255) return ApplyError{lookUp(tr, "Valueisoutofrange[1-255]")};
    s.cloudKeepDays = limit;
  } else {
    // Dropbox needs at least 200 MB, but a NAS has no minimum, so 0 GB passes. A saturated 100000
    // is reported as a maximum of 99999.
    if (s.isDropbox() && limit < 200) return ApplyError{QString("%1 200 MB").arg(lookUp(tr, "minimum"))};
    if (limit >= 100000)
      return ApplyError{QString(s.isDropbox() ? "%1 99999 MB" : "%1 99999 GB").arg(lookUp(tr, "maximum"))};
    s.cloudLeftFreeSpace = limit;
  }
  CloudPatch p;
  // The patch takes select and both options from the state, since this form edits only the limit
  // and the NAS texts.
  p.select = uint32_t(s.cloudSelect);
  p.recordingOption = uint32_t(s.cloudRecordingOption);
  p.fullOption = uint32_t(s.cloudFullOption);
  p.keepDays = uint32_t(s.cloudKeepDays);
  p.leftFreeSpace = uint32_t(s.cloudLeftFreeSpace);
  // A Dropbox camera has no use for the NAS rows: they are hidden, so they are neither checked
  // nor sent.
  if (!s.isDropbox()) {
    const std::optional<uint32_t> ip = settings::IpValidator::address(form.address);
    if (!ip) return ApplyError{lookUp(tr, "invalidIpAddress")};
    p.withNas = true;
    p.nasIpNetworkOrder = *ip;
    p.folder = form.folder;
    p.account = form.account;
    p.password = form.password;
    s.nasIpAddress = form.address;
    s.nasSharedFolder = form.folder;
    s.nasAccessAccount = form.account;
    s.nasAccessPassword = form.password;
  }
  return std::pair{p, s};
}

// Without withNas the block's NAS address, folder, account and password stay as they were.
void commitCloudPatch(const CloudPatch &p) {
  using link::gOtherSettings_cloud;
  gOtherSettings_cloud.select = p.select;
  gOtherSettings_cloud.recording_option = p.recordingOption;
  gOtherSettings_cloud.full_option = p.fullOption;
  gOtherSettings_cloud.keep_days = p.keepDays;
  gOtherSettings_cloud.left_free_space = p.leftFreeSpace;
  if (p.withNas) {
    gOtherSettings_cloud.nas_ip = p.nasIpNetworkOrder;
    link::SetBlockText(gOtherSettings_cloud.nas_folder, p.folder.toStdString());
    link::SetBlockText(gOtherSettings_cloud.nas_account, p.account.toStdString());
    link::SetBlockText(gOtherSettings_cloud.nas_password, p.password.toStdString());
  }
}

}  // namespace ostrel::pages
