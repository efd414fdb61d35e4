/*
 * Keeps named steps in a vector and runs them in order. Each step's name is logged before the step
 * runs, and the run stops at the first step that returns false.
 */
#include "app/startup_sequence.h"

#include <algorithm>

#include "base/log.h"

namespace ostrel::app {

std::vector<StartupSequence::Entry>::iterator StartupSequence::find(const QString &name) {
  // The search is linear; append allows duplicate names, and when they occur the first match is
  // used.
  return std::find_if(steps_.begin(), steps_.end(), [&](const Entry &e) { return e.name == name; });
}

void StartupSequence::append(const QString &name, Step step) { steps_.push_back({name, std::move(step)}); }

bool StartupSequence::insertBefore(const QString &anchor, const QString &name, Step step) {
  auto it = find(anchor);
  if (it == steps_.end()) return false;
  steps_.insert(it, {name, std::move(step)});
  return true;
}

bool StartupSequence::insertAfter(const QString &anchor, const QString &name, Step step) {
  auto it = find(anchor);
  if (it == steps_.end()) return false;
  // it + 1 is valid even when the anchor is the last entry, in which case the insert appends.
  steps_.insert(it + 1, {name, std::move(step)});
  return true;
}

bool StartupSequence::replace(const QString &name, Step step) {
  auto it = find(name);
  if (it == steps_.end()) return false;
  it->step = std::move(step);
  return true;
}

bool StartupSequence::contains(const QString &name) const {
  return std::any_of(steps_.begin(), steps_.end(), [&](const Entry &e) { return e.name == name; });
}

QStringList StartupSequence::names() const {
  QStringList out;
  for (const Entry &e : steps_) out << e.name;
  return out;
}

bool StartupSequence::run() {
  // Clearing first makes a repeated run report only its own steps.
  log_.clear();
  failed_.clear();
  for (const Entry &e : steps_) {
    log_ << e.name;
    if (LogOn(LOG_INFO)) print_log("\n start-up: %s\n", e.name.toUtf8().constData());
    // An empty Step counts as success, so a named placeholder is just logged and passes.
    if (e.step && !e.step()) {
      failed_ = e.name;
      if (LogOn(LOG_ERR)) print_log("\n start-up stopped in step %s\n", e.name.toUtf8().constData());
      return false;
    }
  }
  return true;
}

}  // namespace ostrel::app
