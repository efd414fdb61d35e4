// The settings replies, each published whole, and the tickets that tie a reply to the request that
// asked for it. A window begins an exchange just before its request goes out and polls with its
// ticket; only a reply of an accepted type, for its camera (or, for replies that name no camera,
// its window), that arrived after the ticket satisfies it. Stale and foreign replies never do.
// GUI thread only.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <deque>
#include <optional>

namespace ostrel::link {

struct SettingsReply {
  int msgType = 0;
  int window = -1;      // TLV 1 of the reply, -1 when it had none
  QString camID;        // "camID_s", null when the reply named no camera
  QVariantMap values;   // the keys of the reply store
  uint64_t serial = 0;  // arrival order, from 1
};

struct SettingsTicket {
  QString camID;
  QList<int> acceptedTypes;
  int window = -1;     // replies without a camera ID must come for this window; -1: any
  uint64_t after = 0;  // only replies that arrive later count
};

class ReplyStore {
 public:
  // How many recent replies are kept for tickets still polling.
  static constexpr size_t kHistory = 32;

  // Numbers the reply and keeps it; returns it as kept.
  const SettingsReply &publish(SettingsReply reply);
  SettingsTicket begin(const QString &camID, const QList<int> &acceptedTypes, int window) const;
  // The newest reply that satisfies the ticket.
  std::optional<SettingsReply> replyFor(const SettingsTicket &ticket) const;
  static bool satisfies(const SettingsReply &reply, const SettingsTicket &ticket);
  const SettingsReply *last() const { return history_.empty() ? nullptr : &history_.back(); }

 private:
  std::deque<SettingsReply> history_;
  uint64_t serial_ = 0;
};

}  // namespace ostrel::link

Q_DECLARE_METATYPE(ostrel::link::SettingsReply)
