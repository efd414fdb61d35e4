// The supported-types chain: one camera of the camera list at a time is asked which settings it
// supports, skipping cameras whose bits are known. Answers are matched by camera ID, so a reply
// for another camera never moves the chain; positions are bounded by the current leaf list, so
// cameras added, moved or deleted meanwhile cannot walk it past the end.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace ostrel::tree {

class SupportedTypesChain {
 public:
  // One step with the leaf list's IDs and feature bits (in leaf order), for a call without an
  // answer (start, a camera added or edited, an answer that named no camera). Returns the ID to
  // ask now, or a null text.
  QString step(const QStringList &ids, const QList<int> &features);
  // An answer for `camID`, after its bits were stored on the leaves. Advances only when that
  // camera's answer was awaited (or nothing was awaited).
  QString answer(const QString &camID, const QStringList &ids, const QList<int> &features);

  bool waiting() const { return waiting_; }
  int checkedIndex() const { return checked_; }
  const QString &awaitedID() const { return awaited_; }

 private:
  QString advance(const QStringList &ids, const QList<int> &features);
  void reset();

  int checked_ = 0;
  int current_ = 0;
  bool waiting_ = false;
  QString awaited_;
};

}  // namespace ostrel::tree
