// The viewer's process-wide data model: the cameras the engine reports, the reply store of the
// settings windows, the SD-card file list, the firmware catalogues, the per-camera list kept in
// property lists, and the client-model names.
//
// Threads: the reply listener only receives; every datagram is parsed here on the GUI thread, so
// no window meets a half-parsed reply and every signal reaches its receivers on the GUI thread
// after the model has changed. ShareData is touched only on the GUI thread.
//
// Property lists (written as XML, mode 0600, in 0700 folders):
//   documents/id_array.plist, documents/id_dictionary.plist,
//   documents/map/{ipc_on_map_array, ipc_on_map_dictionary, layout_array, layout_dictionary,
//                  origin_dictionary}.plist
// A list that cannot be read is set aside as "<name>.unreadable" so that no later write destroys
// it; the map lists are kept as read and written back unchanged.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <functional>
#include <memory>

#include "link/cam_info.h"
#include "link/plist_value.h"
#include "link/reply_listener.h"
#include "link/reply_store.h"
#include "link/schedule_info.h"
#include "link/wifi_info.h"

namespace ostrel::link {

// One camera's list entry: slots 0 name, 1 password (texts), 2 3GPP setting, 3 update-icon flag,
// 4 catalogue key, 6, 9, 10 (numbers), 5 seven numbers, 7, 8 (texts). Texts are QString, numbers
// qint64, slot 5 a QVariantList of qint64.
using CameraEntry = QVariantList;
inline constexpr int kCameraEntryMaxSlot = 10;
// The fill value of a slot (what a missing or wrong-typed slot reads as).
QVariant CameraEntryFill(int slot);

class ShareData : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // The first port the reply listener tries; 0 takes the setting "reply_listener_port". No
    // listener at creation when false.
    bool startListener = true;
    uint16_t listenerPort = 0;
    // The one port the listener takes datagrams from; empty: the engine link's forwarder.
    ReplyListener::Sender listenerSender;
    // Sends the model-ID query (12-byte records, one per camera ID); may be set later.
    std::function<void(const QByteArray &records)> modelIdQuerySender;
  };

  // The process's model, created on first call (GUI thread) with default options.
  static ShareData *instance();

  explicit ShareData(Options options, QObject *parent = nullptr);
  ~ShareData() override;

  // ---- reply listener ----
  // Starts the listener unless it runs: at the options' port, or when another process holds that
  // one at the next free one (reply_listener.h). True when it runs; listenerPort() is then the
  // port the engine link must forward to.
  bool startListener();
  bool listenerRunning() const { return listener_.running(); }
  // The port the listener holds (0: none).
  uint16_t listenerPort() const { return listener_.port(); }
  QString listenerError() const { return listener_.error(); }
  // Datagrams the listener dropped because they did not come from the link's forwarder.
  uint64_t listenerDroppedForeign() const { return listener_.droppedForeign(); }
  // Stops and joins the listener thread (also done by the destructor).
  void stopListener() { listener_.stop(); }

  // ---- the model-ID query of creation ----
  // Installs the sender and sends the query prepared at creation, if it is still waiting.
  void setModelIdQuerySender(std::function<void(const QByteArray &records)> sender);
  // The records of a query that had no sender yet (empty once sent).
  QByteArray pendingModelIdQuery() const { return pending_query_; }
  // 12 bytes per nine-digit ID: 2, 10, the nine digits, 0. Other IDs get no record.
  static QByteArray ModelIdQueryRecords(const QStringList &ids);

  // ---- the reply store ----
  // Called just before a settings request goes out: empties AnySettingsData and returns the
  // ticket its poll presents. `window` matters for replies that name no camera; -1 accepts any,
  // the default, since the engine answers settings jobs on its job window whatever the request named.
  SettingsTicket beginSettingsExchange(const QString &camID, const QList<int> &acceptedTypes, int window = -1);
  // The reply that answers the ticket, once it has arrived.
  std::optional<SettingsReply> replyFor(const SettingsTicket &ticket) const { return store_.replyFor(ticket); }
  const SettingsReply *lastSettingsReply() const { return store_.last(); }

  // ---- property lists ----
  // Writes the seven lists; false when any write failed (the old files then stay).
  bool WriteToFile();
  void updateIDDictionaryForCamID(const QString &camID, int index, const QVariant &value);

  // ---- camera records ----
  std::shared_ptr<CamInfo> GetCamInfo(const QString &camID);
  int AddCamInfo(const QString &camID, uint32_t modelID, bool isOnline, const CamInfo::FunctionBits &functionBits,
                 int32_t functionVersion, int32_t functionUsage, const QString &clientModelID, uint32_t fwVersion);
  int AddLocalCams(const QString &camID, uint32_t modelID, const QString &camIP,
                   const CamInfo::FunctionBits &functionBits, int32_t functionVersion, int32_t functionUsage);
  int32_t getSupportedFeaturesFromAnySettingsReply(const QVariantMap *types, const QString &camID);
  static bool isFeature(int32_t feature, int32_t featureSet) { return (feature & featureSet) != 0; }
  // On the LAN when the last search found it, or when its address shares the host's first three
  // octets. Sets the engine link's LAN flag of the channel through the hook when it is. A play
  // reply that tells a camera's address asks again for its window: a camera reached by ID is
  // known to be on this LAN only from then on.
  bool checkCameraIsLan(const QString &camID, int channel);
  void setChannelLanHook(std::function<void(const QString &camID, int channel)> hook) { lan_hook_ = std::move(hook); }
  // The host's first IPv4 address other than 127.0.0.1 (case-insensitive text order); null when none.
  QString getLocalIPAddress() const;
  // Tests give the host addresses instead of the machine's interfaces.
  void setHostAddressesForTest(std::optional<QStringList> addresses) { host_addresses_ = std::move(addresses); }

  // ---- accessors ----
  const QStringList &IDArray() const { return IDArray_; }
  void setIDArray(const QStringList &v) { IDArray_ = v; }
  const QHash<QString, std::shared_ptr<CamInfo>> &CamInfoMutableDict() const { return CamInfoMutableDict_; }
  const QHash<QString, std::shared_ptr<CamInfo>> &LocalCamsMutableDict() const { return LocalCamsMutableDict_; }
  // A copy of the last settings reply's values (empty after beginSettingsExchange).
  const QVariantMap &AnySettingsData() const { return AnySettingsData_; }
  void setAnySettingsData(const QVariantMap &v) { AnySettingsData_ = v; }
  const QMap<QString, CameraEntry> &IDDictionary() const { return IDDictionary_; }
  void setIDDictionary(const QMap<QString, CameraEntry> &v) { IDDictionary_ = v; }
  const plist::Value &IPConMapArray() const { return IPConMapArray_; }
  void setIPConMapArray(const plist::Value &v) { IPConMapArray_ = v; }
  const plist::Value &IPConMapDictionary() const { return IPConMapDictionary_; }
  void setIPConMapDictionary(const plist::Value &v) { IPConMapDictionary_ = v; }
  const plist::Value &LayoutArray() const { return LayoutArray_; }
  void setLayoutArray(const plist::Value &v) { LayoutArray_ = v; }
  const plist::Value &LayoutDictionary() const { return LayoutDictionary_; }
  void setLayoutDictionary(const plist::Value &v) { LayoutDictionary_ = v; }
  const plist::Value &OriginDictionary() const { return OriginDictionary_; }
  void setOriginDictionary(const plist::Value &v) { OriginDictionary_ = v; }
  const QList<uint32_t> &recordedFileListArray() const { return recordedFileListArray_; }
  void setRecordedFileListArray(const QList<uint32_t> &v) { recordedFileListArray_ = v; }
  bool isRecordedFileListEnd() const { return isRecordedFileListEnd_; }
  void setIsRecordedFileListEnd(bool v) { isRecordedFileListEnd_ = v; }
  bool AutoRotate() const { return AutoRotate_; }
  void setAutoRotate(bool v) { AutoRotate_ = v; }
  bool isAppActive() const { return isAppActive_; }
  void setIsAppActive(bool v) { isAppActive_ = v; }
  const QVariantMap &LatestVersionInfoDict() const { return LatestVersionInfoDict_; }
  void setLatestVersionInfoDict(const QVariantMap &v) { LatestVersionInfoDict_ = v; }
  const QVariantList &sd_CardPlaybackItemArray() const { return sd_CardPlaybackItemArray_; }
  void setSd_CardPlaybackItemArray(const QVariantList &v) { sd_CardPlaybackItemArray_ = v; }
  const QVariantMap &lastesVersionInfo_Dict_For_HTTP() const { return lastesVersionInfo_Dict_For_HTTP_; }
  void setLastesVersionInfo_Dict_For_HTTP(const QVariantMap &v) { lastesVersionInfo_Dict_For_HTTP_ = v; }
  const QMap<QString, QString> &clientModelMapping() const { return clientModelMapping_; }
  const QVariantMap &FWVersionInfo() const { return FWVersionInfo_; }
  void setFWVersionInfo(const QVariantMap &v) { FWVersionInfo_ = v; }

 public slots:
  // One forwarded reply, on the GUI thread: dispatched by its message type and parsed into the
  // model. Malformed datagrams change nothing.
  void handleDatagram(const QByteArray &datagram);

 signals:
  void RefreshAutoSearchList();
  void handleUpdateCamInfo(std::shared_ptr<ostrel::link::CamInfo> camInfo);
  void MicStatusUpdate(int micStatus, int window);
  // The feature set as decimal text; a null text when the reply named no valid camera. The main
  // window emits it too, to start a supported-types query.
  void sendQueryingForGetAllSupportedTypes(const QString &featureSet);
  void settingsReplyArrived(const ostrel::link::SettingsReply &reply);

 private:
  void loadLists();
  bool migrateLegacyLists();
  plist::Value loadMapList(const QString &name, plist::Value::Type type);
  void sendModelIdQuery(const QStringList &ids);

  void ProcessCamIDOnlineStatusMsg(const QByteArray &d);
  void ProcessAutoSearchReplyMsg(const QByteArray &d);
  void ProcessRecordedFileListMsg(const QByteArray &d);
  void ProcessAudioCommandReply(const QByteArray &d);
  void UpdateFwAndConfigVersion(const QByteArray &d);
  void ProcessAnySettingsReplyMsg(const QByteArray &d);
  void publishReply(SettingsReply reply);

  ReplyListener listener_;
  uint16_t listener_first_port_ = 0;
  ReplyListener::Sender listener_sender_;
  std::function<void(const QByteArray &)> query_sender_;
  QByteArray pending_query_;
  ReplyStore store_;
  std::function<void(const QString &, int)> lan_hook_;
  std::optional<QStringList> host_addresses_;

  QStringList IDArray_;
  QHash<QString, std::shared_ptr<CamInfo>> CamInfoMutableDict_;
  QHash<QString, std::shared_ptr<CamInfo>> LocalCamsMutableDict_;
  QVariantMap AnySettingsData_;
  QMap<QString, CameraEntry> IDDictionary_;
  plist::Value IPConMapArray_ = plist::Value::array();
  plist::Value IPConMapDictionary_ = plist::Value::dict();
  plist::Value LayoutArray_ = plist::Value::array();
  plist::Value LayoutDictionary_ = plist::Value::dict();
  plist::Value OriginDictionary_ = plist::Value::dict();
  // Lists that could not be read nor moved aside: they stay the user's and are never written over.
  QSet<QString> kept_in_place_;
  QList<uint32_t> recordedFileListArray_;
  bool isRecordedFileListEnd_ = false;
  bool AutoRotate_ = false;
  bool isAppActive_ = false;
  QVariantMap LatestVersionInfoDict_;
  QVariantList sd_CardPlaybackItemArray_;
  QVariantMap lastesVersionInfo_Dict_For_HTTP_;
  QMap<QString, QString> clientModelMapping_;
  QVariantMap FWVersionInfo_;
};

}  // namespace ostrel::link
