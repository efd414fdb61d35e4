/*
 * Keeps a cursor over the leaf list that skips cameras with non-zero feature bits. Both step and
 * answer move it through advance, and answer ignores a reply for any camera but the awaited one.
 */
#include "tree/supported_types_chain.h"

#include <algorithm>

namespace ostrel::tree {

void SupportedTypesChain::reset() {
  checked_ = 0;
  current_ = 0;
  waiting_ = false;
  awaited_.clear();
}

QString SupportedTypesChain::advance(const QStringList &ids, const QList<int> &features) {
  const int n = static_cast<int>(std::min(ids.size(), features.size()));
  // The lists may have shrunk since the last call, so the cursor is clamped to the shorter of
  // them. Reaching the end resets the chain and returns a null text.
  checked_ = std::clamp(checked_, 0, n);
  while (checked_ != n && features[checked_] != 0) ++checked_;
  if (!waiting_) current_ = checked_;
  if (waiting_) {
    if (checked_ == n) {
      reset();
      return QString();
    }
    current_ = checked_;
  }
  if (checked_ == n) {
    reset();
    return QString();
  }
  awaited_ = ids[checked_];
  ++checked_;
  waiting_ = true;
  return awaited_;
}

QString SupportedTypesChain::step(const QStringList &ids, const QList<int> &features) {
  return advance(ids, features);
}

QString SupportedTypesChain::answer(const QString &camID, const QStringList &ids, const QList<int> &features) {
  if (waiting_ && camID != awaited_) return QString();
  return advance(ids, features);
}

}  // namespace ostrel::tree
