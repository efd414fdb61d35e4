#include "app/instance_raise.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>

#include "app/single_instance.h"
#include "base/log.h"

namespace ostrel::app {

namespace {
// The one request there is; anything else on the socket is read and dropped.
constexpr char kRaise[] = "raise\n";
}  // namespace

RaiseServer::RaiseServer(QString folder, QObject *parent) : QObject(parent), path_(socketPath(std::move(folder))) {}

RaiseServer::~RaiseServer() {
  if (server_ != nullptr) server_->close();
}

QString RaiseServer::socketPath(QString folder) {
  if (folder.isEmpty()) folder = SingleInstance::defaultFolder();
  return folder + QStringLiteral("/ostrel.raise");
}

bool RaiseServer::listen() {
  if (server_ == nullptr) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket *peer = server_->nextPendingConnection()) {
        QPointer<QLocalSocket> guard(peer);
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, guard] {
          if (!guard) return;
          const QByteArray got = guard->read(64);
          if (got.startsWith(kRaise)) emit raiseRequested();
          guard->disconnectFromServer();
        });
      }
    });
  }
  // Only the lock holder gets here, so a socket file that is there was left by a viewer that died.
  QLocalServer::removeServer(path_);
  if (server_->listen(path_)) return true;
  if (LogOn(LOG_ERR))
    print_log("\n raise socket %s: %s\n", path_.toLocal8Bit().constData(), server_->errorString().toLocal8Bit().constData());
  return false;
}

bool RaiseServer::askToRaise(const QString &path, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kRaise);
  // Written is delivered: the viewer reads what a closed socket left, so there is no answer to
  // wait for.
  const bool sent = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  return sent;
}

void RaiseWindow(QWidget *window) {
  if (window == nullptr) return;
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace ostrel::app
