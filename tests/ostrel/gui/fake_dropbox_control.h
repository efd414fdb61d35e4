// What the Dropbox tests ask of tests/peers/fake_dropbox.py besides its API: its record of what it
// saw, and the test commands that shape its next answer.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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

// A test command ("/test/expire", "/test/refuse"): the next API call is answered as it says.
// True once the server took it.
inline bool Command(quint16 port, const char *path) {
  QNetworkAccessManager net;
  QNetworkReply *r = net.post(QNetworkRequest(At(port, path)), QByteArray());
  const bool answered = gui_test::WaitFor([&] { return r->isFinished(); });
  r->deleteLater();
  return answered && r->error() == QNetworkReply::NoError;
}

}  // namespace fake_dropbox
