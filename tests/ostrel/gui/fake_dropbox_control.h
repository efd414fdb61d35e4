// What the Dropbox tests ask of tests/peers/fake_dropbox.py besides its API: its record of what it
// saw, the test commands that shape its next answer, and taking it down and back up.
#pragma once

#include <signal.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QString>
#include <QUrl>

#include "ostrel/gui/gui_test_support.h"

namespace fake_dropbox {

inline QUrl At(quint16 port, const char *path) {
  return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path)));
}

// GET /test/state: what the server saw, as JSON (empty when it did not answer).
inline QJsonObject State(quint16 port) {
  QNetworkAccessManager net;
  QNetworkReply *r = net.get(QNetworkRequest(At(port, "/test/state")));
  gui_test::WaitFor([&] { return r->isFinished(); });
  r->deleteLater();
  return QJsonDocument::fromJson(r->readAll()).object();
}

// A test command ("/test/expire", "/test/refuse", "/test/fail?status=500"): the next API call is
// answered as it says. True once the server took it.
inline bool Command(quint16 port, const char *path) {
  QNetworkAccessManager net;
  QNetworkReply *r = net.post(QNetworkRequest(At(port, path)), QByteArray());
  const bool answered = gui_test::WaitFor([&] { return r->isFinished(); });
  r->deleteLater();
  return answered && r->error() == QNetworkReply::NoError;
}

// The service goes down (Down: its port closed, its connections ended, so every call is refused) or
// comes back at the same port with all it kept (Up). True once the server says it is done.
inline bool Switch(QProcess &server, int signal, const char *done) {
  if (::kill(static_cast<pid_t>(server.processId()), signal) != 0) return false;
  if (!gui_test::WaitFor([&] { return server.canReadLine(); })) return false;
  return server.readLine().trimmed() == done;
}
inline bool Down(QProcess &server) { return Switch(server, SIGUSR1, "down"); }
inline bool Up(QProcess &server) { return Switch(server, SIGUSR2, "up"); }

}  // namespace fake_dropbox
