// The SD-card recordings list of one camera at a time, on the GUI thread: asks the engine for the
// list (request 78 on window 6), reads the shared model once a second until the last part has
// arrived, deletes a recording (request 156) and asks for a recording to be played. The list view
// and its spinner sit on top and follow the signals.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <vector>

#include "browse/sd_list.h"
#include "link/reply_store.h"

namespace ostrel::browse {

struct SdListDeps {
  std::function<int(const QString &camID, const QString &password)> sendList;   // default: request 78
  std::function<int(const QString &camID, uint32_t startTime)> sendDelete;      // default: request 156
  std::function<bool()> sdPlaying;  // default: channel 6 plays an SD-card recording
  int pollMs = 1000;
};

class SdListController : public QObject {
  Q_OBJECT

 public:
  explicit SdListController(SdListDeps deps = {}, QObject *parent = nullptr);

  // Selecting a camera: abandons a running listing and starts a new one.
  void retrieveFileListFromSD(const QString &camID, const QString &password, const QString &camName = QString());
  // Forgets the list and the camera and stops a running poll.
  void clearDateArray();
  // Deletes the recording of a day key and time, unless tile 6 plays that recording.
  void deleteRecording(const QString &dayKey, const QString &time);
  // Whether a delete of this start time would be refused now (tile 6 plays it); asked before the
  // confirmation so the user is never asked about a delete that cannot happen.
  bool deleteRefusedFor(const QString &time) const { return SdDeleteRefused(deps_.sdPlaying(), time, playing_time_); }
  // A double-click on a time row: emits handleSDFileListDoubleClickedPlay.
  void play(const QString &dayKey, const QString &time);

  const QString &selectedCamera() const { return cam_id_; }
  const std::vector<SdDay> &days() const { return days_; }
  bool listing() const { return list_timer_.isActive(); }
  bool deleting() const { return delete_timer_.isActive(); }
  const QString &currentPlaySDCardFileName() const { return playing_time_; }

 signals:
  void listShown(bool complete);               // days() changed; complete once the end mark came
  void failed(const QString &key);             // an alert; the camera is forgotten
  void deleteRefused(const QString &time);     // "the file %@ can not be deleted while is playing."
  void deleteDone(bool ok);                    // "delete file success" / "delete file failed"
  void handleSDFileListDoubleClickedPlay(const QVariantMap &info);  // camName, camID, camPassword, file
  // A listing or a delete runs (the spinner turns) or neither does.
  void busyChanged(bool busy);

 private:
  void listTick();
  void deleteTick();
  void emitBusy() { emit busyChanged(listing() || deleting()); }

  SdListDeps deps_;
  QString cam_id_, password_, cam_name_, playing_time_;
  std::vector<SdDay> days_;
  SdListPoll list_poll_;
  SdDeletePoll delete_poll_;
  ostrel::link::SettingsTicket list_ticket_, delete_ticket_;
  QTimer list_timer_, delete_timer_;
};

}  // namespace ostrel::browse
