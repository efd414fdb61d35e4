/*
 * Drives one camera's SD-card listing and deletes through the engine's shared data.
 * retrieveFileListFromSD clears the shared list, opens a settings exchange for the reply, sends
 * the request and starts a timer. Each listTick feeds the shared state to SdListPoll and turns the
 * outcome into days_ and signals. deleteRecording works the same way with SdDeletePoll, and a
 * successful delete relists the same camera. play only builds the file name and emits it.
 * busyChanged reports whether either timer is running.
 */
#include "sd_list_controller.h"

#include "link/link_state.h"
#include "link/requests.h"
#include "link/share_data.h"

namespace ostrel::browse {

namespace lk = ostrel::link;

namespace {
// These are the reply message types the two exchanges wait for; 157 is also the type that
// SdDeletePoll checks for.
constexpr int kListReply = 79;
constexpr int kDeleteReply = 157;
// The same window number is used for both requests, for both exchanges, and for the default
// playing flag.
constexpr int kWindow = 6;
}  // namespace

SdListController::SdListController(SdListDeps deps, QObject *parent) : QObject(parent), deps_(std::move(deps)) {
  // Only empty dependencies get the link-layer defaults, so supplied functions are used as given.
  if (!deps_.sendList)
    deps_.sendList = [](const QString &id, const QString &pw) {
      return lk::retrieveRemoteStorageFileList(id.toStdString(), pw.toStdString(), 0);
    };
  if (!deps_.sendDelete)
    deps_.sendDelete = [](const QString &id, uint32_t t) {
      return lk::deleteRemoteStorageFileList(id.toStdString(), t, kWindow);
    };
  if (!deps_.sdPlaying) deps_.sdPlaying = [] { return lk::SD_playingFlag[kWindow].load(); };
  list_timer_.setInterval(deps_.pollMs);
  delete_timer_.setInterval(deps_.pollMs);
  connect(&list_timer_, &QTimer::timeout, this, &SdListController::listTick);
  connect(&delete_timer_, &QTimer::timeout, this, &SdListController::deleteTick);
}

void SdListController::retrieveFileListFromSD(const QString &camID, const QString &password, const QString &camName) {
  // Stopping first keeps a tick of the previous listing from reading the shared array that is
  // reset below.
  list_timer_.stop();
  cam_id_ = camID;
  password_ = password;
  // A null name keeps the previous one, which is how the relist after a delete keeps the camera's
  // name.
  if (!camName.isNull()) cam_name_ = camName;
  // No signal is emitted here, so the model keeps showing its own copy until the next listShown or
  // failed.
  days_.clear();
  lk::ShareData *sd = lk::ShareData::instance();
  // The shared array and the end flag are reset so that data left from an earlier request is not
  // read as this reply.
  sd->setRecordedFileListArray({});
  sd->setIsRecordedFileListEnd(false);
  list_ticket_ = sd->beginSettingsExchange(QString(), {kListReply}, kWindow);
  deps_.sendList(camID, password);
  list_poll_.start();
  list_timer_.start();
  // This comes after the timer starts, so it reports busy.
  emitBusy();
}

// Only the listing timer is stopped; a running delete keeps its timer, and busy stays true.
void SdListController::clearDateArray() {
  list_timer_.stop();
  days_.clear();
  cam_id_.clear();
  password_.clear();
  emitBusy();
}

void SdListController::listTick() {
  lk::ShareData *sd = lk::ShareData::instance();
  const std::optional<lk::SettingsReply> reply = sd->replyFor(list_ticket_);
  // Without a reply the map is empty; the poll can still decide from the shared array.
  const QVariantMap values = reply ? reply->values : QVariantMap();
  SdListPoll::Outcome out = list_poll_.poll(sd->recordedFileListArray(), sd->isRecordedFileListEnd(), values);
  switch (out.step) {
    case SdListPoll::Step::kWait:
      return;
    case SdListPoll::Step::kPartial:
      days_ = std::move(out.days);
      // The timer keeps running, so busy is unchanged and not emitted.
      emit listShown(false);
      return;
    case SdListPoll::Step::kDone:
      // Stopping before emitBusy makes it report not busy, unless a delete is running.
      list_timer_.stop();
      days_ = std::move(out.days);
      emitBusy();
      emit listShown(true);
      return;
    case SdListPoll::Step::kFailed:
      list_timer_.stop();
      days_.clear();
      // Clearing the camera makes later deleteRecording and play calls fail their empty-camera
      // checks; the password is kept.
      cam_id_.clear();
      emitBusy();
      emit failed(out.failKey);
      return;
  }
}

void SdListController::deleteRecording(const QString &dayKey, const QString &time) {
  // The refusal is checked first, so a refused delete sends nothing and starts no timer.
  if (SdDeleteRefused(deps_.sdPlaying(), time, playing_time_)) {
    emit deleteRefused(time);
    return;
  }
  const std::optional<int64_t> start = SdStartTime(dayKey, time);
  // The start time must fit sendDelete's uint32_t. A malformed text, a forgotten camera or an
  // out-of-range time ends at once with deleteDone(false).
  if (!start || cam_id_.isEmpty() || *start < 0 || *start > 0xFFFFFFFFll) {
    emit deleteDone(false);
    return;
  }
  delete_ticket_ = lk::ShareData::instance()->beginSettingsExchange(cam_id_, {kDeleteReply}, kWindow);
  deps_.sendDelete(cam_id_, static_cast<uint32_t>(*start));
  delete_poll_.start();
  delete_timer_.start();
  emitBusy();
}

void SdListController::deleteTick() {
  const std::optional<lk::SettingsReply> reply = lk::ShareData::instance()->replyFor(delete_ticket_);
  QVariantMap values;
  if (reply) {
    values = reply->values;
    // The reply's message type is copied into the map because SdDeletePoll checks it there; with
    // no reply the map stays empty and the tick only counts.
    values.insert(QStringLiteral("msgType_i"), reply->msgType);
  }
  const SdDeletePoll::Step step = delete_poll_.poll(values);
  if (step == SdDeletePoll::Step::kWait) return;
  delete_timer_.stop();
  emitBusy();
  const bool ok = step == SdDeletePoll::Step::kDeleted;
  // deleteDone is emitted before the relist starts, so listeners see the result before the new
  // listing's signals.
  emit deleteDone(ok);
  // The name is left out, so the stored one is kept.
  if (ok) retrieveFileListFromSD(cam_id_, password_);
}

void SdListController::play(const QString &dayKey, const QString &time) {
  const std::optional<QString> file = SdPlayFileName(dayKey, time);
  if (!file || cam_id_.isEmpty()) return;
  // Remembered so that a later delete of this time can be refused; the refusal also requires the
  // playing flag.
  playing_time_ = time;
  emit handleSDFileListDoubleClickedPlay({{QStringLiteral("camName"), cam_name_},
                                          {QStringLiteral("camID"), cam_id_},
                                          {QStringLiteral("camPassword"), password_},
                                          {QStringLiteral("file"), *file}});
}

}  // namespace ostrel::browse
