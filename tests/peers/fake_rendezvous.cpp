/*
 * Runs a fake rendezvous server on its own thread. Four UDP sockets bound from the knobs are
 * polled together with a waker, and each readable datagram is logged and then answered by the
 * `intercept` hook, the built-in opcode table or the `other` hook. Knobs, sockets and the pending
 * list sit under one mutex, which Run holds only while it handles datagrams, so set_knobs takes
 * effect between polls. Delayed answers wait in `pending` until SendDue sends them after a later
 * poll; SendDue also sets how long the next poll waits. AnswerLookup and the vector form of
 * ThreeServers let one server answer for several cameras through `intercept`.
 */
#include "fake_rendezvous.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace peer {

struct FakeRendezvous::Impl {
  mutable std::mutex mutex;
  RendezvousKnobs knobs;
  // Indexed like knobs.ports. `spoof` holds matching sockets that are opened only when the first
  // answer marked to leave from the spoof address is sent.
  std::array<UdpSocket, 4> sockets;
  std::array<UdpSocket, 4> spoof;
  Waker waker;

  struct Pending {
    Clock::time_point due;
    size_t port_index;
    WireAnswer answer;
    Endpoint to;
  };
  std::vector<Pending> pending;

  // Answers whose `send` is false are dropped here. A spoofed answer first tries spoof_ip on the
  // same port as the socket that received the request, and falls back to an ephemeral port when
  // that bind fails.
  void Send(size_t port_index, const WireAnswer &a, Endpoint to) {
    if (!a.send) return;
    if (!a.from_spoof) {
      sockets[port_index].SendTo(a.bytes, to);
      return;
    }
    UdpSocket &s = spoof[port_index];
    if (!s.IsOpen() && !s.Bind({knobs.spoof_ip, knobs.ports[port_index]})) s.Bind({knobs.spoof_ip, 0});
    s.SendTo(a.bytes, to);
  }

  // Every datagram is logged, even one that fails to unscramble. Plain text shorter than 9 bytes,
  // or a request on a silent port, is only logged, because the table reads the opcode at plain[3]
  // and IDs up to byte 8.
  void Handle(size_t port_index, const Datagram &d, ReceivedLog &log) {
    Received r{sockets[port_index].Local(), d.from, d.bytes, {}, Clock::now()};
    auto plain = Unscrambled(d.bytes);
    if (plain) r.plain = *plain;
    log.Add(r);
    if (!plain || plain->size() < 9) return;
    if (knobs.silent_ports.count(knobs.ports[port_index])) return;
    const Bytes &p = *plain;
    if (knobs.intercept) {
      const RendezvousKnobs::PortSend send = [this](size_t i, std::span<const uint8_t> wire, Endpoint to) {
        if (i < sockets.size()) sockets[i].SendTo(wire, to);
      };
      if (knobs.intercept(port_index, d, p, send)) return;
    }
    const uint8_t op = p[3];
    Bytes answer;
    // FinishAnswer gets this offset along with the fault; it is 9 by default and 30 for
    // port-information answers.
    size_t osr_at = 9;
    if (op == kWanInfoReq) {
      if (knobs.wan_info != Answer::kAnswer) return;
      answer = WanInfoAnswer(p, d.from);
    } else if (op == kLocateReq) {
      if (knobs.lookup != Answer::kAnswer) return;
      answer = LocateAnswer(p, knobs.camera, knobs.locate);
    } else if (op == kPortInfoReq && p.size() >= 44) {
      if (knobs.port_info == Answer::kSilent) return;
      answer = PortInfoAnswer(p, knobs.camera, kSenderServer, knobs.port_info == Answer::kRefuse);
      osr_at = 30;
    } else if (knobs.other) {
      auto a = knobs.other(p);
      if (!a) return;
      answer = std::move(*a);
    } else {
      return;
    }
    const FaultKind fault = TakeFault(knobs.faults, op);
    WireAnswer a = FinishAnswer(std::move(answer), fault, osr_at);
    // A delayed answer keeps its socket index and destination; stop() drops any answers still
    // waiting.
    if (knobs.delay.count() > 0) {
      pending.push_back({Clock::now() + knobs.delay, port_index, std::move(a), d.from});
    } else {
      Send(port_index, a, d.from);
    }
  }

  // Sends every answer that is due and returns the next poll wait, capped at 50 ms. For example,
  // if an answer is due in 12.4 ms, the cast truncates that to 12 and the +1 makes 13, so the poll
  // wakes after the due time rather than just before it.
  std::chrono::milliseconds SendDue(Clock::time_point now) {
    std::chrono::milliseconds wait(50);
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->due <= now) {
        Send(it->port_index, it->answer, it->to);
        it = pending.erase(it);
      } else {
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now) +
                                  std::chrono::milliseconds(1));
        ++it;
      }
    }
    return wait;
  }
};

FakeRendezvous::FakeRendezvous(RendezvousKnobs knobs) : impl_(std::make_unique<Impl>()) {
  impl_->knobs = std::move(knobs);
}

FakeRendezvous::~FakeRendezvous() { stop(); }

RendezvousKnobs FakeRendezvous::knobs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->knobs;
}

