// The engine link's sockets and its receive thread.
//
// One viewer socket on 127.0.0.1 (the viewer port) sends every request to the engine port and
// takes every reply and notice; one media socket per channel (0-6) takes that channel's
// transport stream. Both take datagrams only from the engine's request port, where the engine
// sends everything from; the shared model's listener takes only what the link forwards. `OSRthread` owns the reading side of all of them: each pass it polls the
// viewer socket, the media sockets and its wake-up descriptor, runs the commands other threads
// queued for it, reads one datagram from each ready media socket in channel order and then one
// from the viewer socket, so a flooding channel never starves the replies.
//
// On its own thread it only keeps its sockets and the media path: it feeds media, moves a
// channel's media socket to the port a play reply names, and on a stop reply wakes the engine's
// router-mapping client and resets that channel's media. The shared model's replies go to its
// listener unchanged; every other reply the link applies is posted, queued, to the GUI thread
// (reply_apply.h), which alone touches statuses, records and waits. Datagrams from anywhere but
// 127.0.0.1:<engine port> are dropped and counted (LinkStats).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "link_config.h"
#include "link_state.h"
#include "media_path.h"
#include "result_wait.h"

namespace ostrel::link {

// How the link reaches the rest of the viewer; every member may stay empty.
struct LinkHooks {
  MediaPath *media = nullptr;  // empty: a NullMediaPath until the media side installs its own
  // Runs a task on the GUI thread, queued behind what is already there. Empty: posted through
  // the Qt event loop of the thread that calls InitOSR.
  std::function<void(std::function<void()>)> post;
  // The result waits' timer. Empty: a Qt timer on the thread that calls InitOSR.
  std::shared_ptr<WaitTimer> timer;
  // Source of media-port draws. Empty: the link's own generator, seeded by getrandom.
  std::function<uint32_t()> random;
  // A socket already bound at 127.0.0.1:<viewer port>, which the link takes over (and closes):
  // the engine starter holds the port from its probe on, so no other process can take it before
  // the link does and then speak to the engine as the viewer. -1: the link binds the port itself.
  int viewer_fd = -1;
};

// Opens the viewer socket and starts OSRthread. 0, or when the link runs already; -1 when the
// viewer socket cannot be bound, -2 when the thread cannot be started.
int InitOSR(const LinkConfig &config, LinkHooks hooks = {});
// Stops and joins OSRthread and closes every socket of the link. Waits left are dropped.
void StopOSR();
// From now until the next InitOSR nothing of the link sends to the engine's ports: called before
// the engine stops, so that no request goes to a port the engine has let go. Returns once no send
// is under way.
void EndSendsToEngine();
bool OSRRunning();
// The configuration the running link uses (the defaults when it does not run).
LinkConfig ActiveLinkConfig();

// Sends one finished request from the viewer socket to the engine. The bytes sent, or -1 (the
// link does not run, or the send failed).
int SendToEngine(std::span<const uint8_t> datagram);

// A UDP socket bound to 127.0.0.1:`port`, non-blocking, with the viewer socket's receive buffer
// (85,600 bytes). -1 on failure.
int open_udp_server_socket(uint16_t port);
// `fd` made the viewer socket (non-blocking, its receive buffer) when it is bound at `port`;
// otherwise closed. The descriptor, or -1.
int AdoptViewerSocket(int fd, uint16_t port);
// The port of the socket that forwards replies to the shared model's listener, the one sender that
// listener takes (0 while the link does not run).
uint16_t ForwarderPort();
// The same with a media socket's 2 MiB receive buffer (forced where the process may).
int OpenMediaSocket(uint16_t port);
// A media socket on a port drawn from the configured range: at most 64 draws. The descriptor and
// *port, or -1.
int OpenRandomMediaSocket(uint16_t *port);

// What the receive thread does to a channel's media path before it adopts a new socket.
enum class MediaReset : uint8_t { kNone, kPlay, kPlayback };
// When the socket a channel gives up lets its port go. Until then it stays bound and unread: the
// engine may still send the old play's stream there until it has taken in the request that ends
// it, and a port let go earlier could be bound by another user's process, which would read it.
enum class PortRelease : uint8_t {
  kAfterStopAnswer,  // at the engine's answer to this channel's stop (or media_hold_ms without one)
  kAfterHold,        // media_hold_ms later: the request that ends the old stream has no answer
};
// Hands `fd` (or -1: none) to the receive thread, which resets the channel's media as asked,
// stops reading the socket it held, lets that socket's port go as `release` says and keeps the
// new one. Runs before the thread reads any socket again, so a request sent after this call finds
// the reset done. When the link does not run, `fd` is closed here.
void QueueMediaSocket(int channel, int fd, MediaReset reset, PortRelease release = PortRelease::kAfterHold);
// Runs `task` on the receive thread before its next reads (OSR_extend's socket changes).
bool RunOnReceiveThread(std::function<void()> task);

// Sends a datagram unchanged to the shared model's listener on 127.0.0.1, at the configured
// listener port (the one the listener holds). 0, -1 when no socket could be made, -2 when the send
// failed, -3 when no listener port is configured (nothing is sent). Used by the receive thread only.
int Forward2ShareData(const uint8_t *datagram, size_t length);

// The media sockets as the receive thread holds them (-1: closed), and the legacy one that feeds
// channel 0. Written by the receive thread only.
extern std::atomic<int> av_fd_ipad[kLiveChannels];
extern std::atomic<int> av_fd;
// The viewer socket (-1 while the link does not run).
extern std::atomic<int> AP2SvWSQc_fd;

// The bound port of a socket, 0 when it has none.
uint16_t LocalPortOf(int fd);

struct LinkCounters {
  std::atomic<uint64_t> media_fed{0};
  std::atomic<uint64_t> media_foreign{0};
  std::atomic<uint64_t> media_truncated{0};
  std::atomic<uint64_t> replies_foreign{0};
  std::atomic<uint64_t> replies_dropped{0};
  std::atomic<uint64_t> replies_forwarded{0};
  std::atomic<uint64_t> replies_posted{0};
  std::atomic<uint64_t> replies_ignored{0};  // well-formed, of a type nobody on the viewer side reads
  std::atomic<uint64_t> forward_failed{0};
  std::atomic<uint64_t> passes{0};
  void clear();
};
LinkCounters &LinkStats();

}  // namespace ostrel::link
