/*
 * Loads the camera list and the map and layout lists from property-list files, keeps them in
 * memory, and writes every list back whenever a camera slot changes. It also receives the reply
 * datagrams through its listener and sends each one, by its message type, to a parser. Status and
 * LAN-search replies become shared CamInfo records. Settings, file-list and microphone replies go
 * out as signals. A settings exchange is opened with beginSettingsExchange, and publishReply then
 * passes each reply through the store and on to receivers. All reply handling runs on the object's
 * own thread, and the constructor starts the listener before it loads the lists.
 */
#include "link/share_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "base/config.h"
#include "link/kept_file.h"
#include "link/link_state.h"
#include "link/osr.h"
#include "link/path.h"
#include "link/plist_file.h"
#include "link/reply_frame.h"
#include "link/settings_reply.h"
#include "link/status_replies.h"
#include "base/log.h"
#include "base/wsq_codes.h"

namespace ostrel::link {

namespace {

using plist::Value;

// Three separate objects, one for each kind of log line. LogRateLimit receives their addresses,
// not their values.
const char g_rate_unknown_type = 0, g_rate_list = 0, g_rate_drop = 0;

constexpr char kIdArray[] = "id_array.plist";
constexpr char kIdDictionary[] = "id_dictionary.plist";
constexpr char kLegacyIds[] = "id.plist";
constexpr const char *kLegacyParallel[] = {"name.plist", "pwd.plist", "3gpp.plist", "updateicon.plist"};

QByteArray Utf8(const QString &s) { return s.toUtf8(); }

// Slots 0, 1, 7 and 8 hold text. Slot 5 holds a list of seven numbers, and every other slot holds
// an integer.
bool IsTextSlot(int slot) { return slot == 0 || slot == 1 || slot == 7 || slot == 8; }

// Files with camera passwords live in folders only their owner can enter.
bool EnsurePrivateFolder(const QString &folder) {
  // A false result stops every caller from writing, so no password file is created in a folder
  // others can enter.
  if (MakePrivateFolder(folder)) return true;
  if (LogOn(LOG_ERR)) print_log("\n ShareData - folder %s cannot be made private\n", Utf8(folder).constData());
  return false;
}

// A list of the expected top-level kind, or nothing (missing, or unreadable and set aside). A
// list that cannot be read goes out of the way so that no later write replaces it; one that
// cannot even be moved joins `keptInPlace`, which no write touches.
std::optional<Value> ReadList(const QString &path, Value::Type type, QSet<QString> &keptInPlace) {
  // Missing means nothing to load. Any other failure moves the file aside before the caller can
  // write over it.
  plist::ReadResult r = plist::readFile(path);
  if (r.status == plist::ReadStatus::Missing) return std::nullopt;
  auto setAside = [&](const QString &why) {
    // An empty result from SetKeptFileAside means the file could not be moved, so its path is
    // recorded and WriteToFile will skip it.
    if (SetKeptFileAside(path, why).isEmpty()) keptInPlace.insert(path);
    return std::nullopt;
  };
  if (r.status == plist::ReadStatus::Unreadable) return setAside(r.error);
  if (!r.value->is(type)) {
    return setAside(QStringLiteral("a %1 where a %2 belongs")
                        .arg(QString::fromLatin1(plist::TypeName(r.value->type())),
                             QString::fromLatin1(plist::TypeName(type))));
  }
  if (r.skipped > 0 && LogOn(LOG_ERR))
    print_log("\n ShareData - %s: %zu elements of no kept kind dropped\n", Utf8(path).constData(), r.skipped);
  return r.value;
}

void LogWrongType(const QString &file, const QString &what) {
  if (LogOn(LOG_ERR) && LogRateLimit(&g_rate_list))
    print_log("\n ShareData - %s: %s\n", Utf8(file).constData(), Utf8(what).constData());
}

// Booleans read as 1 or 0. A finite real is cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
// NaN, infinities and reals beyond ±9e18 give nothing, because the cast would not fit in qint64.
std::optional<qint64> NumberOf(const Value &v) {
  if (const int64_t *i = v.asInteger()) return *i;
  if (const bool *b = v.asBool()) return *b ? 1 : 0;
  if (const double *r = v.asReal()) {
    if (std::isfinite(*r) && *r > -9.0e18 && *r < 9.0e18) return static_cast<qint64>(*r);
  }
  return std::nullopt;
}

// The result always has exactly seven numbers. {3, 4} gives {3, 4, 0, 0, 0, 0, 0}, and a
// nine-element list keeps only its first seven.
QVariant SevenNumbers(const QVariantList &in) {
  QVariantList out;
  for (int i = 0; i < 7; ++i) out << (i < in.size() ? in[i].toLongLong() : qint64{0});
  return out;
}

// One slot from a list; a wrong-typed slot reads as its fill value, with a log line.
QVariant SlotFromValue(int slot, const Value &v, const QString &file, const QString &id) {
  auto wrong = [&]() {
    LogWrongType(file, QStringLiteral("camera %1 slot %2 holds a %3, read as its fill value")
                           .arg(id)
                           .arg(slot)
                           .arg(QString::fromLatin1(plist::TypeName(v.type()))));
    return CameraEntryFill(slot);
  };
  if (IsTextSlot(slot)) {
    if (const std::string *s = v.asString()) return QString::fromStdString(*s);
    return wrong();
  }
  if (slot == 5) {
    const plist::Array *a = v.asArray();
    if (a == nullptr) return wrong();
    QVariantList numbers;
    // Elements that are not numbers become 0 in place, with no log line, so the remaining elements
    // keep their positions.
    for (const Value &e : *a) numbers << NumberOf(e).value_or(0);
    return SevenNumbers(numbers);
  }
  if (std::optional<qint64> n = NumberOf(v)) return *n;
  return wrong();
}

// The reverse of SlotFromValue. Slot 5 is written with as many elements as it holds, so
// NormalizeSlot is what keeps it at seven.
Value SlotToValue(int slot, const QVariant &v) {
  if (IsTextSlot(slot)) return Value(v.toString().toStdString());
  if (slot == 5) {
    plist::Array a;
    for (const QVariant &e : v.toList()) a.emplace_back(static_cast<int64_t>(e.toLongLong()));
    return Value(std::move(a));
  }
  return Value(static_cast<int64_t>(v.toLongLong()));
}

// The value a slot takes when `value` is written into it.
QVariant NormalizeSlot(int slot, const QVariant &value) {
  if (IsTextSlot(slot)) return value.toString();
  if (slot == 5) return SevenNumbers(value.toList());
  return value.toLongLong();
}

// Used only for log lines. A list prints as "(1, 0, 0, 0, 0, 0, 0)".
QString SlotText(int slot, const QVariant &v) {
  // Slot 1 is the camera's password.
  if (slot == 1) return QStringLiteral("***");
  if (slot == 5) {
    QStringList parts;
    for (const QVariant &e : v.toList()) parts << QString::number(e.toLongLong());
    return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
  }
  return v.toString();
}

// An entry that is not a list is dropped entirely. In a longer list, slots past
// kCameraEntryMaxSlot are cut off and the earlier slots are kept.
std::optional<CameraEntry> EntryFromValue(const Value &v, const QString &file, const QString &id) {
  const plist::Array *a = v.asArray();
  if (a == nullptr) {
    LogWrongType(file, QStringLiteral("camera %1 is a %2, not a list; skipped")
                           .arg(id, QString::fromLatin1(plist::TypeName(v.type()))));
    return std::nullopt;
  }
  CameraEntry e;
  for (size_t i = 0; i < a->size(); ++i) {
    if (static_cast<int>(i) > kCameraEntryMaxSlot) {
      LogWrongType(file, QStringLiteral("camera %1 has %2 slots, those after slot 10 dropped").arg(id).arg(a->size()));
      break;
    }
    e << SlotFromValue(static_cast<int>(i), (*a)[i], file, id);
  }
  return e;
}

Value EntryToValue(const CameraEntry &e) {
  plist::Array a;
  for (int i = 0; i < e.size(); ++i) a.push_back(SlotToValue(i, e[i]));
  return Value(std::move(a));
}

// The value must be an array, as ReadList with Type::Array ensures, because asArray is
// dereferenced without a check. Entries that are not strings are skipped, so the IDs after them
// move up.
QStringList IdsFromValue(const Value &v, const QString &file) {
  QStringList ids;
  for (const Value &e : *v.asArray()) {
    if (const std::string *s = e.asString())
      ids << QString::fromStdString(*s);
    else
      LogWrongType(
          file,
          QStringLiteral("a %1 among the camera IDs, skipped").arg(QString::fromLatin1(plist::TypeName(e.type()))));
  }
  return ids;
}

Value IdsToValue(const QStringList &ids) {
  plist::Array a;
  for (const QString &id : ids) a.emplace_back(id.toStdString());
  return Value(std::move(a));
}

// QMap iterates in key order, so the written dictionary lists camera IDs sorted.
Value DictionaryToValue(const QMap<QString, CameraEntry> &d) {
  plist::Dict out;
  for (auto it = d.cbegin(); it != d.cend(); ++it) out.emplace_back(it.key().toStdString(), EntryToValue(it.value()));
  return Value(std::move(out));
}

QMap<QString, CameraEntry> DictionaryFromValue(const Value &v, const QString &file) {
  QMap<QString, CameraEntry> out;
  // The value must be a dictionary, which ReadList with Type::Dict ensures. An entry rejected by
  // EntryFromValue leaves its ID out of the result.
  for (const auto &[key, entry] : *v.asDict()) {
    const QString id = QString::fromStdString(key);
    if (std::optional<CameraEntry> e = EntryFromValue(entry, file, id)) out.insert(id, *e);
  }
  return out;
}

// Each SettingValue alternative becomes a QVariant that receivers can read. Byte vectors become
// QByteArray, and Wi-Fi and schedule entries become their Qt info types.
QVariant ToVariant(const SettingValue &v) {
  if (const int64_t *i = std::get_if<int64_t>(&v)) return QVariant::fromValue(static_cast<qlonglong>(*i));
  if (const std::string *s = std::get_if<std::string>(&v)) return QString::fromStdString(*s);
  if (const auto *d = std::get_if<std::vector<uint8_t>>(&v))
    return QByteArray(reinterpret_cast<const char *>(d->data()), static_cast<qsizetype>(d->size()));
  if (const WifiEntry *w = std::get_if<WifiEntry>(&v)) {
    WifiInfo info;
    info.setSsid(QString::fromStdString(w->ssid));
    info.setSignalStrengthLevel(w->signalStrengthLevel);
    info.setSecurityMode(w->securityMode);
    return QVariant::fromValue(info);
  }
  // Every other alternative has been handled above, so std::get reaches only a ScheduleEntry here.
  // Start and end are read as seconds since the epoch, in UTC.
  const ScheduleEntry &e = std::get<ScheduleEntry>(v);
  ScheduleInfo info;
  info.setEvent_action(e.eventAction);
  info.setSchedule_method(e.scheduleMethod);
  info.setWeekday_flag(e.weekdayFlag);
  info.setStartDate(QDateTime::fromSecsSinceEpoch(e.start, Qt::UTC));
  info.setEndDate(QDateTime::fromSecsSinceEpoch(e.end, Qt::UTC));
  return QVariant::fromValue(info);
}

// The bytes are copied from the start. The destination array must be at least as long as the
// source.
CamInfo::FunctionBits Bits(const FunctionBits &b) {
  CamInfo::FunctionBits out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

QString DocumentsFile(const char *name) { return Path::DocumentsFolderPath(QString::fromLatin1(name)); }
QString MapFile(const char *name) { return Path::MapFolderPath(QString::fromLatin1(name)); }

constexpr const char *kMapFiles[] = {"ipc_on_map_array.plist", "ipc_on_map_dictionary.plist", "layout_array.plist",
                                     "layout_dictionary.plist", "origin_dictionary.plist"};

}  // namespace

// The value an empty slot holds: an empty string for text slots, seven zeros for slot 5, and 0 for
// any other slot.
QVariant CameraEntryFill(int slot) {
  if (IsTextSlot(slot)) return QString();
  if (slot == 5) return SevenNumbers({});
  return qint64{0};
}

// A function-local static is created once, even if several threads arrive first. It is never
// deleted.
ShareData *ShareData::instance() {
  // Created by the first caller on the GUI thread and kept for the life of the process.
  static ShareData *model = new ShareData(Options{});
  return model;
}

// A listener port of 0 in the options means the port is read from the settings each time the
// listener starts.
ShareData::ShareData(Options options, QObject *parent)
    : QObject(parent),
      listener_first_port_(options.listenerPort),
      listener_sender_(std::move(options.listenerSender)),
      query_sender_(std::move(options.modelIdQuerySender)) {
  // Registration lets these types travel through queued signal connections.
  qRegisterMetaType<std::shared_ptr<CamInfo>>();
  qRegisterMetaType<SettingsReply>();
  // Without an injected sender, the listener gets its sender from ForwarderPort.
  if (!listener_sender_) listener_sender_ = [] { return ForwarderPort(); };
  // The listener comes first: replies that arrive while the lists load wait in its queue.
  if (options.startListener) startListener();
  loadLists();
  clientModelMapping_ = {{QStringLiteral("P1"), QStringLiteral("DQX510")},
                         {QStringLiteral("P2"), QStringLiteral("DQX520")},
                         {QStringLiteral("P3"), QStringLiteral("DQX530")},
                         {QStringLiteral("P4"), QStringLiteral("DQX540")}};
}

// Stopping the listener here means its callback, which captures this, cannot run on a destroyed
// object.
ShareData::~ShareData() { listener_.stop(); }

// Calling this again while the listener runs does nothing and returns true.
bool ShareData::startListener() {
  if (listener_.running()) return true;
  // The setting as it stands now: a viewer started again in this process reads its own.
  const uint16_t first =
      listener_first_port_ != 0 ? listener_first_port_ : CurrentSettings().port("reply_listener_port");
  return listener_.start(first, this, [this](const QByteArray &d) { handleDatagram(d); }, listener_sender_);
}

// ---------------------------------------------------------------------------------------------
// Property lists

QByteArray ShareData::ModelIdQueryRecords(const QStringList &ids) {
  QByteArray out;
  for (const QString &id : ids) {
    if (!Path::isCameraID(id)) continue;
    out.append(char(WSQ_VAR_CAMID));
    out.append(char(10));
    out.append(id.toLatin1());
    out.append('\0');
  }
  return out;
}

// An empty record set is never sent or held. Without a sender, only the latest query is kept, and
// a second early query replaces the first.
void ShareData::sendModelIdQuery(const QStringList &ids) {
  QByteArray records = ModelIdQueryRecords(ids);
  if (records.isEmpty()) return;
  if (query_sender_) {
    query_sender_(records);
  } else {
    // The engine link may not be up yet: the query goes out once a sender is installed.
    pending_query_ = records;
  }
}

// The pending query is cleared before it is sent, so a sender that calls sendModelIdQuery again
// does not send it twice.
void ShareData::setModelIdQuerySender(std::function<void(const QByteArray &)> sender) {
  query_sender_ = std::move(sender);
  if (query_sender_ && !pending_query_.isEmpty()) {
    const QByteArray records = pending_query_;
    pending_query_.clear();
    query_sender_(records);
  }
}

// A missing or set-aside list loads as an empty array or dictionary of the expected kind, so the
// map views always have a value of the right type.
plist::Value ShareData::loadMapList(const QString &name, plist::Value::Type type) {
  std::optional<Value> v = ReadList(Path::MapFolderPath(name), type, kept_in_place_);
  if (v) return *v;
  return type == Value::Type::Array ? Value::array() : Value::dict();
}

// The lists of an older version: "id.plist" with the IDs and four parallel arrays. They are read
// once, written in the current form, and removed only when both new lists are safely on disk.
bool ShareData::migrateLegacyLists() {
  const QString ids_path = DocumentsFile(kLegacyIds);
  std::optional<Value> ids = ReadList(ids_path, Value::Type::Array, kept_in_place_);
  if (!ids) return false;  // set aside: the current lists stand
  // From here on, an ID that is not text is left out, and the parallel arrays still line up with
  // the original positions.
  IDArray_ = IdsFromValue(*ids, ids_path);

  // A missing or unreadable parallel list (the latter set aside) leaves its slots at their fill value.
  std::vector<plist::Array> parallel;
  for (const char *name : kLegacyParallel) {
    std::optional<Value> v = ReadList(DocumentsFile(name), Value::Type::Array, kept_in_place_);
    parallel.push_back(v ? *v->asArray() : plist::Array());
  }
  IDDictionary_.clear();
  for (int i = 0; i < IDArray_.size(); ++i) {
    CameraEntry e;
    // The four parallel files fill slots 0 to 3 in the order of kLegacyParallel.
    // updateIDDictionaryForCamID fills the later slots when they are first written.
    for (int slot = 0; slot < 4; ++slot) {
      const plist::Array &list = parallel[static_cast<size_t>(slot)];
      // Lists shorter than the IDs leave their slots at the fill value.
      if (static_cast<size_t>(i) < list.size())
        e << SlotFromValue(slot, list[static_cast<size_t>(i)], DocumentsFile(kLegacyParallel[slot]), IDArray_[i]);
      else
        e << CameraEntryFill(slot);
    }
    IDDictionary_.insert(IDArray_[i], e);
  }
  sendModelIdQuery(IDArray_);

  const QString docs = Path::DocumentsFolderPath();
  QString error;
  const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  // The second write runs only if the first succeeds. The old files are removed only when both new
  // lists were written.
  const bool written =
      EnsurePrivateFolder(docs) &&
      plist::writeFileAtomic(DocumentsFile(kIdArray), IdsToValue(IDArray_), mode, &error) &&
      plist::writeFileAtomic(DocumentsFile(kIdDictionary), DictionaryToValue(IDDictionary_), mode, &error);
  if (!written) {
    if (LogOn(LOG_ERR))
      print_log("\n ShareData - migrated camera list not written (%s); the old lists stay\n", Utf8(error).constData());
    return true;
  }
  // Parallel files that could not be set aside are left in place, because kept_in_place_ marks
  // them as still holding data.
  QFile::remove(ids_path);
  for (const char *name : kLegacyParallel)
    if (!kept_in_place_.contains(DocumentsFile(name))) QFile::remove(DocumentsFile(name));
  if (LogOn(LOG_INFO))
    print_log("\n ShareData - %lld cameras moved to %s\n", static_cast<long long>(IDArray_.size()), kIdArray);
  return true;
}

void ShareData::loadLists() {
  // Migration is tried only when the old ID file exists. When it returns false, the current lists
  // are read instead. When it returns true, its data replaces them.
  if (!QFileInfo::exists(DocumentsFile(kLegacyIds)) || !migrateLegacyLists()) {
    const QString ids_path = DocumentsFile(kIdArray);
    if (std::optional<Value> ids = ReadList(ids_path, Value::Type::Array, kept_in_place_)) {
      IDArray_ = IdsFromValue(*ids, ids_path);
      sendModelIdQuery(IDArray_);
    }
    const QString dict_path = DocumentsFile(kIdDictionary);
    if (std::optional<Value> dict = ReadList(dict_path, Value::Type::Dict, kept_in_place_))
      IDDictionary_ = DictionaryFromValue(*dict, dict_path);
  }
  // The five map files are loaded by their position in kMapFiles. WriteToFile uses the same
  // positions, and these must stay in step.
  IPConMapArray_ = loadMapList(QString::fromLatin1(kMapFiles[0]), Value::Type::Array);
  IPConMapDictionary_ = loadMapList(QString::fromLatin1(kMapFiles[1]), Value::Type::Dict);
  LayoutArray_ = loadMapList(QString::fromLatin1(kMapFiles[2]), Value::Type::Array);
  LayoutDictionary_ = loadMapList(QString::fromLatin1(kMapFiles[3]), Value::Type::Dict);
  OriginDictionary_ = loadMapList(QString::fromLatin1(kMapFiles[4]), Value::Type::Dict);
  // Rotation and the SD-card playback list always start empty. They are not stored in any file.
  AutoRotate_ = false;
  sd_CardPlaybackItemArray_.clear();
}

// Returns true only if all seven lists were written. Each file is written atomically with
// owner-only read and write. A failure, or a file kept in place, does not stop the rest from being
// written.
bool ShareData::WriteToFile() {
  const QString docs = Path::DocumentsFolderPath();
  const QString map = Path::MapFolderPath();
  // If either folder cannot be made private, no file is written at all.
  if (!EnsurePrivateFolder(docs) || !EnsurePrivateFolder(map)) return false;
  struct Item {
    QString path;
    Value value;
  };
  const Item items[] = {
      {DocumentsFile(kIdArray), IdsToValue(IDArray_)}, {DocumentsFile(kIdDictionary), DictionaryToValue(IDDictionary_)},
      {MapFile(kMapFiles[0]), IPConMapArray_},         {MapFile(kMapFiles[1]), IPConMapDictionary_},
      {MapFile(kMapFiles[2]), LayoutArray_},           {MapFile(kMapFiles[3]), LayoutDictionary_},
      {MapFile(kMapFiles[4]), OriginDictionary_},
  };
  bool all = true;
  for (const Item &item : items) {
    // Writing over a list that could not be read or moved would lose its data, so the list is
    // skipped and reported as not written.
    if (kept_in_place_.contains(item.path)) {
      all = false;
      continue;
    }
    QString error;
    if (!plist::writeFileAtomic(item.path, item.value, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error)) {
      all = false;
      if (LogOn(LOG_ERR))
        print_log("\n ShareData - %s not written: %s\n", Utf8(item.path).constData(), Utf8(error).constData());
    }
  }
  return all;
}

// Each change that takes effect rewrites every list file. An unknown camera, or a slot outside 0
// to kCameraEntryMaxSlot, is logged and ignored.
void ShareData::updateIDDictionaryForCamID(const QString &camID, int index, const QVariant &value) {
  auto it = IDDictionary_.find(camID);
  if (it == IDDictionary_.end()) {
    if (LogOn(LOG_ERR)) print_log("Error - CamID %s not exists in IDDictionary!\n", Utf8(camID).constData());
    return;
  }
  CameraEntry &entry = it.value();
  if (index < 0 || index >= entry.size()) {
    // Example: an entry migrated with four slots and written at index 6 is filled through slot 9,
    // giving ten slots. A write at index 10 fills through slot 10.
    if (index < 0 || index > kCameraEntryMaxSlot) {
      if (LogOn(LOG_ERR))
        print_log("Error - ind %d >= org_array_cnt %lld\n", index, static_cast<long long>(entry.size()));
      return;
    }
    // Older entries stop early: fill them up to slot 9, or to the slot being written.
    const int last = std::max(index, 9);
    while (entry.size() <= last) entry << CameraEntryFill(static_cast<int>(entry.size()));
  }
  // The value is compared in its normalized form. Writing the string "5" into a number slot that
  // holds 5 counts as no change, so nothing is logged or written.
  const QVariant next = NormalizeSlot(index, value);
  const QVariant &old = entry[index];
  const bool same = IsTextSlot(index) ? old.toString() == next.toString()
                    : index == 5      ? old.toList() == next.toList()
                                      : old.toLongLong() == next.toLongLong();
  if (same) return;
  if (LogOn(LOG_INFO))
    print_log("ID %s, Ind %d, changed from %s to %s\n", Utf8(camID).constData(), index,
              Utf8(SlotText(index, old)).constData(), Utf8(SlotText(index, next)).constData());
  entry[index] = next;
  WriteToFile();
}

// ---------------------------------------------------------------------------------------------
// Camera records

std::shared_ptr<CamInfo> ShareData::GetCamInfo(const QString &camID) {
  auto it = CamInfoMutableDict_.constFind(camID);
  if (it != CamInfoMutableDict_.constEnd()) {
    const std::shared_ptr<CamInfo> &rec = it.value();
    if (rec->modelID() == 0) {
      auto lan = LocalCamsMutableDict_.constFind(camID);
      if (lan != LocalCamsMutableDict_.constEnd()) rec->setModelID(lan.value()->modelID());
    }
    return rec;
  }
  auto lan = LocalCamsMutableDict_.constFind(camID);
  return lan != LocalCamsMutableDict_.constEnd() ? lan.value() : nullptr;
}

// Creates the status record the first time a camera appears, then merges in only the facts this
// call carries. The online flag is always set. Every call emits handleUpdateCamInfo and returns 0.
int ShareData::AddCamInfo(const QString &camID, uint32_t modelID, bool isOnline,
                          const CamInfo::FunctionBits &functionBits, int32_t functionVersion, int32_t functionUsage,
                          const QString &clientModelID, uint32_t fwVersion) {
  const bool anyBits = std::any_of(functionBits.begin(), functionBits.end(), [](uint8_t b) { return b != 0; });
  std::shared_ptr<CamInfo> &rec = CamInfoMutableDict_[camID];
  if (!rec) {
    rec = std::make_shared<CamInfo>();
    rec->setCamID_str(camID);
    rec->setFunctionBits(functionBits);
    // What the LAN search and a play reply learnt of the camera before its first status record
    // is kept on the search's record: the new record starts from it.
    auto lan = LocalCamsMutableDict_.constFind(camID);
    if (lan != LocalCamsMutableDict_.constEnd() && lan.value()) {
      const CamInfo &known = *lan.value();
      rec->setModelID(known.modelID());
      rec->setFunctionVersion(known.functionVersion());
      rec->setFunctionUsage(known.functionUsage());
      rec->setFunctionBits(known.functionBits());
      rec->setFw_version(known.fw_version());
      rec->setConfig_version(known.config_version());
      rec->setClientModelID(known.clientModelID());
      rec->setCamIP_str(known.camIP_str());
    }
  }
  // A record that does not carry a fact leaves the one known: the status of a camera played on
  // the LAN names no model, firmware or client model (all zero), and the camera is no other for
  // that. Seven zero bytes of function bits say nothing new either.
  if (anyBits) rec->setFunctionBits(functionBits);
  if (modelID != 0) rec->setModelID(modelID);
  rec->setIsOnline(isOnline);
  if (functionVersion != 0) rec->setFunctionVersion(functionVersion);
  if (functionUsage != 0) rec->setFunctionUsage(functionUsage);
  if (!clientModelID.isEmpty()) rec->setClientModelID(clientModelID);
  if (fwVersion != 0) rec->setFw_version(fwVersion);
  const std::shared_ptr<CamInfo> changed = rec;
  emit handleUpdateCamInfo(changed);
  return 0;
}

// Unlike AddCamInfo, every field is overwritten, including zeros. Supported features go back to 0,
// and no signal is emitted.
int ShareData::AddLocalCams(const QString &camID, uint32_t modelID, const QString &camIP,
                            const CamInfo::FunctionBits &functionBits, int32_t functionVersion, int32_t functionUsage) {
  std::shared_ptr<CamInfo> &rec = LocalCamsMutableDict_[camID];
  if (!rec) {
    rec = std::make_shared<CamInfo>();
    rec->setCamID_str(camID);
  }
  rec->setModelID(modelID);
  rec->setFunctionVersion(functionVersion);
  rec->setFunctionUsage(functionUsage);
  rec->setCamIP_str(camIP);
  rec->setFunctionBits(functionBits);
  rec->setIsOnline(true);
  rec->setSupported_features(0);
  return 0;
}

// A null map gives 0 without looking up the camera. Otherwise SupportedFeatures gets the record,
// which may be null.
int32_t ShareData::getSupportedFeaturesFromAnySettingsReply(const QVariantMap *types, const QString &camID) {
  if (types == nullptr) return 0;
  const std::shared_ptr<CamInfo> rec = GetCamInfo(camID);
  return SupportedFeatures(types, rec.get());
}

QString ShareData::getLocalIPAddress() const {
  QStringList addresses;
  if (host_addresses_) {
    addresses = *host_addresses_;
  } else {
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
      if (a.protocol() == QAbstractSocket::IPv4Protocol) addresses << a.toString();
  }
  std::sort(addresses.begin(), addresses.end(),
            [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  for (const QString &a : addresses) {
    if (a == QLatin1String("127.0.0.1")) continue;
    const QStringList parts = a.split(QLatin1Char('.'));
    // Every dot-separated part must parse as an integer, so a name or an IPv6 text among injected
    // addresses is passed over.
    bool numeric = !parts.isEmpty();
    for (const QString &p : parts) {
      bool ok = false;
      p.toInt(&ok);
      numeric = numeric && ok;
    }
    if (numeric) return a;
  }
  return QString();
}

bool ShareData::checkCameraIsLan(const QString &camID, int channel) {
  bool lan = LocalCamsMutableDict_.contains(camID);
  if (!lan) {
    const std::shared_ptr<CamInfo> rec = GetCamInfo(camID);
    const QString host = getLocalIPAddress();
    if (rec && !rec->camIP_str().isEmpty() && !host.isEmpty()) {
      const QStringList a = rec->camIP_str().split(QLatin1Char('.')), b = host.split(QLatin1Char('.'));
      lan = a.size() >= 3 && b.size() >= 3 && a.mid(0, 3) == b.mid(0, 3);
    }
  }
  if (lan && lan_hook_) lan_hook_(camID, channel);
  return lan;
}

// ---------------------------------------------------------------------------------------------
// Replies

void ShareData::handleDatagram(const QByteArray &datagram) {
  // Replies change the shared dictionaries and emit signals, so they must arrive on the object's
  // own thread.
  Q_ASSERT(QThread::currentThread() == thread());
  const auto *data = reinterpret_cast<const uint8_t *>(datagram.constData());
  ReplyFrame f;
  // A frame that fails the check is dropped before any parser sees it. The log line for it is
  // rate-limited.
  const FrameError e = ReadReplyFrame(data, static_cast<size_t>(datagram.size()), &f);
  if (e != FrameError::None) {
    if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_rate_drop))
      print_log("\n ShareData - reply of %lld bytes dropped: %s\n", static_cast<long long>(datagram.size()),
                FrameErrorText(e));
    return;
  }
  const unsigned type = f.type;
  switch (type) {
    case WSQ_MSG_PLAY_REP:
      UpdateFwAndConfigVersion(datagram);
      return;
    case WSQ_MSG_AUTO_SEARCH_REP:
      ProcessAutoSearchReplyMsg(datagram);
      return;
    case WSQ_MSG_CAMID_ONLINE_STATUS_REP:
      ProcessCamIDOnlineStatusMsg(datagram);
      return;
    case WSQ_MSG_RECORDED_FILE_LIST_REP:
      ProcessRecordedFileListMsg(datagram);
      return;
    case WSQ_MSG_AUDIO_COMMAND_REP:
      ProcessAudioCommandReply(datagram);
      return;
    case WSQ_MSG_MOTOR_PATROL_CONTROL_REP:
    case WSQ_MSG_GET_PATROL_SETTINGS_REP:
    case WSQ_MSG_GET_IR_SETTINGS_REP:
    case WSQ_MSG_SET_IR_SETTINGS_REP:
    case 139:
    case 141:
    case 147:
    case 149:
    case 157:
    case 159:
    case 161:
    case 163:
      ProcessAnySettingsReplyMsg(datagram);
      return;
    default:
      // Among types not listed above, only odd ones from 89 to 133 go to the settings parser. For
      // example, 91 goes there, while 90 is logged as unknown.
      if (type >= 89 && type <= 133 && type % 2 == 1) {
        ProcessAnySettingsReplyMsg(datagram);
        return;
      }
      if (LogOn(LOG_ERR_DETAIL) && LogRateLimit(&g_rate_unknown_type))
        print_log("\n reply listener, rx Unknown 0x%x msg_type (%s)\n", type, WsqName(kWsqMsgTypes, type));
      return;
  }
}

// Each status record in one reply goes through AddCamInfo, so a reply with several cameras emits
// one update for each.
void ShareData::ProcessCamIDOnlineStatusMsg(const QByteArray &d) {
  std::optional<OnlineStatusReply> r =
      ParseOnlineStatusReply(reinterpret_cast<const uint8_t *>(d.constData()), static_cast<size_t>(d.size()));
  if (!r) return;
  for (const StatusRecord &rec : r->records) {
    const FunctionBits &b = rec.functionBits;
    if (LogOn(LOG_INFO))
      print_log("\n FunctionBits = %2x%2x%2x%2x%2x%2x%2x\n", b[0], b[1], b[2], b[3], b[4], b[5], b[6]);
    AddCamInfo(QString::fromStdString(rec.camId), rec.modelId, rec.online != 0, Bits(b), rec.functionVersion,
               rec.functionUsage, QString::fromStdString(rec.clientModelId), rec.fwVersion);
  }
}

void ShareData::ProcessAutoSearchReplyMsg(const QByteArray &d) {
  std::optional<AutoSearchReply> r =
      ParseAutoSearchReply(reinterpret_cast<const uint8_t *>(d.constData()), static_cast<size_t>(d.size()));
  if (!r) return;
  // The search list is rebuilt from this reply alone, so cameras missing from it are no longer
  // counted as LAN cameras.
  LocalCamsMutableDict_.clear();
  for (const SearchRecord &rec : r->records)
    AddLocalCams(QString::fromStdString(rec.camId), rec.modelId, QString::fromStdString(rec.ip), Bits(rec.functionBits),
                 rec.functionVersion, rec.functionUsage);
  emit RefreshAutoSearchList();
}

// A failed reply throws away the entries gathered so far and marks the listing ended. The
// published reply carries only the type, plus the response code and failed reason when they are
// not negative. The entries themselves stay in recordedFileListArray_.
void ShareData::ProcessRecordedFileListMsg(const QByteArray &d) {
  std::optional<FileListReply> r =
      ParseFileListReply(reinterpret_cast<const uint8_t *>(d.constData()), static_cast<size_t>(d.size()));
  if (!r) return;
  if (r->failed) {
    recordedFileListArray_.clear();
    isRecordedFileListEnd_ = true;
  } else {
    // A listing may come in several replies: entries pile up until a browser empties the list.
    for (uint32_t v : r->entries) recordedFileListArray_ << v;
    isRecordedFileListEnd_ = r->end;
  }
  SettingsReply reply;
  reply.msgType = WSQ_MSG_RECORDED_FILE_LIST_REP;
  reply.window = r->window;
  reply.values.insert(QString::fromLatin1(kKeyMsgType), qlonglong{WSQ_MSG_RECORDED_FILE_LIST_REP});
  if (r->responseCode >= 0) reply.values.insert(QString::fromLatin1(kKeyResponseCode), qlonglong{r->responseCode});
  if (r->failedReason >= 0) reply.values.insert(QString::fromLatin1(kKeyFailedReason), qlonglong{r->failedReason});
  publishReply(std::move(reply));
}

void ShareData::ProcessAudioCommandReply(const QByteArray &d) {
  std::optional<AudioCommandReply> r =
      ParseAudioCommandReply(reinterpret_cast<const uint8_t *>(d.constData()), static_cast<size_t>(d.size()));
  if (!r) return;
  // Emits one MicStatusUpdate per state, in the order the reply lists them, all for the reply's
  // window.
  for (uint8_t state : r->states) emit MicStatusUpdate(state, r->window);
}

// Ignored unless the play succeeded, the firmware version is not 0, and a record for the camera
// already exists. Optional fields change the record only when the reply carries them.
void ShareData::UpdateFwAndConfigVersion(const QByteArray &d) {
  std::optional<PlayReplyVersions> r =
      ParsePlayReplyVersions(reinterpret_cast<const uint8_t *>(d.constData()), static_cast<size_t>(d.size()));
  if (!r || r->result != 0 || r->fwVersion == 0) return;
  const std::shared_ptr<CamInfo> rec = GetCamInfo(QString::fromStdString(r->camId));
  if (!rec) return;
  rec->setFw_version(r->fwVersion);
  rec->setConfig_version(r->configVersion);
  if (r->clientModelId) rec->setClientModelID(QString::fromStdString(*r->clientModelId));
  // A reply without the bits leaves the record's own.
  if (r->functionBits) rec->setFunctionBits(Bits(*r->functionBits));
  if (r->lanAddress) {
    rec->setCamIP_str(QString::fromStdString(DottedAddress(r->lanAddress->data())));
    // The play asked before the camera's address was known; its channel takes the short buffer
    // from here on when the camera turns out to share this host's network.
    if (IsChannel(r->window)) checkCameraIsLan(QString::fromStdString(r->camId), r->window);
  }
}

void ShareData::ProcessAnySettingsReplyMsg(const QByteArray &d) {
  // The parser uses these translated unit words to build any uptime text it returns.
  UpTimeWords words{tr("day(s)").toStdString(), tr("hour(s)").toStdString(), tr("min(s)").toStdString(),
                    tr("sec(s)").toStdString()};
  std::optional<ParsedSettingsReply> r =
      ParseSettingsReply(reinterpret_cast<const uint8_t *>(d.constData()), static_cast<size_t>(d.size()), words);
  if (!r) return;
  SettingsReply reply;
  reply.msgType = r->msgType;
  reply.window = r->window;
  if (r->camId) reply.camID = QString::fromStdString(*r->camId);
  for (const auto &[key, value] : r->values) reply.values.insert(QString::fromStdString(key), ToVariant(value));
  publishReply(std::move(reply));

  // The reply is published first. The features signal follows, and it is emitted even when the ID
  // check fails, in which case it carries an empty string.
  if (r->msgType == WSQ_MSG_GET_ALL_SUPPORTED_TYPES_REP && !r->supportedTypes.empty()) {
    QString features;
    if (r->camId && r->camId->size() == 9) {
      QVariantMap types;
      // Each supported type becomes a key in decimal text with the value 1, which is the form
      // SupportedFeatures reads.
      for (uint8_t t : r->supportedTypes) types.insert(QString::number(t), 1);
      features = QString::number(getSupportedFeaturesFromAnySettingsReply(&types, QString::fromStdString(*r->camId)));
    } else if (LogOn(LOG_ERR_DETAIL)) {
      print_log("\n [%s:%d] Err - camid nil or not 9 digit-long!\n", __func__, __LINE__);
    }
    emit sendQueryingForGetAllSupportedTypes(features);
  }
}

// AnySettingsData_ always mirrors the values of the last reply the store kept, so readers that
// poll it see the same data as the signal.
void ShareData::publishReply(SettingsReply reply) {
  // A copy: a receiver may publish or begin another exchange while it holds the reply.
  const SettingsReply kept = store_.publish(std::move(reply));
  AnySettingsData_ = kept.values;
  emit settingsReplyArrived(kept);
}

// Clearing first keeps a page from reading the previous exchange's values before its own reply
// arrives. The store decides which camera, types and window a reply must match.
SettingsTicket ShareData::beginSettingsExchange(const QString &camID, const QList<int> &acceptedTypes, int window) {
  AnySettingsData_.clear();
  return store_.begin(camID, acceptedTypes, window);
}

}  // namespace ostrel::link
