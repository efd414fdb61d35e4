// A test socket standing for one of the engine's tunnel links, the only senders the tunnel thread
// takes datagrams from: bound on 127.0.0.1, marked as the engine marks a link it opens
// (MarkTunnelLinkSocket), and closed the engine's way (SVCloseSockFD), which unmarks it, so no
// test leaves a marked port behind for a later socket to inherit.
#pragma once

#include "core/sock_table.h"
#include "peer_net.h"

namespace tunnel_link {

class LinkSocket : public peer::UdpSocket {
 public:
  LinkSocket() = default;
  ~LinkSocket() { CloseLink(); }
  LinkSocket(const LinkSocket &) = delete;
  LinkSocket &operator=(const LinkSocket &) = delete;

  // Binds 127.0.0.1 at a port the system picks and marks it; false when either fails.
  bool OpenLink() {
    CloseLink();
    if (!Bind(peer::Endpoint::Of("127.0.0.1", 0))) return false;
    MarkTunnelLinkSocket(fd());
    return IsTunnelLinkPort(Local().port);
  }
  void CloseLink() {
    if (IsOpen()) SVCloseSockFD(Release());
  }
};

}  // namespace tunnel_link
