// Viewer requests read and routed into a dry engine: the window and slot tables are real, the
// camera side is replaced by calls that only return, and every reply goes to a loopback socket
// that is drained after each input. Windows 1 and 2 hold a direct and a tunnel-carried slot so
// stop, talk-back and the job path all meet open connections.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/P2Pc.h"
#include "base/log.h"
#include "lookup/online_status.h"
#include "jobs/osr_request.h"
#include "core/sock_table.h"
#include "jobs/viewer_jobs.h"
#include "local/wsq_msg.h"

namespace {

int OpenLoopback() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  return fd;
}

sockaddr_in AddrOf(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  return a;
}

int Control(int, uint8_t, uint8_t, uint8_t, const INTERNAL_MSG_CONTAINER_T *) { return 0; }
int OverMedia(SOCKFD_INFO_NAME *, int, uint8_t, uint8_t, const INTERNAL_MSG_CONTAINER_T *) { return 0; }
int Locate(const uint8_t *, SOCKFD_INFO_NAME *, uint8_t) { return 0; }
int Query(const uint8_t *, SOCKFD_INFO_NAME *, uint8_t, uint32_t) { return 0; }
int Open(MULTI_SOCKFD_NAME *, const uint8_t *, const char *, const uint8_t *, int, uint8_t, uint32_t, uint8_t,
         uint8_t) {
  return 0;
}
void Shutdown(int) {}

struct Dry {
  int viewer, camera;
  sockaddr_in from;
};

Dry &dry() {
  static Dry d = [] {
    debugFilter = 0;
    debugLevel = 0;
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    Dry s{};
    s.viewer = OpenLoopback();
    s.camera = OpenLoopback();
    s.from = AddrOf(s.viewer);
    InitMsockfd(&Msockfd);
    InitWindowInfo();
    sockfd2ap = OpenLoopback();
    apSockAddr = s.from;
    OSR_listenPort = ntohs(s.from.sin_port);
    CameraCallTable &c = CameraCalls();
    c = CameraCallTable{Control, OverMedia, Locate, Query, Open, nullptr};
    SetEngineShutdownCallback(Shutdown);
    return s;
  }();
  return d;
}

SOCKFD_INFO_NAME *Attach(int window, int pos, uint8_t type, int peer) {
  SOCKFD_INFO_NAME *slot = GetFreeSockInfo(&Msockfd, "fuzz");
  if (slot == nullptr) abort();  // every input starts from an empty table
  slot->sockfd = dup(peer);
  slot->sockfd_type = type;
  slot->peer_addr = AddrOf(dry().camera);
  slot->state = STATE_MEDIA;
  windowInfo[window].sock_info[pos] = slot;
  return slot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Dry &d = dry();
  goDie = 0;
  SOCKFD_INFO_NAME *listener = GetFreeSockInfo(&Msockfd, "listen for Ostrel");
  listener->sockfd = dup(d.viewer);
  listener->direction = DIRECTION_OSR_LISTENER;
  Attach(1, 1, SOCKFD_TYPE_CAMERA, d.camera);
  Attach(2, 3, SOCKFD_TYPE_TUNNEL, d.camera);
  Attach(2, 4, SOCKFD_TYPE_TUNNEL, d.camera);

  ProcessViewerRequest(&Msockfd, listener, data, static_cast<int>(size), &d.from);
  // An online-status request starts the check thread; each input ends it, as the engine's Stop
  // would, so no thread outlives the run.
  StopOnlineStatusCheck();

  for (int w = 0; w < kMaxWindows; ++w) CloseWindowInfo(static_cast<int8_t>(w));
  for (auto &s : Msockfd.sock)
    if (s.sock_flags & SOCK_FLAG_IN_USE) FreeSockInfo(&s);
  uint8_t sink[2048];
  while (recv(d.viewer, sink, sizeof sink, 0) > 0) {
  }
  while (recv(d.camera, sink, sizeof sink, 0) > 0) {
  }
  return 0;
}