void FakeRendezvous::set_knobs(RendezvousKnobs knobs) {
  std::lock_guard lock(impl_->mutex);
  impl_->knobs = std::move(knobs);
}

// A second start while running returns true without rebinding. If any of the four binds fails, all
// four sockets are closed, so none are left half bound.
bool FakeRendezvous::start() {
  if (running_) return true;
  {
    std::lock_guard lock(impl_->mutex);
    for (size_t i = 0; i < 4; ++i) {
      if (!impl_->sockets[i].Bind({impl_->knobs.ip, impl_->knobs.ports[i]})) {
        for (UdpSocket &s : impl_->sockets) s.Close();
        return false;
      }
    }
    impl_->pending.clear();
  }
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void FakeRendezvous::stop() {
  // The exchange makes a repeated stop a no-op. Waking the poll lets the join return without
  // waiting out the current poll timeout.
  if (!running_.exchange(false)) return;
  impl_->waker.Wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(impl_->mutex);
  impl_->pending.clear();
  for (UdpSocket &s : impl_->sockets) s.Close();
  for (UdpSocket &s : impl_->spoof) s.Close();
}

void FakeRendezvous::Run() {
  std::chrono::milliseconds wait(50);
  while (running_) {
    std::array<int, 4> fds{};
    for (size_t i = 0; i < 4; ++i) fds[i] = impl_->sockets[i].fd();
    // The poll runs without the lock, so knobs() and set_knobs are not blocked while the server
    // idles.
    const std::vector<bool> ready = PollSockets(fds, impl_->waker, wait);
    if (!running_) break;
    std::lock_guard lock(impl_->mutex);
    for (size_t i = 0; i < 4; ++i) {
      // At most 64 datagrams per socket per round, so one busy port cannot hold off the other
      // ports or the delayed sends.
      for (int n = 0; n < 64 && ready[i]; ++n) {
        auto d = impl_->sockets[i].Receive();
        if (!d) break;
        impl_->Handle(i, *d, log_);
      }
    }
    wait = impl_->SendDue(Clock::now());
  }
}

// A holder outside 0..2 leaves all three unregistered, with updated_time 0.
std::array<RendezvousKnobs, 3> ThreeServers(const CameraRegistration &camera, int holder, uint32_t updated_time) {
  std::array<RendezvousKnobs, 3> servers;
  const char *addresses[3] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
  for (int i = 0; i < 3; ++i) {
    servers[i].ip = Ipv4(addresses[i]);
    servers[i].camera = camera;
    servers[i].locate.registered = i == holder;
    servers[i].locate.updated_time = i == holder ? updated_time : 0;
  }
  return servers;
}

// A request that names no readable ID, or a port-information request under 44 bytes, is still
// taken (true) but not answered, so the table never answers it either. For an unknown ID the
// answer is built from an empty registration carrying the requested ID and marked unregistered;
// for port information the refusal flag is set.
bool AnswerLookup(const LocateFacts &facts, size_t port_index, const Datagram &d, const Bytes &p,
                  const FindRegistration &find, const RendezvousKnobs::PortSend &send) {
  const uint8_t op = p.size() > 3 ? p[3] : 0;
  if (op != kLocateReq && op != kPortInfoReq) return false;
  if (p.size() < 9) return true;
  const CameraRegistration *known = find(std::span<const uint8_t, 3>(p.data() + 6, 3));
  LocateFacts f = facts;
  CameraRegistration reg = known != nullptr ? *known : CameraRegistration{};
  if (known == nullptr) {
    f.registered = false;
    std::copy(p.begin() + 6, p.begin() + 9, reg.cam_id.begin());
  }
  WireAnswer a;
  if (op == kLocateReq) {
    a = FinishAnswer(LocateAnswer(p, reg, f), FaultKind::kNone);
  } else {
    if (p.size() < 44) return true;
    a = FinishAnswer(PortInfoAnswer(p, reg, kSenderServer, known == nullptr), FaultKind::kNone, 30);
  }
  if (a.send) send(port_index, a.bytes, d.from);
  return true;
}

std::array<RendezvousKnobs, 3> ThreeServers(const std::vector<CameraRegistration> &cameras, int holder,
                                            uint32_t updated_time) {
  // An empty list gives the base servers a default registration.
  std::array<RendezvousKnobs, 3> servers = ThreeServers(cameras.empty() ? CameraRegistration{} : cameras[0], holder,
                                                        updated_time);
  for (RendezvousKnobs &k : servers) {
    const LocateFacts facts = k.locate;
    // The lambda keeps its own copy of `cameras`, and `find` refers to that copy only for the
    // length of the call. `facts` carries over the holder's registered flag and updated_time.
    k.intercept = [cameras, facts](size_t port_index, const Datagram &d, const Bytes &p,
                                   const RendezvousKnobs::PortSend &send) {
      return AnswerLookup(
          facts, port_index, d, p,
          [&cameras](std::span<const uint8_t, 3> id) -> const CameraRegistration * {
            auto known = std::find_if(cameras.begin(), cameras.end(), [&](const CameraRegistration &c) {
              return std::equal(c.cam_id.begin(), c.cam_id.end(), id.begin());
            });
            return known != cameras.end() ? &*known : nullptr;
          },
          send);
    };
  }
  return servers;
}

}  // namespace peer
