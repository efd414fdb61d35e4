// Start-up as one ordered list of named steps. Each part of the viewer adds its own steps at
// the place its work belongs (before or after a named step); running the list logs every step's
// name, so the order is visible and testable.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace ostrel::app {

class StartupSequence {
 public:
  // A step returns false to end start-up there (it has told the user why).
  using Step = std::function<bool()>;

  void append(const QString &name, Step step);
  // False when `anchor` is not in the list (the step is then not added).
  bool insertBefore(const QString &anchor, const QString &name, Step step);
  bool insertAfter(const QString &anchor, const QString &name, Step step);
  // Replaces a step's work, keeping its place (tests stub the engine this way).
  bool replace(const QString &name, Step step);
  bool contains(const QString &name) const;

  QStringList names() const;
  // Runs the steps in order until one returns false. True when all ran.
  bool run();
  // The steps run so far, in order; a step that stopped start-up is the last one.
  const QStringList &log() const { return log_; }
  // The step that stopped start-up, empty when none did.
  const QString &failedStep() const { return failed_; }

 private:
  struct Entry {
    QString name;
    Step step;
  };
  std::vector<Entry>::iterator find(const QString &name);

  std::vector<Entry> steps_;
  QStringList log_;
  QString failed_;
};

}  // namespace ostrel::app
