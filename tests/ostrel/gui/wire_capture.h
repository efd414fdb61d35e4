// The engine port's traffic captured by tshark's capture engine and decoded by python's struct,
// apart from any code of the system: an independent check of what the viewer puts on the wire.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ostrel/gui/gui_test_support.h"

namespace wire_test {

// The engine port's traffic as the capture engine of tshark (dumpcap) writes it. A mark datagram
// sent to the same port brackets the requests: once the mark is in the file, so is all before it.
class WireCapture {
 public:
  ~WireCapture() {
    if (proc_.state() != QProcess::NotRunning) {
      proc_.terminate();
      proc_.waitForFinished(5000);
    }
    if (fd_ >= 0) close(fd_);
  }
  bool start(uint16_t port) {
    port_ = port;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    file_ = dir_.filePath(QStringLiteral("engine.pcapng"));
    proc_.start(QStringLiteral("dumpcap"), {QStringLiteral("-q"), QStringLiteral("-i"), QStringLiteral("lo"),
                                            QStringLiteral("-f"), QStringLiteral("udp port %1").arg(port),
                                            QStringLiteral("-w"), file_});
    return proc_.waitForStarted(5000) && mark("start");
  }
  // Stops the capture; the file to read.
  QString finish() {
    const bool ended = mark("end");
    proc_.terminate();
    proc_.waitForFinished(5000);
    return ended ? file_ : QString();
  }

 private:
  bool mark(const char *what) {
    const QByteArray text = QByteArray("ostrel capture mark: ") + what;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return gui_test::WaitFor(
        [&] {
          sendto(fd_, text.constData(), size_t(text.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
          QThread::msleep(20);
          QFile f(file_);
          return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
        },
        20000);
  }

  QTemporaryDir dir_;
  QString file_;
  QProcess proc_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Decodes each request of a capture with python's struct, apart from any code of the system:
// one line per request, "<type> <tlv>=<hex> ...".
inline constexpr char kWireDecoder[] = R"PY(
import struct, subprocess, sys
out = subprocess.run(["tshark", "-r", sys.argv[1], "-n", "-T", "fields", "-e", "udp.payload"],
                     capture_output=True, text=True, check=True).stdout
for line in out.splitlines():
    data = bytes.fromhex(line.strip().replace(":", ""))
    if len(data) < 6:
        continue
    marker, length, version, msg = struct.unpack_from(">HHBB", data, 0)
    if marker != 0xABCD or length != len(data) - 4 or version != 1:
        continue
    tlvs, i, closed = [], 6, False
    while i + 2 <= len(data):
        t, n = struct.unpack_from(">BB", data, i)
        if i + 2 + n > len(data):
            break
        tlvs.append("%d=%s" % (t, data[i + 2:i + 2 + n].hex()))
        i += 2 + n
        if t == 254:
            closed = True
            break
    if closed:
        print(" ".join([str(msg)] + tlvs))
)PY";

// The TLVs of the first decoded request of `type`, as "tlv=hex" words.
inline QStringList DecodedRequest(const QString &decoded, int type) {
  for (const QString &line : decoded.split(QLatin1Char('\n'))) {
    QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!words.isEmpty() && words.takeFirst() == QString::number(type)) return words;
  }
  return {};
}

}  // namespace wire_test
