/*
 * Numbers each settings reply as it is published, keeps only the newest kHistory of them, and
 * answers a ticket's poll by scanning that history newest first for a reply newer than the ticket
 * that matches its types and its camera or window.
 */
#include "link/reply_store.h"

namespace ostrel::link {

const SettingsReply &ReplyStore::publish(SettingsReply reply) {
  reply.serial = ++serial_;
  history_.push_back(std::move(reply));
  while (history_.size() > kHistory) history_.pop_front();
  return history_.back();
}

SettingsTicket ReplyStore::begin(const QString &camID, const QList<int> &acceptedTypes, int window) const {
  return SettingsTicket{camID, acceptedTypes, window, serial_};
}

bool ReplyStore::satisfies(const SettingsReply &reply, const SettingsTicket &ticket) {
  if (reply.serial <= ticket.after) return false;
  if (!ticket.acceptedTypes.contains(reply.msgType)) return false;
  if (!reply.camID.isNull()) return reply.camID == ticket.camID;
  // Patrol, night-mode and file-list replies name no camera: the window they answer stands in.
  return ticket.window < 0 || reply.window == ticket.window;
}

std::optional<SettingsReply> ReplyStore::replyFor(const SettingsTicket &ticket) const {
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    // Serials rise toward the back, so once one is no newer than the ticket, none further back can
    // be.
    if (it->serial <= ticket.after) break;
    if (satisfies(*it, ticket)) return *it;
  }
  return std::nullopt;
}

}  // namespace ostrel::link
