// The running viewer answers a second start: the second process asks it, over a local socket in
// the user's runtime folder, to bring its window to the front, then ends. The socket is made for
// the user alone (the runtime folder is the user's, and the socket's own mode allows no other).
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace ostrel::app {

class RaiseServer : public QObject {
  Q_OBJECT

 public:
  // The socket beside the lock file, in `folder` (the runtime folder when empty).
  explicit RaiseServer(QString folder = QString(), QObject *parent = nullptr);
  ~RaiseServer() override;

  static QString socketPath(QString folder = QString());
  // Listens; a socket left by a viewer that died is replaced (the caller holds the lock).
  bool listen();
  QString path() const { return path_; }

  // The second start's side: asks the viewer listening at `path` to raise its window. True when
  // the request was delivered within `timeoutMs`.
  static bool askToRaise(const QString &path, int timeoutMs);

 signals:
  void raiseRequested();

 private:
  QString path_;
  QLocalServer *server_ = nullptr;
};

// Brings `window` to the front: shown, not minimised, raised and made active.
void RaiseWindow(class QWidget *window);

}  // namespace ostrel::app
