/*
 * Serves one fixed JSON body over HTTP on loopback and records the path of each request. Each
 * accepted socket gathers bytes until its headers end, then closes after its reply: 200 with the
 * body for a GET whose path contains ".json", else 404.
 */
#include "ostrel/gui/catalogue_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <memory>

namespace gui_test {

CatalogueServer::CatalogueServer(QByteArray json) : json_(std::move(json)) {
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
    while (QTcpSocket *s = server_.nextPendingConnection()) {
      // Each connection gathers its own request: the viewer fetches its two catalogues at once.
      auto request = std::make_shared<QByteArray>();
      QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, request] {
        *request += s->readAll();
        // Waits for the blank line that ends the headers; any request body is ignored.
        if (!request->contains("\r\n\r\n")) return;
        const QByteArray line = request->left(request->indexOf("\r\n"));
        request->clear();
        const QByteArray path = line.split(' ').value(1);
        // Recorded before the check, so refused paths appear too.
        paths_ << path;
        if (!line.startsWith("GET ") || !path.contains(".json")) {
          s->write("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
          s->disconnectFromHost();
          return;
        }
        ++answered_;
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(json_.size()) + "\r\n\r\n" + json_);
        s->disconnectFromHost();
      });
    }
  });
}

// Port 0 lets the system choose a free port, which base() then reads.
bool CatalogueServer::listen() { return server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }

QString CatalogueServer::base() const { return QStringLiteral("http://127.0.0.1:%1/fw").arg(server_.serverPort()); }

}  // namespace gui_test
