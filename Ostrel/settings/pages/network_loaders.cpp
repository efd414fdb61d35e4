/*
 * Turns one settings reply, a QVariantMap of named values, into the plain state structs that the
 * information, address, Wi-Fi, PPPoE and date/time pages show, and maps combo-box tags to their
 * lists and selections. Every loader reads through replyInt, replyFlag and replyText, so an absent
 * key or a value of the wrong kind becomes 0, false or the empty text instead of an error. The
 * time-zone sub-page is rebuilt from a kept DateTimeState each time it opens.
 * comboSelectionChanged writes a combo row either into the night-mode choice or into that
 * sub-page's edited points.
 */
#include "settings/pages/network_loaders.h"

#include <cstdio>

#include "base/log.h"

#include "settings/core/value_tables.h"
#include "settings/core/panel_ids.h"

namespace ostrel::pages {

// With no string table the key itself becomes the text, so a caller without translations sees
// "registered" or "fixedIp" as written.
QString lookupOrKey(const Lookup &lookup, std::string_view key) {
  if (lookup) return lookup(key);
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// A missing key gives 0, and so does a value that QVariant::toLongLong cannot convert (ok stays
// false). A number stored as text, such as "12", still converts to 12.
int64_t replyInt(const QVariantMap &reply, const char *key) {
  auto it = reply.constFind(QLatin1String(key));
  if (it == reply.constEnd()) return 0;
  bool ok = false;
  const qlonglong v = it->toLongLong(&ok);
  return ok ? v : 0;
}

// Any nonzero integer counts as set, so 2 or -1 read as true, the same as 1.
bool replyFlag(const QVariantMap &reply, const char *key) { return replyInt(reply, key) != 0; }

QString replyText(const QVariantMap &reply, const char *key) {
  auto it = reply.constFind(QLatin1String(key));
  // Only a value held as a QString counts. A number stored under a text key reads as the empty
  // text; it is not converted.
  if (it == reply.constEnd() || it->typeId() != QMetaType::QString) return {};
  return it->toString();
}

// ---- information

InformationState loadInformationInfo(const QVariantMap &reply, const Lookup &lookup) {
  InformationState s;
  // Only a camera that says it is registered is shown so; no status at all is not a registration.
  const QString reg = replyText(reply, "registrationStatus_s");
  // The comparison ignores case, so "Registered" and "REGISTERED" both count. An absent status is
  // the empty text and shows as not registered.
  const bool registered = reg.compare(QLatin1String("registered"), Qt::CaseInsensitive) == 0;
  s.registrationStatus = lookupOrKey(lookup, registered ? "registered" : "notRegistered");

  const QString type = replyText(reply, "currentNetworkType_s");
  // Only the exact text "PPP" gets the PPP label. Any other text, including an empty or absent
  // one, becomes wired or wireless.
  if (type == QLatin1String("PPP")) {
    s.networkType = lookupOrKey(lookup, "PPP");
  } else {
    // "Wired" is matched by prefix and is case-sensitive, while "dhcp" is matched anywhere and
    // ignores case. For example, "WiredDHCP" gives "wired(DHCP)", and "Wireless" gives "wireless("
    // followed by the looked-up "fixedIp" and ")".
    const QString kind = lookupOrKey(lookup, type.startsWith(QLatin1String("Wired")) ? "wired" : "wireless");
    if (type.contains(QLatin1String("dhcp"), Qt::CaseInsensitive))
      s.networkType = kind + QStringLiteral("(DHCP)");
    else
      s.networkType = QStringLiteral("%1(%2)").arg(kind, lookupOrKey(lookup, "fixedIp"));
  }
  s.ipAddress = replyText(reply, "currentIpAddr_s");
  s.macAddress = replyText(reply, "macAddr_s");
  s.wifiMacAddress = replyText(reply, "wifiMacAddr_s");
  return s;
}

// ---- addresses

AddressState loadWiredInfo(const QVariantMap &reply) {
  AddressState s;
  s.dhcp = replyFlag(reply, "wiredDhcp_i");
  s.ip = replyText(reply, "wiredIpAddr_s");
  s.netmask = replyText(reply, "wiredNetmask_s");
  s.gateway = replyText(reply, "wiredGateway_s");
  s.dns1 = replyText(reply, "wiredDns1_s");
  s.dns2 = replyText(reply, "wiredDns2_s");
  return s;
}

AddressState loadWifiAddresses(const QVariantMap &reply) {
  AddressState s;
  s.dhcp = replyFlag(reply, "wifiDhcp_i");
  s.ip = replyText(reply, "wifiIpAddr_s");
  s.netmask = replyText(reply, "wifiNetmask_s");
  s.gateway = replyText(reply, "wifiGateway_s");
  s.dns1 = replyText(reply, "wifiDns1_s");
  s.dns2 = replyText(reply, "wifiDns2_s");
  return s;
}

// With DHCP every row is disabled; the rows stay editable, so they show greyed and cannot be
// changed. With fixed addresses the rows are enabled, and only the odd-indexed value fields can be
// edited.
AddressRowsView addressRowsView(bool dhcp) {
  AddressRowsView v;
  if (dhcp) {
    v.segment = 0;
    v.enabled = false;
    v.labelsEditable = v.valuesEditable = true;  // editable but disabled: greyed, unchangeable
  } else {
    v.segment = 1;
    v.enabled = true;
    v.labelsEditable = false;
    v.valuesEditable = true;
  }
  return v;
}

// ---- Wi-Fi

WifiPageState loadWifiInfo(const QVariantMap &reply) {
  WifiPageState s;
  s.reply = reply;
  s.wifiEnabled = replyFlag(reply, "wifiEnabled_i");
  // The count starts at zero on each load, and a scan starts only when the reply says Wi-Fi is on.
  s.wifiAPCounts = 0;
  s.startScan = s.wifiEnabled;
  return s;
}

QList<link::WifiInfo> loadScannedNetworks(const QVariantMap &reply) {
  QList<link::WifiInfo> out;
  // A count of 0 or less gives an empty list. The loop stops at the first entry that is missing or
  // not a WifiInfo, so nothing after a gap is read. For example, a count of 3 with only entries 0
  // and 2 present gives just entry 0.
  const int64_t count = replyInt(reply, "wifiApCounts_i");
  for (int64_t i = 0; i < count; ++i) {
    const QVariant v = reply.value(QStringLiteral("wifiApInfo%1_s").arg(i));
    if (v.typeId() != qMetaTypeId<link::WifiInfo>()) {
      if (LogOn(LOG_INFO))
        print_log("\n wifi scan: %lld networks announced, %lld present\n", static_cast<long long>(count),
                  static_cast<long long>(i));
      break;
    }
    out << v.value<link::WifiInfo>();
  }
  return out;
}

// ---- PPPoE

AdvanceState loadAdvanceInfo(const QVariantMap &reply) {
  AdvanceState s;
  s.pppoeEnabled = replyFlag(reply, "pppoeEnable_i");
  // Hidden rows follow the PPPoE flag: when it is off, only the check row shows.
  s.allRowsShown = s.pppoeEnabled;
  s.username = replyText(reply, "pppoeUsername_s");
  s.password = replyText(reply, "pppoePassword_s");
  // The confirmation field is never filled from the reply, so a new password has to be typed
  // twice.
  s.confirm.clear();
  return s;
}

// ---- date/time

namespace {

constexpr int kZoneCount = settings::kTimeZoneCount;

}  // namespace

int timeZoneCount() { return kZoneCount; }

QString timeZoneLabel(int row) {
  if (row < 0 || row >= kZoneCount) return {};
  return QString::fromLatin1(settings::timeZoneTable()[size_t(row)].label);
}

bool timeZoneOffersDaylightSaving(int row) { return settings::timeZoneOffersDaylightSaving(row); }

DateTimeState loadDateTimeInfo(const QVariantMap &reply) {
  DateTimeState s;
  const int64_t n = replyInt(reply, "timeZone_i");
  s.zoneNumber = static_cast<int>(n);
  // A zone number from 1 to kZoneCount becomes row n - 1, so 5 becomes row 4. Any other number,
  // including an absent one read as 0, falls back to row 0 with zoneValid left false. zoneNumber
  // keeps the number as read.
  if (n >= 1 && n <= kZoneCount) {
    std::printf("\n timeZone = %d\n", static_cast<int>(n));
    s.timeZone = static_cast<int>(n) - 1;
    s.zoneValid = true;
  } else {
    std::printf("\n error!, timezone %lld, valid range is 1~51\n", static_cast<long long>(n));
    s.timeZone = 0;
  }
  // Flushing makes the log line appear at once, even when standard output is buffered.
  std::fflush(stdout);
  s.currentTime = replyText(reply, "currentTime_s");
  s.systemUpTime = replyText(reply, "systemUpTime_s");
  s.daylightSaving = replyFlag(reply, "daylightSavingTime_i");
  // The six keys follow dstRange's order: start month, week and weekday, then the same three for
  // the end. An absent key reads as 0.
  static const char *const kDst[6] = {"dstRangeS0_i", "dstRangeS1_i", "dstRangeS2_i",
                                      "dstRangeE0_i", "dstRangeE1_i", "dstRangeE2_i"};
  for (int i = 0; i < 6; ++i) s.dstRange[i] = replyInt(reply, kDst[i]);
  s.loaded = true;
  return s;
}

namespace {

// Narrowing a 64-bit reply value would otherwise wrap. Clamping saturates instead, so
// 5,000,000,000 becomes INT32_MAX and a very negative value becomes INT32_MIN.
int Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

// Week 1 is "1st", row 0; a week of 0 or less stays as it is.
DstPoint PointFrom(int64_t month, int64_t week, int64_t weekday) {
  DstPoint p;
  p.month = Clamp32(month);
  // The camera counts weeks from 1 and the combo counts rows from 0, so week 2 becomes row 1. A
  // week of 0 stays 0 and lands on row 0 just like week 1; -3 stays -3 and selects no row.
  p.week = Clamp32(week >= 1 ? week - 1 : week);
  p.weekday = Clamp32(weekday);
  return p;
}

}  // namespace

TimeZonePage loadTimeZoneInfo(const DateTimeState &last, bool checkBoxShownBefore) {
  TimeZonePage z;
  // A row outside the table falls back to row 0, so the picker always has a valid selection.
  z.timeZone = last.timeZone >= 0 && last.timeZone < kZoneCount ? last.timeZone : 0;
  z.dstEnabled = last.daylightSaving;
  z.start = PointFrom(last.dstRange[0], last.dstRange[1], last.dstRange[2]);
  z.end = PointFrom(last.dstRange[3], last.dstRange[4], last.dstRange[5]);
  // The edited copies start equal to the committed points, so an editor first shows what "update"
  // would write.
  z.startNew = z.start;
  z.endNew = z.end;
  z.prevSelectedPickerRow = z.timeZone;
  z.dstApplicable = timeZoneOffersDaylightSaving(z.timeZone);
  // A zone that offers daylight saving gets a white label and a visible check box, and its start
  // and end rows follow the enabled flag. Any other zone greys the label, hides the start and end
  // rows, and leaves the check box as it was before.
  if (z.dstApplicable) {
    z.labelWhite = true;
    z.checkBoxShown = true;
    z.startEndShown = z.dstEnabled;
  } else {
    z.labelWhite = false;
    z.checkBoxShown = checkBoxShownBefore;
    z.startEndShown = false;
  }
  return z;
}

// ---- combo boxes

ComboLists ComboLists::standard(const Lookup &lookup) {
  // The panel's own lists, with the caller's string table (keys as they stand without one).
  const settings::FixedLists f =
      settings::fixedLists(lookup ? settings::Lookup(lookup) : settings::Lookup([](std::string_view k) {
        // The fallback lookup returns each key as its own text, the same way lookupOrKey does.
        return QString::fromUtf8(k.data(), static_cast<qsizetype>(k.size()));
      }));
  ComboLists l;
  l.arrayHour = f.arrayHour;
  l.arrayMinute = f.arrayMinute;
  l.arrayledNumber = f.arrayledNumber;
  l.whichArray = f.whichArray;
  l.dayArray = f.dayArray;
  l.monthArray = f.monthArray;
  return l;
}

namespace {

// The start and end hour combos share one list, and so do the two minute combos. An unknown tag
// gives null, which the callers treat as an empty list.
const QStringList *ListOf(int tag, const ComboLists &l) {
  using namespace ostrel::panel;
  switch (tag) {
    case COMBO_BEGIN_HOUR:
    case COMBO_END_HOUR: return &l.arrayHour;
    case COMBO_BEGIN_MINUTE:
    case COMBO_END_MINUTE: return &l.arrayMinute;
    case COMBO_LED_NUMBER: return &l.arrayledNumber;
    case COMBO_DAYLIGHT_WEEK: return &l.whichArray;
    case COMBO_DAYLIGHT_DAY: return &l.dayArray;
    case COMBO_DAYLIGHT_MONTH: return &l.monthArray;
    default: return nullptr;
  }
}

}  // namespace

int comboItemCount(int tag, const ComboLists &lists) {
  // The time-zone combo is counted from the zone table, not from a QStringList.
  if (tag == panel::COMBO_TIME_ZONE) return kZoneCount;
  const QStringList *l = ListOf(tag, lists);
  return l ? static_cast<int>(l->size()) : 0;
}

QString comboItemText(int tag, int index, const ComboLists &lists) {
  if (tag == panel::COMBO_TIME_ZONE) return timeZoneLabel(index);
  const QStringList *l = ListOf(tag, lists);
  if (!l || index < 0 || index >= l->size()) return {};
  return l->at(index);
}

bool comboSelectionChanged(int tag, int index, bool editingStart, NightModeChoice &night, TimeZonePage &zone) {
  using namespace ostrel::panel;
  std::printf("\n[Orlet] comboBoxChanged.tag");
  std::fflush(stdout);
  // Only rows the list has: no selection (-1) or a stale index changes nothing.
  static const ComboLists kLists = ComboLists::standard();
  // For example, index -1 (no selection) or an index left from a longer list returns false and
  // leaves both night and zone untouched.
  if (index < 0 || index >= comboItemCount(tag, kLists)) return false;
  switch (tag) {
    case COMBO_BEGIN_HOUR: night.scheduleStartHour = index; return true;
    case COMBO_BEGIN_MINUTE: night.scheduleStartMin = index; return true;
    case COMBO_END_HOUR: night.scheduleStopHour = index; return true;
    case COMBO_END_MINUTE: night.scheduleStopMin = index; return true;
    case COMBO_LED_NUMBER: night.number = index; return true;
    case COMBO_TIME_ZONE:
      // Picking a zone recomputes whether it offers daylight saving and switches daylight saving
      // off. The start and end rows stay hidden until the box is checked again.
      zone.timeZone = index;
      zone.dstApplicable = timeZoneOffersDaylightSaving(index);
      zone.labelWhite = zone.dstApplicable;
      zone.checkBoxShown = zone.dstApplicable;
      // Another zone starts without daylight saving, also where the new zone offers it.
      zone.dstEnabled = false;
      zone.startEndShown = false;
      return true;
    // Week, day and month write to the edited copy of whichever editor is open (startNew or
    // endNew), never to the committed points. They become committed only when the editor's "done"
    // is pressed.
    case COMBO_DAYLIGHT_WEEK: (editingStart ? zone.startNew : zone.endNew).week = index; return true;
    case COMBO_DAYLIGHT_DAY: (editingStart ? zone.startNew : zone.endNew).weekday = index; return true;
    case COMBO_DAYLIGHT_MONTH: (editingStart ? zone.startNew : zone.endNew).month = index; return true;
    default: return false;
  }
}

}  // namespace ostrel::pages
