// A firmware server on loopback, as the viewer's settings name one: it serves its JSON catalogue
// for every ".json" request and answers anything else "404 Not Found" (the text catalogue is not
// kept here), and it records the paths asked for.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>

namespace gui_test {

class CatalogueServer {
 public:
  explicit CatalogueServer(QByteArray json);
  // Listens on 127.0.0.1 at a port of the system's choice.
  bool listen();
  // The catalogue address for the settings ("http://127.0.0.1:<port>/fw").
  QString base() const;
  // The path of each request, in order of arrival.
  const QList<QByteArray> &paths() const { return paths_; }
  // How many catalogues it has served.
  int answered() const { return answered_; }

 private:
  QTcpServer server_;
  QByteArray json_;
  QList<QByteArray> paths_;
  int answered_ = 0;
};

}  // namespace gui_test
